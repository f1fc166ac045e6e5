// The four message boxes as a user meets them: host, library and module installed under
// Program Files, a folder whose name has a space, as an installer puts them there. These runs
// also take README's pictures (make screenshots), so nothing of the build shows in them.
#include "tests/e2e/driver/expectations.h"
#include "tests/e2e/driver/harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace e2e {
namespace {

std::wstring ProductFolder() {
    wchar_t programFiles[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("ProgramFiles is not set");
    return std::wstring(programFiles) + L"\\Zelvar";
}

class InstallFolder : public ::testing::Test {
protected:
    // A value left by an interrupted run would turn every refusal into the restart prompt.
    void SetUp() override { PendingRenames::Delete(); }
    void TearDown() override { PendingRenames::Delete(); }
};

TEST_F(InstallFolder, TheFourBoxesUnderProgramFiles) {
    struct Row {
        const char* name;  // and the screenshot's
        const char* variant;  // zvcom.dll installed, or none
        bool replacementQueued;
        std::string (*text)(const std::wstring& module);
        const char16_t* caption;
        uint32_t style;
    };
    const Row rows[] = {
        {"missing-module", nullptr, false, [](const std::wstring&) { return MissingModuleText(); },
         expected::kGateCaption, expected::kMissingModuleStyle},
        {"wrong-version", "zvtest_companion_1_3_0_1000", false,
         [](const std::wstring&) { return WrongVersionText(L"1.3.0.1000"); }, expected::kGateCaption,
         expected::kWrongVersionStyle},
        {"restart-prompt", "zvtest_companion_1_3_0_1000", true, [](const std::wstring&) { return RestartPromptText(); },
         expected::kGateCaption, expected::kRestartPromptStyle},
        {"integrity-alarm", "zvtest_companion_unsigned", false,
         [](const std::wstring& module) { return IntegrityAlarmText(module); }, expected::kAlarmCaption,
         expected::kIntegrityAlarmStyle},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestFolder folder(row.name);
        const std::wstring app = InstallInto(ProductFolder(), row.variant);
        const std::wstring module = app + L"\\zvcom.dll";
        std::optional<PendingRenames> pending;
        if (row.replacementQueued) {
            const std::wstring replacement = TestFolder::Place(CompanionFile("zvtest_companion"), app, L"zvcom.dll.new");
            pending.emplace(std::vector<std::wstring>{L"\\??\\" + replacement, L"!\\??\\" + module});
        }
        HostRun run;
        run.executable = app + L"\\zvtesthost.exe";
        run.arguments = {app + L"\\kavrinzelvar_client.dll", L"PIPE_Login_Client"};
        run.status = "code+0";
        run.screenshot = row.name;
        const HostResult result = RunHost(folder, run);

        ASSERT_TRUE(result.finished) << "the host did not end";
        EXPECT_EQ(0u, result.exitCode);
        ASSERT_EQ(1u, result.boxes.size());
        const ShownBox& box = result.boxes[0];
        EXPECT_EQ(row.text(module), Utf8(box.text));
        EXPECT_EQ(Utf8(row.caption), Utf8(box.caption));
        EXPECT_EQ(ButtonsOf(row.style), Buttons(box)) << Describe(box);
    }
}

}  // namespace
}  // namespace e2e
