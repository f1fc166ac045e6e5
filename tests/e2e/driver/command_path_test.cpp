// Commands from a real host through the real library to a real companion module.
#include "tests/e2e/driver/expectations.h"
#include "tests/e2e/driver/harness.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

struct HostRow {
    const char* name;
    bool linked;
};

TEST(CommandPath, EveryCommandReachesTheCompanionAndItsStatusComesBack) {
    for (const HostRow& host : {HostRow{"dynamic", false}, HostRow{"linked", true}}) {
        SCOPED_TRACE(std::string("through the ") + host.name + " host");
        TestFolder folder(host.name);
        const std::wstring app = Install(folder, L"app", "zvtest_companion");
        HostRun run;
        run.executable = app + (host.linked ? L"\\zvtesthost_linked.exe" : L"\\zvtesthost.exe");
        if (!host.linked) run.arguments.push_back(app + L"\\kavrinzelvar_client.dll");
        run.status = "code+1000";  // every command's status is its own
        std::vector<std::string> expectedOutput;
        std::vector<std::string> expectedLog = {"attach"};
        for (const expected::Export& command : kExports) {
            run.arguments.push_back(Wide(command.name));
            expectedOutput.push_back(std::string(command.name) + "=" + std::to_string(command.code + 1000));
            Append(expectedLog, Exchange(command.code));
        }
        expectedLog.push_back("detach exit");

        const HostResult result = RunHost(folder, run);
        ASSERT_TRUE(result.finished) << "the host did not end";
        EXPECT_EQ(0u, result.exitCode);
        EXPECT_EQ(expectedOutput, result.output);
        EXPECT_EQ(expectedLog, CompanionLines(result.log)) << "bound once, one exchange per command";
        EXPECT_TRUE(result.boxes.empty()) << Describe(result.boxes.front());
    }
}

TEST(CommandPath, TheStatusIsTheRepliesOwnAndNeverAnEarlierOne) {
    struct StatusRow {
        const char* answered;  // what the companion puts in the reply
        const char* returned;  // what the command gives the host
    };
    const StatusRow rows[] = {
        {"5", "5"},
        {"-7", "-7"},
        {"2147483647", "2147483647"},
        {"-2147483648", "-2147483648"},
        {"none", "-1"},  // the reply is left alone: the earlier status must not show through
        {"0", "0"},
    };
    TestFolder folder;
    const std::wstring app = Install(folder, L"app", "zvtest_companion");
    HostRun run;
    run.executable = app + L"\\zvtesthost.exe";
    run.arguments.push_back(app + L"\\kavrinzelvar_client.dll");
    std::vector<std::string> expectedOutput;
    for (const StatusRow& row : rows) {
        run.status += (run.status.empty() ? "" : ",") + std::string(row.answered);
        run.arguments.push_back(L"pipe_GetStatus_Client");
        expectedOutput.push_back(std::string("pipe_GetStatus_Client=") + row.returned);
    }
    const HostResult result = RunHost(folder, run);
    ASSERT_TRUE(result.finished) << "the host did not end";
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_EQ(expectedOutput, result.output) << "companion answers: " << run.status;
}

}  // namespace
}  // namespace e2e
