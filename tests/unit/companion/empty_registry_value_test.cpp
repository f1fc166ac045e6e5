// Regression (found by fuzz_pending_list): a PendingFileRenameOperations value of zero bytes
// made the simulated SHGetValue copy from a null pointer, which UBSan stops at.
#include "companion/version_gate.h"
#include "platform/simulated.h"
#include "tests/unit/support/fake_companion.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

namespace {

using simulated::TheWorld;

class EmptyRegistryValue : public testing_support::SimulatedWorldTest {
protected:
    void SetUp() override {
        SimulatedWorldTest::SetUp();
        TheWorld().registryValuePresent = true;
        TheWorld().registryValue.clear();
    }
};

TEST_F(EmptyRegistryValue, ReadsAsZeroBytesAndLeavesTheBufferAlone) {
    uint8_t buffer[4] = {0x11, 0x22, 0x33, 0x44};
    uint32_t type = 0;
    uint32_t size = sizeof buffer;
    EXPECT_EQ(platform::SHGetValue(platform::kHkeyLocalMachine,
                                   u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                   u"PendingFileRenameOperations", &type, buffer, &size),
              0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, platform::kRegMultiString);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[3], 0x44);
}

TEST_F(EmptyRegistryValue, MeansNoReplacementPending) {
    EXPECT_FALSE(companion::IsReplacementPending());
}

}  // namespace
