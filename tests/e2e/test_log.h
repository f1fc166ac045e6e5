// One line appended to the file named by ZV_TEST_LOG, shared by the test host and the test
// companions so the driver sees their events in the order they happened.
#pragma once

#include <windows.h>

#include <cstring>

namespace zvtest {

inline void AppendLogLine(const char* line) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"ZV_TEST_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    // Opened and closed per line: the file is complete whenever the process ends.
    const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    WriteFile(file, "\n", 1, &written, nullptr);
    CloseHandle(file);
}

}  // namespace zvtest
