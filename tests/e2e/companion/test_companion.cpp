// A companion module for the end-to-end tests. It records each call the client makes (and
// its own attach and detach) in the ZV_TEST_LOG file, and answers the status named by
// ZV_TEST_STATUS: a comma-separated list taken one item per receive (the last one repeats),
// each a number, "code+N" (the request's code plus N) or "none" (the reply is left alone).
// With ZV_TEST_PAUSE set to NAME, it stops while being loaded and at its first write, so the
// driver can act at those moments: it sets the event NAME-attach or NAME-write and waits
// (20 s at most) for NAME-resume.
#include "tests/e2e/test_log.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t lastRequestCode;
unsigned writeCount;
unsigned receiveCount;

// The item of the status list for this receive; false means leave the reply alone.
bool ChosenStatus(uint32_t code, int32_t* status) {
    char list[256] = {};
    const DWORD length = GetEnvironmentVariableA("ZV_TEST_STATUS", list, sizeof list);
    if (length == 0 || length >= sizeof list) return false;
    const char* item = list;
    for (unsigned index = 0; index < receiveCount; ++index) {
        const char* comma = std::strchr(item, ',');
        if (comma == nullptr) break;
        item = comma + 1;
    }
    if (std::strncmp(item, "none", 4) == 0) return false;
    if (std::strncmp(item, "code+", 5) == 0) {
        *status = static_cast<int32_t>(code + std::strtoul(item + 5, nullptr, 0));
        return true;
    }
    // Through unsigned, so 0x80000000 and -2147483648 both give the lowest status.
    *status = static_cast<int32_t>(item[0] == '-' ? static_cast<uint32_t>(std::strtol(item, nullptr, 0))
                                                  : std::strtoul(item, nullptr, 0));
    return true;
}

void PauseAt(const char* point) {
    char name[100] = {};
    const DWORD length = GetEnvironmentVariableA("ZV_TEST_PAUSE", name, sizeof name);
    if (length == 0 || length >= sizeof name) return;
    char reachedName[160];
    char resumeName[160];
    std::snprintf(reachedName, sizeof reachedName, "%s-%s", name, point);
    std::snprintf(resumeName, sizeof resumeName, "%s-resume", name);
    const HANDLE reached = OpenEventA(EVENT_MODIFY_STATE, FALSE, reachedName);
    const HANDLE resume = OpenEventA(SYNCHRONIZE, FALSE, resumeName);
    if (reached != nullptr && resume != nullptr) {
        SetEvent(reached);
        WaitForSingleObject(resume, 20000);
    }
    if (reached != nullptr) CloseHandle(reached);
    if (resume != nullptr) CloseHandle(resume);
}

void LogCall(const char* format, unsigned long a, unsigned long b, unsigned long c,
             unsigned long d) {
    char line[200];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    zvtest::AppendLogLine(line);
}

}  // namespace

extern "C" {

__declspec(dllexport) int ZelvarComInit(void) {
    zvtest::AppendLogLine("init called");
    return 0;
}

#ifndef ZVTEST_WITHOUT_EXIT
__declspec(dllexport) int ZelvarComExit(void) {
    zvtest::AppendLogLine("exit called");
    return 0;
}
#endif

__declspec(dllexport) int __cdecl ZelvarWriteData(const void* data, uint32_t length,
                                                  uint32_t* count, uint32_t flags) {
    if (writeCount++ == 0) PauseAt("write");
    uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    if (data != nullptr && length >= sizeof words) std::memcpy(words, data, sizeof words);
    lastRequestCode = words[1];
    LogCall("write length=%lu request.length=%lu request.code=0x%lX flags=%lu", length,
            words[0], words[1], flags);
    if (count == nullptr) zvtest::AppendLogLine("write count=null");
    return 0;
}

__declspec(dllexport) int __cdecl ZelvarReceiveData(void* buffer, uint32_t capacity,
                                                    uint32_t* count, uint32_t timeout,
                                                    uint32_t flags) {
    LogCall("receive capacity=%lu timeout=0x%lX flags=%lu", capacity, timeout, flags, 0);
    if (count == nullptr) zvtest::AppendLogLine("receive count=null");
    int32_t status = 0;
    const bool answer = ChosenStatus(lastRequestCode, &status);
    ++receiveCount;
    if (!answer || buffer == nullptr || count == nullptr || capacity < 8) return 0;
    auto* reply = static_cast<uint8_t*>(buffer);
    std::memcpy(reply, &lastRequestCode, 4);
    std::memcpy(reply + 4, &status, 4);
    *count = 8;
    return 0;
}

}  // extern "C"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        zvtest::AppendLogLine("attach");
        PauseAt("attach");
    }
    // A null reserved pointer means FreeLibrary; otherwise the process is ending.
    if (reason == DLL_PROCESS_DETACH) zvtest::AppendLogLine(reserved == nullptr ? "detach unload" : "detach exit");
    return TRUE;
}
