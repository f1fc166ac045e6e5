// What the tests expect to see: the command table, the companion's log lines for one
// exchange, and the texts of the message boxes exactly as the user reads them (Wine gives a
// box's text back with its line breaks as they were passed, "\n").
#pragma once

#include "tests/e2e/driver/harness.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace e2e {

struct CommandRow {
    const char* name;
    uint32_t code;
};

constexpr CommandRow kCommands[] = {
    {"PIPE_Login_Client", 0x101},
    {"PIPE_UnLogin_Client", 0x102},
    {"PIPE_CreateVolume_Client", 0x103},
    {"PIPE_DeleteVolume_Client", 0x104},
    {"PIPE_MountVolume_Client", 0x105},
    {"pipe_GetStatus_Client", 0x107},
    {"pipe_GetDiskLetter_Client", 0x108},
    {"pipe_ProcessSetting_Client", 0x109},
    {"pipe_ProcessExit_Client", 0x10A},
    {"pipe_ProcessUltimateExit_Client", 0x10B},
    {"pipe_Process_SetExit", 0x10C},
    {"pipe_ProcessMoveFileToZelvar_Client", 0x10D},
    {"PIPE_UnLoginForce_Client", 0x10E},
};

// The two calls of one command as the test companion logs them.
inline std::vector<std::string> Exchange(uint32_t code) {
    char write[96];
    std::snprintf(write, sizeof write, "write length=8 request.length=8 request.code=0x%X flags=0",
                  static_cast<unsigned>(code));
    return {write, "receive capacity=1024 timeout=0xFFFFFFFF flags=1"};
}

inline void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

constexpr wchar_t kGateCaption[] = L"KavrinZelvar";

inline std::string MissingModuleText() {
    return Utf8(L"zvcom.dll文件不存在，Zelvar无法使用，请重新安装！");
}

inline std::string WrongVersionText(const std::wstring& version) {
    return Utf8(L"新版本Zelvar需要的文件版本不正确\n请您卸载后重新安装Wardona。\n\n文件：zvcom.dll \n版本：" + version);
}

inline std::string RestartPromptText() {
    return Utf8(L"部分模块必须重启之后才能生效\n重启之前无法使用最新版本的Zelvar\n\n是否立即重启？");
}

}  // namespace e2e
