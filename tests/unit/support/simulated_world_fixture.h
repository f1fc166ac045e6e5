// The fixture of every test that runs the library on the simulated platform.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

// Each test starts in a fresh world with the binding empty. It fails unless, once the library
// has let its module go as on unloading, nothing of any kind is left open and no handle was
// misused, in its last world or in any it reset on the way.
class SimulatedWorldTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace testing_support
