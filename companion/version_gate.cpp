#include "companion/version_gate.h"

#include "companion/messages.h"
#include "platform/owners.h"
#include "text/wide_text.h"

namespace companion {
namespace {

constexpr char16_t kSessionManagerKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingRenamesValue[] = u"PendingFileRenameOperations";
constexpr uint32_t kTokenAccess = platform::kTokenAdjustPrivileges | platform::kTokenQuery;
constexpr uint32_t kRebootForceIfHung = platform::kEwxReboot | platform::kEwxForceIfHung;
constexpr uint32_t kReasonPlannedOperatingSystemUpgrade =
    platform::kShtdnReasonFlagPlanned | platform::kShtdnReasonMajorOperatingSystem | platform::kShtdnReasonMinorUpgrade;
constexpr uint32_t kPendingListUnits = kPendingListBytes / sizeof(char16_t);

bool AskToRestart() {
    return platform::MessageBox(nullptr, kRestartPrompt, kGateCaption, kRestartPromptStyle) ==
           platform::kIdYes;
}

void ShowWrongVersion(const char16_t* versionText) {
    char16_t message[kMessageCapacity] = {};
    const text::FormatArgument arguments[] = {{kModuleFileName, 0}, {versionText, 0}};
    text::Format(message, kMessageCapacity, kWrongVersionFormat, arguments, 2);
    platform::MessageBox(nullptr, message, kGateCaption, kWrongVersionStyle);
}

// Walks the zero-separated strings in list[0, reportedUnits); list[reportedUnits] and
// everything after it up to the buffer's end is zero, so no string runs off the end.
bool ListNamesModule(char16_t* list, uint32_t reportedUnits, const char16_t* target) {
    for (uint32_t start = 0; start < reportedUnits;) {
        char16_t* entry = list + start;
        const uint32_t length = text::Length(entry);
        if (length != 0) {
            text::UpperCase(entry);
            if (text::Find(entry, target) != nullptr) return true;
        }
        start += length + 1;
    }
    return false;
}

}  // namespace

bool ReadVersionText(const char16_t* modulePath, char16_t (&versionText)[kPathCapacity]) {
    const uint32_t size = platform::GetFileVersionInfoSize(modulePath);
    if (size == 0 || size > kVersionBlockSize - 1) return false;
    uint8_t block[kVersionBlockSize] = {};
    void* value = nullptr;
    uint32_t valueLength = 0;
    if (!platform::GetFileVersionInfo(modulePath, kVersionBlockSize, block) ||
        !platform::VerQueryValue(block, platform::kVersionRootBlock, &value, &valueLength)) {
        return false;
    }
    const auto* fixed = static_cast<const platform::FixedFileInfo*>(value);
    const text::FormatArgument fields[] = {
        {nullptr, fixed->fileVersionMs >> 16}, {nullptr, fixed->fileVersionMs & 0xFFFF},
        {nullptr, fixed->fileVersionLs >> 16}, {nullptr, fixed->fileVersionLs & 0xFFFF}};
    for (char16_t& unit : versionText) unit = 0;
    text::Format(versionText, kPathCapacity, u"%d.%d.%d.%d", fields, 4);
    return true;
}

bool PassesVersionGate(const char16_t* modulePath) {
    // An unreadable version is the empty text, which sorts first and is refused.
    char16_t versionText[kPathCapacity] = {};
    ReadVersionText(modulePath, versionText);
    if (text::CompareFolded(kRequiredModuleVersion, versionText) <= 0) return true;

    if (IsReplacementPending()) {
        if (AskToRestart()) RestartSystem();
    } else {
        ShowWrongVersion(versionText);
    }
    return false;
}

bool IsReplacementPending() {
    // One unit more than the read may fill, so the list always ends in a zero.
    const platform::UniqueHeapBlock block(platform::Malloc(kPendingListBytes + sizeof(char16_t)));
    if (!block.IsHeld()) return false;
    auto* list = static_cast<char16_t*>(block.Get());
    for (uint32_t i = 0; i <= kPendingListUnits; ++i) list[i] = 0;

    uint32_t type = platform::kRegMultiString;
    uint32_t size = kPendingListBytes;
    platform::SHGetValue(platform::kHkeyLocalMachine, kSessionManagerKey, kPendingRenamesValue,
                         &type, list, &size);

    if (list[0] == 0) return false;
    char16_t target[kPathCapacity + 1] = {};
    text::CopyBounded(target, platform::PathFindFileName(kModuleFileName), kPathCapacity);
    text::UpperCase(target);
    const uint32_t reported = size / sizeof(char16_t);
    return ListNamesModule(list, reported < kPendingListUnits ? reported : kPendingListUnits, target);
}

bool RestartSystem() {
    platform::TokenHandle opened = nullptr;
    if (!platform::OpenProcessToken(platform::GetCurrentProcess(), kTokenAccess, &opened)) return false;
    // Closed on every way out, after GetLastError has been read.
    const platform::UniqueToken token(opened);
    platform::TokenPrivileges privileges = {};
    privileges.privilegeCount = 1;
    platform::LookupPrivilegeValue(nullptr, platform::kSeShutdownName, &privileges.luid);
    privileges.attributes = platform::kSePrivilegeEnabled;
    platform::AdjustTokenPrivileges(token.Get(), false, &privileges);
    // This alone decides: it also catches a privilege the account does not hold.
    if (platform::GetLastError() != 0) return false;
    return platform::ExitWindowsEx(kRebootForceIfHung, kReasonPlannedOperatingSystemUpgrade);
}

}  // namespace companion
