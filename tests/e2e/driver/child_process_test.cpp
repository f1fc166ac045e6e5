// The runner the drivers start programs with, on the paths the other tests do not take.
#include "tests/e2e/driver/harness.h"
#include "tests/shared/child_process.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

// Regression: when the child's stdin could not be opened, its output file, made just before,
// stayed open in the driver until the driver ended.
TEST(ChildProcess, AChildThatCannotGetItsInputLeavesNoFileOpen) {
    TestFolder folder;
    test_process::ChildLaunch launch;
    launch.executable = TheArtifacts().dynamicHost;
    launch.outputFile = folder.File(L"output.txt");
    launch.inputFile = folder.File(L"no-such-folder\\input.txt");
    const test_process::ChildProcess child(launch);
    EXPECT_FALSE(child.Started());
    EXPECT_NE(std::wstring::npos, child.Failure().find(launch.inputFile)) << Utf8(child.Failure());
    ASSERT_TRUE(Exists(launch.outputFile)) << "the output file was not made first";
    // It is opened without FILE_SHARE_DELETE: while a handle is left open it cannot be removed.
    EXPECT_TRUE(DeleteFileW(launch.outputFile.c_str())) << "error " << GetLastError();
}

TEST(ChildProcess, AChildStillRunningAtTheLimitIsKilled) {
    TestFolder folder;
    // With no companion the host waits on a box nobody answers here.
    const std::wstring app = Install(folder, L"app", nullptr);
    test_process::ChildLaunch launch;
    launch.executable = app + L"\\zvtesthost.exe";
    launch.arguments = L"\"" + app + L"\\kavrinzelvar_client.dll\" PIPE_Login_Client";
    launch.outputFile = folder.File(L"output.txt");
    test_process::ChildProcess child(launch);
    ASSERT_TRUE(child.Started()) << Utf8(child.Failure());
    const test_process::ChildResult result = child.Finish(1000, 0xDEAD);
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(0xDEADu, result.exitCode);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ("", result.output) << "the command returned";
}

}  // namespace
}  // namespace e2e
