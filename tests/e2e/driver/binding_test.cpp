// Finding, binding and releasing the companion module, as a real host sees it.
#include "tests/e2e/driver/expectations.h"
#include "tests/e2e/driver/harness.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

HostRun DynamicHost(const std::wstring& hostFolder, const std::wstring& libraryFolder,
                    std::vector<std::wstring> commands) {
    HostRun run;
    run.executable = hostFolder + L"\\zvtesthost.exe";
    run.arguments.push_back(libraryFolder + L"\\kavrinzelvar_client.dll");
    run.arguments.insert(run.arguments.end(), commands.begin(), commands.end());
    return run;
}

void ExpectMissingModuleBox(const ShownBox& box) {
    EXPECT_EQ(MissingModuleText(), Utf8(box.text));
    EXPECT_EQ(Utf8(expected::kGateCaption), Utf8(box.caption));
    EXPECT_EQ(ButtonsOf(expected::kMissingModuleStyle), Buttons(box)) << Describe(box);
    EXPECT_FALSE(box.hasOwner) << Describe(box);
}

TEST(Binding, AMissingModuleIsReportedOnEveryCommand) {
    TestFolder folder;
    const std::wstring app = Install(folder, L"app", nullptr);
    HostRun run = DynamicHost(app, app, {L"PIPE_Login_Client", L"pipe_GetStatus_Client"});
    const HostResult result = RunHost(folder, run);
    ASSERT_TRUE(result.finished) << "the host did not end";
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"PIPE_Login_Client=-1", "pipe_GetStatus_Client=-1"}), result.output);
    ASSERT_EQ(2u, result.boxes.size()) << "one box per command";
    for (const ShownBox& box : result.boxes) ExpectMissingModuleBox(box);
}

TEST(Binding, AModuleWithoutItsExitEntryPointIsLoadedAndReleasedEachTime) {
    TestFolder folder;
    const std::wstring app = Install(folder, L"app", "zvtest_companion_no_exit");
    HostRun run = DynamicHost(app, app, {L"PIPE_Login_Client", L"PIPE_MountVolume_Client"});
    run.status = "0";
    const HostResult result = RunHost(folder, run);
    ASSERT_TRUE(result.finished) << "the host did not end";
    EXPECT_EQ((std::vector<std::string>{"PIPE_Login_Client=-1", "PIPE_MountVolume_Client=-1"}), result.output);
    const std::vector<std::string> expectedLog = {
        "host command PIPE_Login_Client",       "attach", "detach unload",
        "host command PIPE_MountVolume_Client", "attach", "detach unload",
    };
    EXPECT_EQ(expectedLog, result.log) << "released at once, and nothing sent";
    EXPECT_TRUE(result.boxes.empty()) << Describe(result.boxes.front());
}

TEST(Binding, TheModuleIsLookedForNextToTheHostNotTheLibrary) {
    struct Row {
        const char* name;
        bool besideHost;
        bool besideLibrary;
    };
    for (const Row& row : {Row{"beside-library-only", false, true}, Row{"beside-host-only", true, false}}) {
        SCOPED_TRACE(row.name);
        TestFolder folder(row.name);
        const std::wstring hostFolder = folder.Subfolder(L"D");
        const std::wstring libraryFolder = folder.Subfolder(L"E");
        TestFolder::Place(TheArtifacts().dynamicHost, hostFolder, L"zvtesthost.exe");
        TestFolder::Place(TheArtifacts().library, libraryFolder, L"kavrinzelvar_client.dll");
        if (row.besideHost) TestFolder::Place(CompanionFile("zvtest_companion"), hostFolder, L"zvcom.dll");
        if (row.besideLibrary) TestFolder::Place(CompanionFile("zvtest_companion"), libraryFolder, L"zvcom.dll");

        HostRun run = DynamicHost(hostFolder, libraryFolder, {L"PIPE_Login_Client"});
        run.status = "7";
        const HostResult result = RunHost(folder, run);
        ASSERT_TRUE(result.finished) << "the host did not end";
        if (row.besideHost) {
            EXPECT_EQ(std::vector<std::string>{"PIPE_Login_Client=7"}, result.output);
            EXPECT_TRUE(result.boxes.empty()) << Describe(result.boxes.front());
            EXPECT_EQ("attach", CompanionLines(result.log).at(0));
        } else {
            EXPECT_EQ(std::vector<std::string>{"PIPE_Login_Client=-1"}, result.output);
            ASSERT_EQ(1u, result.boxes.size());
            ExpectMissingModuleBox(result.boxes[0]);
            EXPECT_TRUE(CompanionLines(result.log).empty()) << "the module beside the library was used";
        }
    }
}

TEST(Binding, FreeingTheLibraryReleasesTheModuleExactlyOnce) {
    TestFolder folder;
    const std::wstring app = Install(folder, L"app", "zvtest_companion");
    HostRun run = DynamicHost(app, app, {L"PIPE_Login_Client", L"pipe_GetDiskLetter_Client"});
    run.arguments.insert(run.arguments.begin(), L"--free");
    run.status = "code+0";
    const HostResult result = RunHost(folder, run);
    ASSERT_TRUE(result.finished) << "the host did not end";
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"PIPE_Login_Client=257", "pipe_GetDiskLetter_Client=264", "freed=1"}),
              result.output);
    std::vector<std::string> expectedLog = {"host command PIPE_Login_Client", "attach"};
    Append(expectedLog, Exchange(0x101));
    expectedLog.push_back("host command pipe_GetDiskLetter_Client");
    Append(expectedLog, Exchange(0x108));
    Append(expectedLog, {"host free", "detach unload", "host freed"});
    EXPECT_EQ(expectedLog, result.log) << "released inside FreeLibrary, once, and not again at exit";
}

}  // namespace
}  // namespace e2e
