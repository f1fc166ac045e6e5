#include "companion/version_gate.h"
#include "kavrinzelvar_client.h"
#include "tests/shared/box_texts.h"
#include "tests/unit/support/fake_companion.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using simulated::CountCalls;
using simulated::TheWorld;
using testing_support::FakeCompanion;
using testing_support::kDefaultModulePath;

using expected::WrongVersionText;

// A multi-string registry value: each string ends in a zero, the list in one more.
std::vector<uint8_t> MultiString(const std::vector<std::u16string>& strings) {
    std::u16string joined;
    for (const std::u16string& s : strings) joined += s + u'\0';
    joined += u'\0';
    std::vector<uint8_t> bytes(joined.size() * 2);
    std::memcpy(bytes.data(), joined.data(), bytes.size());
    return bytes;
}

class VersionGate : public testing_support::SimulatedWorldTest {
protected:

    void InstallVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
        testing_support::InstallFakeCompanion(kDefaultModulePath, a, b, c, d);
    }
    void SetPendingList(const std::vector<std::u16string>& strings) {
        TheWorld().registryValuePresent = true;
        TheWorld().registryValue = MultiString(strings);
    }
};

TEST_F(VersionGate, ComparesVersionsAsText) {
    struct Row {
        uint16_t a, b, c, d;
        const char16_t* text;
        bool accepted;
    };
    const Row rows[] = {
        {1, 3, 0, 1001, u"1.3.0.1001", true}, {1, 3, 0, 1000, u"1.3.0.1000", false},
        {1, 3, 0, 999, u"1.3.0.999", true},   {1, 3, 0, 2, u"1.3.0.2", true},
        {2, 0, 0, 0, u"2.0.0.0", true},       {10, 0, 0, 0, u"10.0.0.0", true},
        {1, 10, 0, 0, u"1.10.0.0", false},    {1, 2, 0, 5, u"1.2.0.5", false},
        {65535, 65535, 65535, 65535, u"65535.65535.65535.65535", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(simulated::Narrow(row.text));
        testing_support::ResetAll();
        InstallVersion(row.a, row.b, row.c, row.d);
        char16_t text[companion::kPathCapacity] = {};
        ASSERT_TRUE(companion::ReadVersionText(kDefaultModulePath.c_str(), text));
        EXPECT_EQ(std::u16string(text), row.text);
        EXPECT_EQ(companion::PassesVersionGate(kDefaultModulePath.c_str()), row.accepted);
        if (row.accepted) {
            EXPECT_TRUE(TheWorld().messageBoxes.empty());
        } else {
            ASSERT_EQ(TheWorld().messageBoxes.size(), 1u);
            const simulated::MessageBoxCall& box = TheWorld().messageBoxes[0];
            EXPECT_EQ(box.text, WrongVersionText(row.text));
            EXPECT_EQ(box.caption, expected::kGateCaption);
            EXPECT_EQ(box.style, expected::kWrongVersionStyle);
            EXPECT_EQ(box.owner, nullptr);
        }
    }
}

TEST_F(VersionGate, AnUnreadableVersionIsRefusedAndShownEmpty) {
    struct Row {
        const char* name;
        void (*damage)(simulated::VersionInfo&);
    };
    const Row rows[] = {
        {"no version resource", [](simulated::VersionInfo& v) { v.reportedSize = 0; }},
        {"size 2048", [](simulated::VersionInfo& v) { v.reportedSize = 2048; }},
        {"read fails", [](simulated::VersionInfo& v) { v.readFails = true; }},
        {"query fails", [](simulated::VersionInfo& v) { v.queryFails = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::ResetAll();
        InstallVersion(9, 9, 9, 9);
        row.damage(TheWorld().versions[kDefaultModulePath]);
        char16_t text[companion::kPathCapacity] = {u'x'};
        EXPECT_FALSE(companion::ReadVersionText(kDefaultModulePath.c_str(), text));
        EXPECT_EQ(text[0], u'x') << "a failed read leaves the buffer alone";
        EXPECT_EQ(PIPE_Login_Client(), -1);
        ASSERT_EQ(TheWorld().messageBoxes.size(), 1u);
        EXPECT_EQ(TheWorld().messageBoxes[0].text, WrongVersionText(u""));
        EXPECT_EQ(CountCalls("LoadLibrary"), 0);
    }
}

TEST_F(VersionGate, ASizeJustUnderTheBlockIsRead) {
    InstallVersion(1, 3, 0, 1001);
    TheWorld().versions[kDefaultModulePath].reportedSize = 2047;
    EXPECT_TRUE(companion::PassesVersionGate(kDefaultModulePath.c_str()));
}

TEST_F(VersionGate, FindsAQueuedReplacementInThePendingList) {
    struct Row {
        const char* name;
        std::vector<std::u16string> strings;
        bool pending;
    };
    const Row rows[] = {
        {"a replacement", {u"\\??\\C:\\Program Files\\Zelvar\\zvcom.dll.tmp", u"!\\??\\C:\\Program Files\\Zelvar\\zvcom.dll"}, true},
        {"other files only", {u"\\??\\C:\\a\\other.dll.tmp", u"!\\??\\C:\\a\\other.dll"}, false},
        {"mixed case", {u"\\??\\C:\\X\\ZvCoM.DlL.TmP", u""}, true},
        {"a deletion before it", {u"\\??\\C:\\a\\old.log", u"", u"\\??\\C:\\b\\zvcom.dll.tmp", u""}, true},
        {"an empty first string", {u"", u"\\??\\C:\\b\\zvcom.dll.tmp", u""}, false},
        {"a longer name containing it", {u"C:\\x\\myzvcom.dll.bak", u""}, true},
        {"only a near name", {u"C:\\x\\zvcom.dl", u"C:\\x\\zvcom_dll"}, false},
        {"the bare name first in the list", {u"zvcom.dll.tmp", u""}, true},
        {"the bare name right after another string", {u"C:\\a\\b.tmp", u"zvcom.dll.tmp", u""}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::ResetAll();
        SetPendingList(row.strings);
        EXPECT_EQ(companion::IsReplacementPending(), row.pending);
        // The multi-string type and the whole buffer go in; neither is looked at after.
        ASSERT_EQ(TheWorld().registryReads.size(), 1u);
        EXPECT_EQ(TheWorld().registryReads[0].type, 7u);
        EXPECT_EQ(TheWorld().registryReads[0].size, 0x100000u);
    }
}

TEST_F(VersionGate, OnlyStringsStartingInsideTheReportedLengthAreExamined) {
    // The second string names the module; the read reports the list up to where it starts,
    // or one unit into it, which makes it examined whole.
    const std::u16string first = u"C:\\a\\b.tmp";
    SetPendingList({first, u"C:\\zvcom.dll.tmp"});
    const uint32_t firstBytes = static_cast<uint32_t>(2 * (first.size() + 1));
    TheWorld().registryReportedSize = firstBytes;
    EXPECT_FALSE(companion::IsReplacementPending()) << "a string starting at the reported end";
    TheWorld().registryReportedSize = firstBytes + 2;
    EXPECT_TRUE(companion::IsReplacementPending()) << "a string starting one unit before it";
}

TEST_F(VersionGate, NoPendingListMeansNoReplacement) {
    EXPECT_FALSE(companion::IsReplacementPending());
    TheWorld().heapFails = true;
    SetPendingList({u"C:\\zvcom.dll.tmp", u""});
    EXPECT_FALSE(companion::IsReplacementPending()) << "no buffer counts as nothing pending";
}

TEST_F(VersionGate, AnUnterminatedListThatFillsTheBufferStaysInside) {
    // The whole buffer of characters with no zero anywhere; the name sits at the very end.
    std::u16string filler(companion::kPendingListBytes / 2 - 9, u'A');
    std::u16string full = filler + u"zvcom.dll";
    std::vector<uint8_t> bytes(full.size() * 2);
    std::memcpy(bytes.data(), full.data(), bytes.size());
    TheWorld().registryValuePresent = true;
    TheWorld().registryValue = bytes;
    EXPECT_TRUE(companion::IsReplacementPending());

    // Reported larger than the buffer: the walk still ends at the buffer.
    TheWorld().registryValue.assign(companion::kPendingListBytes, 'B');
    TheWorld().registryReportedSize = 0xFFFFFFF0u;
    EXPECT_FALSE(companion::IsReplacementPending());
}

TEST_F(VersionGate, AnOldModuleWithAQueuedReplacementOffersARestart) {
    InstallVersion(1, 2, 0, 5);
    SetPendingList({u"\\??\\C:\\Program Files\\Zelvar\\zvcom.dll.tmp", u""});
    TheWorld().messageBoxAnswers = {platform::kIdNo};
    EXPECT_EQ(PIPE_MountVolume_Client(), -1);
    ASSERT_EQ(TheWorld().messageBoxes.size(), 1u);
    const simulated::MessageBoxCall& box = TheWorld().messageBoxes[0];
    EXPECT_EQ(box.text, expected::RestartPromptText());
    EXPECT_EQ(box.caption, expected::kGateCaption);
    EXPECT_EQ(box.style, expected::kRestartPromptStyle);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_TRUE(TheWorld().restarts.empty());
    EXPECT_EQ(CountCalls("OpenProcessToken"), 0);
    EXPECT_EQ(CountCalls("LoadLibrary"), 0);
}

TEST_F(VersionGate, YesToTheRestartEnablesTheShutdownPrivilegeAndRestarts) {
    InstallVersion(1, 2, 0, 5);
    SetPendingList({u"C:\\zvcom.dll.tmp", u""});
    TheWorld().messageBoxAnswers = {platform::kIdYes};
    EXPECT_EQ(PIPE_MountVolume_Client(), -1);
    EXPECT_EQ(CountCalls("OpenProcessToken 40"), 1);
    ASSERT_EQ(TheWorld().privilegesLookedUp.size(), 1u);
    EXPECT_EQ(TheWorld().privilegesLookedUp[0], u"SeShutdownPrivilege");
    ASSERT_EQ(TheWorld().privilegesAdjusted.size(), 1u);
    EXPECT_EQ(TheWorld().privilegesAdjusted[0].privilegeCount, 1u);
    EXPECT_EQ(TheWorld().privilegesAdjusted[0].attributes, 2u);
    EXPECT_EQ(TheWorld().privilegesAdjusted[0].luid.lowPart, 19u);
    ASSERT_EQ(TheWorld().restarts.size(), 1u);
    EXPECT_EQ(TheWorld().restarts[0].flags, 0x12u);
    EXPECT_EQ(TheWorld().restarts[0].reason, 0x80020003u);
}

TEST_F(VersionGate, ARestartStopsWhenThePrivilegeStepFailsAndTheTokenIsClosedOnEveryPath) {
    const std::vector<std::string> untilTheError = {"OpenProcessToken 40", "LookupPrivilegeValue SeShutdownPrivilege",
                                                    "AdjustTokenPrivileges", "GetLastError"};
    const auto then = [&](std::vector<std::string> rest) {
        std::vector<std::string> calls = untilTheError;
        calls.insert(calls.end(), rest.begin(), rest.end());
        return calls;
    };
    struct Row {
        const char* name;
        bool tokenFails;
        bool adjustFails;
        uint32_t lastError;
        bool exitWindowsSucceeds;
        bool restarts;
        std::vector<std::string> calls;  // closed after the last error is read, which closing may change
    };
    const Row rows[] = {
        {"token refused", true, false, 0, true, false, {"OpenProcessToken 40"}},
        {"privilege not held", false, false, 1300, true, false, then({"CloseHandle"})},
        {"AdjustTokenPrivileges fails with an error", false, true, 5, true, false, then({"CloseHandle"})},
        // Its result is not looked at: the last error alone decides.
        {"AdjustTokenPrivileges fails, last error 0", false, true, 0, true, true,
         then({"ExitWindowsEx", "CloseHandle"})},
        {"ExitWindowsEx fails", false, false, 0, false, false, then({"ExitWindowsEx", "CloseHandle"})},
        {"ExitWindowsEx succeeds", false, false, 0, true, true, then({"ExitWindowsEx", "CloseHandle"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::ResetAll();
        TheWorld().openProcessTokenFails = row.tokenFails;
        TheWorld().adjustTokenPrivilegesFails = row.adjustFails;
        TheWorld().lastErrorAfterAdjust = row.lastError;
        TheWorld().exitWindowsSucceeds = row.exitWindowsSucceeds;
        EXPECT_EQ(companion::RestartSystem(), row.restarts);
        EXPECT_EQ(TheWorld().restarts.size(), row.lastError == 0 && !row.tokenFails ? 1u : 0u);
        EXPECT_EQ(TheWorld().calls, row.calls);
    }
}

TEST_F(VersionGate, TheRefusalRepeatsOnEveryCommand) {
    InstallVersion(1, 3, 0, 1000);
    EXPECT_EQ(PIPE_Login_Client(), -1);
    EXPECT_EQ(PIPE_Login_Client(), -1);
    EXPECT_EQ(TheWorld().messageBoxes.size(), 2u);
    EXPECT_EQ(CountCalls("LoadLibrary"), 0);
}

}  // namespace
