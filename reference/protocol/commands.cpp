#include "reference/protocol/commands.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace reference {

const Command kCommands[kCommandCount] = {
    {kLogin, "PIPE_Login_Client", "login", "log in"},
    {kUnLogin, "PIPE_UnLogin_Client", "logout", "log out (dismounts the volume)"},
    {kCreateVolume, "PIPE_CreateVolume_Client", "create", "create the volume"},
    {kDeleteVolume, "PIPE_DeleteVolume_Client", "delete", "delete the volume (not while mounted)"},
    {kMountVolume, "PIPE_MountVolume_Client", "mount", "mount the volume"},
    {kGetStatus, "pipe_GetStatus_Client", "status", "ask for the state bits"},
    {kGetDiskLetter, "pipe_GetDiskLetter_Client", "letter", "ask for the drive letter"},
    {kProcessSetting, "pipe_ProcessSetting_Client", "setting", "the settings command"},
    {kProcessExit, "pipe_ProcessExit_Client", "exit", "exit (refused while mounted)"},
    {kProcessUltimateExit, "pipe_ProcessUltimateExit_Client", "ultimate-exit",
     "exit whatever the state (dismounts, logs out)"},
    {kProcessSetExit, "pipe_Process_SetExit", "set-exit", "ask for exit later"},
    {kMoveFileToZelvar, "pipe_ProcessMoveFileToZelvar_Client", "move",
     "move a file into the mounted volume"},
    {kUnLoginForce, "PIPE_UnLoginForce_Client", "force-logout",
     "log out whatever the state (dismounts)"},
};

const Command* FindCommand(uint32_t code) {
    for (const Command& command : kCommands) {
        if (command.code == code) return &command;
    }
    return nullptr;
}

const Command* FindCommandByVerb(const char* verb) {
    if (verb == nullptr) return nullptr;
    for (const Command& command : kCommands) {
        if (std::strcmp(command.verb, verb) == 0) return &command;
    }
    return nullptr;
}

namespace {

const char* StatusName(int32_t status) {
    switch (status) {
        case kNoReply: return "no reply (service or companion unusable)";
        case kOk: return "ok";
        case kNotLoggedIn: return "not logged in";
        case kAlreadyLoggedIn: return "already logged in";
        case kNoVolume: return "no volume";
        case kVolumeExists: return "volume exists";
        case kNotMounted: return "not mounted";
        case kAlreadyMounted: return "already mounted";
        case kVolumeMounted: return "volume is mounted";
        case kUnknownCommand: return "unknown command";
        case kShortFrame: return "short frame";
        case kBadMagic: return "bad magic";
        case kBadVersion: return "bad version";
        case kBadLength: return "bad length";
        case kOversizedFrame: return "oversized frame";
        case kBadRequest: return "bad request";
    }
    return nullptr;
}

}  // namespace

void DescribeStatus(uint32_t code, int32_t status, char* text, uint32_t capacity) {
    if (text == nullptr || capacity == 0) return;
    if (code == kGetDiskLetter && status >= 'A' && status <= 'Z') {
        std::snprintf(text, capacity, "drive %c:", char(status));
    } else if (code == kGetStatus && status >= 0 && status <= 15) {
        std::snprintf(text, capacity, "%s, %s, %s%s",
                      status & kStatusLoggedIn ? "logged in" : "logged out",
                      status & kStatusVolumeExists ? "volume" : "no volume",
                      status & kStatusMounted ? "mounted" : "not mounted",
                      status & kStatusExitPending ? ", exit pending" : "");
    } else if (const char* name = StatusName(status)) {
        std::snprintf(text, capacity, "%s", name);
    } else {
        std::snprintf(text, capacity, "status %ld", long(status));
    }
}

bool IsValidPipeName(const wchar_t* name) {
    if (name == nullptr) return false;
    uint32_t length = 0;
    for (; name[length] != L'\0'; ++length) {
        if (length == kMaxPipeName) return false;
        const wchar_t c = name[length];
        const bool allowed = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                             (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' || c == L'-';
        if (!allowed) return false;
    }
    return length > 0;
}

namespace {

// The name given, or the environment's, or the default; null when the environment's is unusable.
const wchar_t* ChooseName(const wchar_t* name, wchar_t (&buffer)[kMaxPipeName + 2]) {
    if (name != nullptr) return name;
    const DWORD length = GetEnvironmentVariableW(kPipeVariable, buffer, kMaxPipeName + 2);
    if (length == 0) return kDefaultPipeName;
    // A name set but too long or unreadable is refused, never replaced by the default.
    if (length > kMaxPipeName) return nullptr;
    return buffer;
}

bool Compose(const wchar_t* prefix, const wchar_t* name, wchar_t (&out)[kPathCapacity]) {
    out[0] = L'\0';
    wchar_t buffer[kMaxPipeName + 2] = {};
    const wchar_t* chosen = ChooseName(name, buffer);
    if (!IsValidPipeName(chosen)) return false;
    const size_t prefixLength = std::wcslen(prefix);
    const size_t nameLength = std::wcslen(chosen);
    if (prefixLength + nameLength >= kPathCapacity) return false;
    std::wmemcpy(out, prefix, prefixLength);
    std::wmemcpy(out + prefixLength, chosen, nameLength + 1);
    return true;
}

}  // namespace

bool PipePath(const wchar_t* name, wchar_t (&path)[kPathCapacity]) {
    return Compose(L"\\\\.\\pipe\\", name, path);
}

bool StopEventName(const wchar_t* name, wchar_t (&eventName)[kPathCapacity]) {
    return Compose(L"Local\\zelvar-reference-stop-", name, eventName);
}

}  // namespace reference
