#include "client/command_exchange.h"
#include "kavrinzelvar_client.h"
#include "tests/shared/export_calls.h"
#include "tests/unit/support/fake_companion.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using testing_support::FakeCompanion;
using testing_support::kDefaultModulePath;

class CommandExchange : public testing_support::SimulatedWorldTest {
protected:
    void SetUp() override {
        SimulatedWorldTest::SetUp();
        testing_support::InstallFakeCompanion(kDefaultModulePath);
    }
};

TEST_F(CommandExchange, EachExportSendsItsOwnCodeAsAnEightByteRequest) {
    for (const expected::ExportCall& row : expected::kExportCalls) {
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

TEST_F(CommandExchange, OnlyTheStatusIsResetBetweenReplies) {
    // A full reply, then a receive that writes nothing: the status is -1 again, and every other
    // byte of the reply area is what the full reply left there.
    std::vector<uint8_t> rest(1016);
    for (size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<uint8_t>(i * 13 + 1);
    FakeCompanion().firstWord = 0x11223344;
    FakeCompanion().status = 9;
    FakeCompanion().rest = rest;
    ASSERT_EQ(pipe_GetStatus_Client(), 9);
    const uint8_t* firstArea = FakeCompanion().replyArea;

    FakeCompanion().answer = false;
    EXPECT_EQ(pipe_GetStatus_Client(), -1);
    const uint8_t* area = FakeCompanion().replyArea;
    ASSERT_EQ(area, firstArea) << "every command receives into the one reply area";
    uint32_t firstWord = 0;
    int32_t status = 0;
    std::memcpy(&firstWord, area, 4);
    std::memcpy(&status, area + 4, 4);
    EXPECT_EQ(firstWord, 0x11223344u);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(std::vector<uint8_t>(area + 8, area + 1024), rest);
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
