// The version gate with real version resources, and the pending replacement read from the
// real registry of the test's Wine prefix.
#include "tests/e2e/driver/expectations.h"
#include "tests/e2e/driver/harness.h"
#include "tests/e2e/driver/pe_file.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

class VersionGate : public ::testing::Test {
protected:
    // A value left by an interrupted run would turn every refusal into the restart prompt.
    void SetUp() override { PendingRenames::Delete(); }
    void TearDown() override { PendingRenames::Delete(); }
};

HostRun Commands(const std::wstring& app, std::vector<std::wstring> commands) {
    HostRun run;
    run.executable = app + L"\\zvtesthost.exe";
    run.arguments.push_back(app + L"\\kavrinzelvar_client.dll");
    run.arguments.insert(run.arguments.end(), commands.begin(), commands.end());
    run.status = "code+0";
    return run;
}

TEST_F(VersionGate, TheVersionTextDecides) {
    struct Row {
        const char* variant;
        const wchar_t* version;
        bool accepted;
    };
    const Row rows[] = {
        {"zvtest_companion_1_3_0_1000", L"1.3.0.1000", false},
        {"zvtest_companion_1_10_0_0", L"1.10.0.0", false},
        {"zvtest_companion_1_3_0_999", L"1.3.0.999", true},  // sorts after as text
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.version));
        TestFolder folder(Utf8(row.version));
        const std::wstring app = Install(folder, L"app", row.variant);
        const HostRun run = Commands(app, {L"PIPE_Login_Client", L"PIPE_CreateVolume_Client"});
        const HostResult result = RunHost(folder, run);
        ASSERT_TRUE(result.finished) << "the host did not end";
        EXPECT_EQ(0u, result.exitCode);
        if (row.accepted) {
            EXPECT_EQ((std::vector<std::string>{"PIPE_Login_Client=257", "PIPE_CreateVolume_Client=259"}),
                      result.output);
            EXPECT_TRUE(result.boxes.empty()) << Describe(result.boxes.front());
            std::vector<std::string> expectedLog = {"attach"};
            Append(expectedLog, Exchange(0x101));
            Append(expectedLog, Exchange(0x103));
            expectedLog.push_back("detach exit");
            EXPECT_EQ(expectedLog, CompanionLines(result.log));
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{"PIPE_Login_Client=-1", "PIPE_CreateVolume_Client=-1"}), result.output);
        ASSERT_EQ(2u, result.boxes.size()) << "one box per command";
        for (const ShownBox& box : result.boxes) {
            EXPECT_EQ(WrongVersionText(row.version), Utf8(box.text));
            EXPECT_EQ(Utf8(expected::kGateCaption), Utf8(box.caption));
            EXPECT_EQ(ButtonsOf(expected::kWrongVersionStyle), Buttons(box)) << Describe(box);
            EXPECT_FALSE(box.hasOwner) << Describe(box);
        }
        EXPECT_TRUE(CompanionLines(result.log).empty()) << "a refused module's start-up code ran";
    }
}

void StoreU32(std::string& bytes, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

// The version record is a resource, after the resource directory where the signature ends:
// a genuine module of an older version, relabelled, passes the gate and the check, and is used.
TEST_F(VersionGate, AnOlderSignedModuleRelabelledAsCurrentIsAccepted) {
    TestFolder folder;
    const std::wstring app = Install(folder, L"app", nullptr);
    std::string bytes = ReadFileBytes(CompanionFile("zvtest_companion_1_3_0_1000"));
    const PeFile file(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const uint32_t fixed = file.FixedFileInfoOffset();
    ASSERT_EQ(kFixedFileInfoSignature, file.U32(fixed));
    ASSERT_EQ("1.3.0.1000", VersionText(file.U32(fixed + kFileVersionMs), file.U32(fixed + kFileVersionLs)));
    ASSERT_GE(fixed, file.FileOffset(file.Directory(kDirectoryResource).virtualAddress))
        << "the version record lies in the signed range";
    const uint32_t high = (1u << 16) | 3u;  // 1.3
    const uint32_t low = 1001u;             // 0.1001
    for (const uint32_t field : {kFileVersionMs, kProductVersionMs}) StoreU32(bytes, fixed + field, high);
    for (const uint32_t field : {kFileVersionLs, kProductVersionLs}) StoreU32(bytes, fixed + field, low);
    WriteFileBytes(app + L"\\zvcom.dll", bytes);

    const HostResult result = RunHost(folder, Commands(app, {L"PIPE_Login_Client", L"pipe_GetStatus_Client"}));
    ASSERT_TRUE(result.finished) << "the host did not end";
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_TRUE(result.boxes.empty()) << Describe(result.boxes.front());
    EXPECT_EQ((std::vector<std::string>{"PIPE_Login_Client=257", "pipe_GetStatus_Client=263"}), result.output);
    std::vector<std::string> expectedLog = {"attach"};
    Append(expectedLog, Exchange(0x101));
    Append(expectedLog, Exchange(0x107));
    expectedLog.push_back("detach exit");
    EXPECT_EQ(expectedLog, CompanionLines(result.log)) << "the relabelled module was not the one used";
}

TEST_F(VersionGate, AQueuedReplacementOffersARestartThatIsDeclined) {
    struct Row {
        const char* name;
        const wchar_t* queued;  // the file whose replacement is queued
        bool restartPrompt;
    };
    const Row rows[] = {
        {"names-the-module", L"zvcom.dll", true},
        {"names-other-files", L"zvother.dll", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestFolder folder(row.name);
        const std::wstring app = Install(folder, L"app", "zvtest_companion_1_3_0_1000");
        const std::wstring queued = app + L"\\" + row.queued;
        const std::wstring replacement =
            TestFolder::Place(CompanionFile("zvtest_companion"), app, std::wstring(row.queued) + L".tmp");
        const std::vector<std::wstring> renames = {L"\\??\\" + replacement, L"!\\??\\" + queued};
        const HostRun run = Commands(app, {L"PIPE_Login_Client"});

        HostResult result;
        {
            PendingRenames pending(renames);
            result = RunHost(folder, run);
            // Every restart of the prefix applies the list and deletes it.
            EXPECT_EQ(renames, PendingRenames::Read().value_or(std::vector<std::wstring>{}))
                << "the queued renames are gone: the prefix restarted";
        }
        ASSERT_TRUE(result.finished) << "the host did not end";
        EXPECT_EQ(0u, result.exitCode);
        EXPECT_EQ(std::vector<std::string>{"PIPE_Login_Client=-1"}, result.output) << "the host did not go on";
        EXPECT_TRUE(Exists(replacement)) << "the replacement was moved into place";
        ASSERT_EQ(1u, result.boxes.size());
        const ShownBox& box = result.boxes[0];
        EXPECT_EQ(Utf8(expected::kGateCaption), Utf8(box.caption));
        EXPECT_FALSE(box.hasOwner) << Describe(box);
        if (row.restartPrompt) {
            EXPECT_EQ(RestartPromptText(), Utf8(box.text));
            EXPECT_EQ(ButtonsOf(expected::kRestartPromptStyle), Buttons(box)) << Describe(box);
            EXPECT_EQ(Answer::No, box.answered);
        } else {
            EXPECT_EQ(WrongVersionText(L"1.3.0.1000"), Utf8(box.text));
        }
        EXPECT_TRUE(CompanionLines(result.log).empty()) << "a refused module's start-up code ran";
    }
}

}  // namespace
}  // namespace e2e
