#include "client/command_exchange.h"
#include "kavrinzelvar_client.h"
#include "tests/unit/support/fake_companion.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testing_support::FakeCompanion;
using testing_support::kDefaultModulePath;

struct ExportRow {
    const char* name;
    int (*call)();
    uint32_t code;
};

const ExportRow kExports[] = {
    {"PIPE_Login_Client", PIPE_Login_Client, 0x101},
    {"PIPE_UnLogin_Client", PIPE_UnLogin_Client, 0x102},
    {"PIPE_CreateVolume_Client", PIPE_CreateVolume_Client, 0x103},
    {"PIPE_DeleteVolume_Client", PIPE_DeleteVolume_Client, 0x104},
    {"PIPE_MountVolume_Client", PIPE_MountVolume_Client, 0x105},
    {"pipe_GetStatus_Client", pipe_GetStatus_Client, 0x107},
    {"pipe_GetDiskLetter_Client", pipe_GetDiskLetter_Client, 0x108},
    {"pipe_ProcessSetting_Client", pipe_ProcessSetting_Client, 0x109},
    {"pipe_ProcessExit_Client", pipe_ProcessExit_Client, 0x10A},
    {"pipe_ProcessUltimateExit_Client", pipe_ProcessUltimateExit_Client, 0x10B},
    {"pipe_Process_SetExit", pipe_Process_SetExit, 0x10C},
    {"pipe_ProcessMoveFileToZelvar_Client", pipe_ProcessMoveFileToZelvar_Client, 0x10D},
    {"PIPE_UnLoginForce_Client", PIPE_UnLoginForce_Client, 0x10E},
};

class CommandExchange : public testing_support::SimulatedWorldTest {
protected:
    void SetUp() override {
        SimulatedWorldTest::SetUp();
        testing_support::InstallFakeCompanion(kDefaultModulePath);
    }
};

TEST_F(CommandExchange, EachExportSendsItsOwnCodeAsAnEightByteRequest) {
    for (const ExportRow& row : kExports) {
        FakeCompanion().requests.clear();
        FakeCompanion().status = static_cast<int32_t>(row.code) + 1000;
        EXPECT_EQ(row.call(), static_cast<int>(row.code) + 1000) << row.name;
        ASSERT_EQ(FakeCompanion().requests.size(), 1u) << row.name;
        const std::vector<uint8_t>& request = FakeCompanion().requests[0];
        ASSERT_EQ(request.size(), 8u) << row.name;
        const uint8_t expected[8] = {8, 0, 0, 0, static_cast<uint8_t>(row.code & 0xFF),
                                     static_cast<uint8_t>(row.code >> 8), 0, 0};
        EXPECT_EQ(std::memcmp(request.data(), expected, 8), 0) << row.name;
    }
}

TEST_F(CommandExchange, PassesTheAgreedArgumentsToBothEntryPoints) {
    PIPE_MountVolume_Client();
    ASSERT_EQ(FakeCompanion().writeLengths.size(), 1u);
    EXPECT_EQ(FakeCompanion().writeLengths[0], 8u);
    EXPECT_EQ(FakeCompanion().writeFlags[0], 0u);
    ASSERT_EQ(FakeCompanion().receiveCapacities.size(), 1u);
    EXPECT_EQ(FakeCompanion().receiveCapacities[0], 1024u);
    EXPECT_EQ(FakeCompanion().receiveTimeouts[0], 0xFFFFFFFFu);
    EXPECT_EQ(FakeCompanion().receiveFlags[0], 1u);
}

TEST_F(CommandExchange, ReturnsTheStatusTheServiceSent) {
    FakeCompanion().status = 5;
    EXPECT_EQ(pipe_GetStatus_Client(), 5);
    FakeCompanion().status = -7;
    EXPECT_EQ(pipe_GetStatus_Client(), -7);
}

TEST_F(CommandExchange, AReceiveThatWritesNothingGivesMinusOne) {
    FakeCompanion().answer = false;
    EXPECT_EQ(pipe_GetStatus_Client(), -1);
}

TEST_F(CommandExchange, AnEarlierStatusNeverLeaksIntoALaterCall) {
    FakeCompanion().status = 42;
    ASSERT_EQ(PIPE_Login_Client(), 42);
    FakeCompanion().answer = false;
    EXPECT_EQ(PIPE_Login_Client(), -1);
}

TEST_F(CommandExchange, ReportsTheCountTheCompanionReceived) {
    uint32_t received = 77;
    ASSERT_EQ(client::ExchangeCommand(&received), 0);
    EXPECT_EQ(received, 8u);
    FakeCompanion().answer = false;
    received = 77;
    ASSERT_EQ(client::ExchangeCommand(&received), 0);
    EXPECT_EQ(received, 0u) << "a companion that never sets the count leaves it 0";
}

TEST_F(CommandExchange, AFailedBindingSendsNothingAndGivesMinusOne) {
    simulated::TheWorld().files.clear();
    uint32_t received = 77;
    EXPECT_EQ(client::ExchangeCommand(&received), -1);
    EXPECT_EQ(PIPE_Login_Client(), -1);
    EXPECT_TRUE(FakeCompanion().requests.empty());
    EXPECT_TRUE(FakeCompanion().receiveCapacities.empty());
}

}  // namespace
