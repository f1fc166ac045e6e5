#include "tests/unit/support/simulated_world_fixture.h"

#include "companion/binding.h"
#include "platform/simulated.h"
#include "tests/unit/support/fake_companion.h"

namespace testing_support {

void SimulatedWorldTest::SetUp() { ResetAll(); }

void SimulatedWorldTest::TearDown() {
    companion::UnbindModule();
    std::string problems;
    for (const std::string& problem : simulated::FinishWorld()) problems += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << "the simulated world at the end of the test:" << problems;
    ResetAll();
}

}  // namespace testing_support
