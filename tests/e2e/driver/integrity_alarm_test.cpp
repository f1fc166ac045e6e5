// The signed-module check on real files: what is refused raises the alarm and ends the host,
// what the check does not cover leaves the module usable.
#include "platform/win32_owners.h"
#include "tests/e2e/driver/expectations.h"
#include "tests/e2e/driver/harness.h"
#include "tests/e2e/driver/pe_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace e2e {
namespace {

// The signed companion's bytes, changed by one of the rows below.
using Change = std::function<void(const PeFile&, std::string&)>;

void NoChange(const PeFile&, std::string&) {}

void FlipTextPadding(const PeFile& file, std::string& bytes) {
    for (const Section& section : file.Sections()) {
        if (section.name != ".text") continue;
        // Past the code, inside the section's raw data: covered by the signature, never run.
        if (section.virtualSize >= section.rawSize) throw std::runtime_error(".text has no padding");
        bytes[section.rawOffset + section.rawSize - 1] ^= 0x5A;
        return;
    }
    throw std::runtime_error("no .text section");
}

void FlipDosStub(const PeFile&, std::string& bytes) { bytes[0x4E] ^= 0x20; }

void ChangeChecksum(const PeFile& file, std::string& bytes) {
    for (int i = 0; i < 4; ++i) bytes[file.ChecksumOffset() + i] ^= 0xA5;
}

void AppendBytes(const PeFile&, std::string& bytes) { bytes += std::string(512, '\x7F'); }

struct Row {
    const char* name;
    const char* variant;
    Change change;
    bool heldForWriting;  // another process has the file open for writing
    bool alarm;
};

const Row kRows[] = {
    {"unsigned", "zvtest_companion_unsigned", NoChange, false, true},
    {"code-padding-changed", "zvtest_companion", FlipTextPadding, false, true},
    {"dos-stub-changed", "zvtest_companion", FlipDosStub, false, true},
    {"held-open-for-writing", "zvtest_companion", NoChange, true, true},
    {"signed", "zvtest_companion", NoChange, false, false},
    {"checksum-changed", "zvtest_companion", ChangeChecksum, false, false},
    {"bytes-appended", "zvtest_companion", AppendBytes, false, false},
};

// The installation for one row, with zvcom.dll written as the row says.
std::wstring Prepare(const TestFolder& folder, const Row& row) {
    const std::wstring app = Install(folder, L"app", nullptr);
    std::string bytes = ReadFileBytes(CompanionFile(row.variant));
    const PeFile file(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    row.change(file, bytes);
    WriteFileBytes(app + L"\\zvcom.dll", bytes);
    return app;
}

TEST(IntegrityAlarm, RefusedModulesEndTheHostAndOthersAreUsed) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        TestFolder folder(row.name);
        const std::wstring app = Prepare(folder, row);
        const std::wstring module = app + L"\\zvcom.dll";
        platform::UniqueKernelHandle holder;
        if (row.heldForWriting) {
            holder.Reset(CreateFileW(module.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder.IsHeld()) << "cannot hold the module open";
        }
        HostRun run;
        run.executable = app + L"\\zvtesthost.exe";
        run.arguments = {app + L"\\kavrinzelvar_client.dll", L"PIPE_Login_Client", L"pipe_GetStatus_Client"};
        run.status = "code+0";
        const HostResult result = RunHost(folder, run);
        holder.Reset();

        ASSERT_TRUE(result.finished) << "the host did not end";
        EXPECT_EQ(0u, result.exitCode);
        if (!row.alarm) {
            EXPECT_EQ((std::vector<std::string>{"PIPE_Login_Client=257", "pipe_GetStatus_Client=263"}), result.output);
            EXPECT_TRUE(result.boxes.empty()) << Describe(result.boxes.front());
            continue;
        }
        EXPECT_EQ(std::vector<std::string>{}, result.output) << "a command returned after the alarm";
        ASSERT_EQ(1u, result.boxes.size()) << "the process ends at the first alarm";
        const ShownBox& box = result.boxes[0];
        EXPECT_EQ(IntegrityAlarmText(module), Utf8(box.text));
        EXPECT_EQ(Utf8(expected::kAlarmCaption), Utf8(box.caption));
        EXPECT_EQ(ButtonsOf(expected::kIntegrityAlarmStyle), Buttons(box)) << Describe(box);
        EXPECT_FALSE(box.hasOwner) << "a console host has no active window: " << Describe(box);
        EXPECT_EQ(std::vector<std::string>{"host command PIPE_Login_Client"}, result.log)
            << "the refused module was loaded";
    }
}

TEST(IntegrityAlarm, YesOpensTheInstallerAddressAndNoDoesNot) {
    const std::wstring browserLog = TheArtifacts().browserLog;
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        TestFolder folder(yes ? "yes" : "no");
        DeleteFileW(browserLog.c_str());
        ASSERT_FALSE(Exists(browserLog)) << Utf8(browserLog);
        const std::wstring app = Install(folder, L"app", "zvtest_companion_unsigned");
        HostRun run;
        run.executable = app + L"\\zvtesthost.exe";
        run.arguments = {app + L"\\kavrinzelvar_client.dll", L"PIPE_MountVolume_Client"};
        run.answer = [yes](const ShownBox&) { return yes ? Answer::Yes : Answer::No; };
        const HostResult result = RunHost(folder, run);
        ASSERT_TRUE(result.finished) << "the host did not end";
        EXPECT_EQ(0u, result.exitCode) << "whatever the answer";
        ASSERT_EQ(1u, result.boxes.size());
        EXPECT_EQ(Utf8(expected::kAlarmCaption), Utf8(result.boxes[0].caption));
        EXPECT_EQ(std::vector<std::string>{}, result.output);

        // The browser is started by the host and runs on after it has ended.
        for (int waited = 0; waited < (yes ? 15000 : 1000) && !Exists(browserLog); waited += 100) Sleep(100);
        const std::vector<std::string> opened = Exists(browserLog) ? Lines(ReadFileBytes(browserLog))
                                                                   : std::vector<std::string>{};
        EXPECT_EQ(yes ? std::vector<std::string>{Utf8(TheArtifacts().installerUrl)} : std::vector<std::string>{},
                  opened);
    }
}

}  // namespace
}  // namespace e2e
