// The signed-module check on real files: what is refused raises the alarm and ends the host,
// what the check does not cover leaves the module usable.
#include "platform/win32_owners.h"
#include "tests/e2e/driver/expectations.h"
#include "tests/e2e/driver/harness.h"
#include "tests/e2e/driver/pe_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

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
    {"signed-with-another-key", "zvtest_companion_other_key", NoChange, false, true},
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

// The check tells who signed a file, not which file it is: the library's own file, signed
// with the same key and labelled 1.3.0.1001, passes it under the module's name and is loaded;
// only the missing entry points refuse it.
TEST(IntegrityAlarm, AnotherFileSignedWithTheKeyPassesUnderTheModulesName) {
    TestFolder folder;
    const std::wstring app = Install(folder, L"app", nullptr);
    TestFolder::Place(TheArtifacts().library, app, L"zvcom.dll");
    HostRun run;
    run.executable = app + L"\\zvtesthost.exe";
    run.arguments = {app + L"\\kavrinzelvar_client.dll", L"PIPE_Login_Client"};
    const HostResult result = RunHost(folder, run);
    ASSERT_TRUE(result.finished) << "the host did not end";
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{"PIPE_Login_Client=-1"}, result.output);
    EXPECT_TRUE(result.boxes.empty()) << "neither the gate nor the check refused it: " << Describe(result.boxes.front());
}

// What another process could do to the module file at one moment: 0 where it succeeded,
// else the error.
struct ReplaceAttempts {
    DWORD openForWriting = ~0u;
    DWORD renameAway = ~0u;  // put back at once when it succeeded
    DWORD replace = ~0u;     // by moving another file over it
};

DWORD ErrorUnless(bool succeeded) { return succeeded ? 0 : GetLastError(); }

ReplaceAttempts TryToReplace(const std::wstring& module, const std::wstring& replacement) {
    ReplaceAttempts attempts;
    {
        const platform::UniqueKernelHandle writer(
            CreateFileW(module.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        attempts.openForWriting = ErrorUnless(writer.IsHeld());
    }
    const std::wstring aside = module + L".aside";
    attempts.renameAway = ErrorUnless(MoveFileExW(module.c_str(), aside.c_str(), 0));
    if (attempts.renameAway == 0) MoveFileExW(aside.c_str(), module.c_str(), 0);
    attempts.replace = ErrorUnless(MoveFileExW(replacement.c_str(), module.c_str(), MOVEFILE_REPLACE_EXISTING));
    return attempts;
}

std::string Describe(const ReplaceAttempts& attempts) {
    return "open for writing " + std::to_string(attempts.openForWriting) + ", rename away " +
           std::to_string(attempts.renameAway) + ", replace " + std::to_string(attempts.replace);
}

TEST(IntegrityAlarm, TheCheckedFileCannotBeReplacedUntilItIsLoaded) {
    TestFolder folder;
    const std::wstring app = Install(folder, L"app", "zvtest_companion");
    const std::wstring module = app + L"\\zvcom.dll";
    const std::wstring replacement = TestFolder::Place(CompanionFile("zvtest_companion_unsigned"), app, L"other.dll");
    // The companion stops while it is being loaded and at its first write (after the load).
    const std::wstring pause = L"zvtest-pause-" + std::to_wstring(GetCurrentProcessId());
    const platform::UniqueKernelHandle attached(CreateEventW(nullptr, FALSE, FALSE, (pause + L"-attach").c_str()));
    const platform::UniqueKernelHandle writing(CreateEventW(nullptr, FALSE, FALSE, (pause + L"-write").c_str()));
    const platform::UniqueKernelHandle resume(CreateEventW(nullptr, FALSE, FALSE, (pause + L"-resume").c_str()));
    ASSERT_TRUE(attached.IsHeld() && writing.IsHeld() && resume.IsHeld());
    std::optional<ReplaceAttempts> duringLoad;
    std::optional<ReplaceAttempts> afterLoad;
    std::thread other([&] {
        if (WaitForSingleObject(attached.Get(), 30000) == WAIT_OBJECT_0) duringLoad = TryToReplace(module, replacement);
        SetEvent(resume.Get());
        if (WaitForSingleObject(writing.Get(), 30000) == WAIT_OBJECT_0) afterLoad = TryToReplace(module, replacement);
        SetEvent(resume.Get());
    });
    HostRun run;
    run.executable = app + L"\\zvtesthost.exe";
    run.arguments = {app + L"\\kavrinzelvar_client.dll", L"PIPE_Login_Client"};
    run.status = "code+0";
    run.environment = {{L"ZV_TEST_PAUSE", pause}};
    const HostResult result = RunHost(folder, run);
    other.join();

    ASSERT_TRUE(result.finished) << "the host did not end";
    EXPECT_EQ(std::vector<std::string>{"PIPE_Login_Client=257"}, result.output);
    EXPECT_TRUE(result.boxes.empty()) << Describe(result.boxes.front());
    ASSERT_TRUE(duringLoad.has_value()) << "the companion never paused while loaded";
    ASSERT_TRUE(afterLoad.has_value()) << "the companion never paused at its write";
    // While the load runs, the file the check read is held: it cannot be written, renamed
    // away or replaced.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), duringLoad->openForWriting) << Describe(*duringLoad);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), duringLoad->renameAway) << Describe(*duringLoad);
    EXPECT_NE(0u, duringLoad->replace) << Describe(*duringLoad);
    // Once the load has returned the library lets it go, and only the loader's own hold is
    // left, which allows a rename: the refusal above was the library's.
    EXPECT_EQ(0u, afterLoad->renameAway) << Describe(*afterLoad);
    EXPECT_EQ(ReadFileBytes(CompanionFile("zvtest_companion")), ReadFileBytes(module)) << "the file was replaced";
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
