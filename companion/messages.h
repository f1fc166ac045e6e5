// The texts the module gate shows, exactly as the user sees them.
#pragma once

#include <cstdint>

namespace companion {

constexpr char16_t kGateCaption[] = u"KavrinZelvar";
constexpr uint32_t kMessageCapacity = 1024;

constexpr char16_t kMissingModuleFormat[] = u"%s文件不存在，Zelvar无法使用，请重新安装！";
constexpr uint32_t kMissingModuleStyle = 0x40;  // information icon, OK

constexpr char16_t kRestartPrompt[] =
    u"部分模块必须重启之后才能生效\n重启之前无法使用最新版本的Zelvar\n\n是否立即重启？";
constexpr uint32_t kRestartPromptStyle = 0x44;  // information icon, Yes and No

// The blank after the first conversion is part of the text.
constexpr char16_t kWrongVersionFormat[] =
    u"新版本Zelvar需要的文件版本不正确\n请您卸载后重新安装Wardona。\n\n文件：%s \n版本：%s";
constexpr uint32_t kWrongVersionStyle = 0x30;  // warning icon, OK

}  // namespace companion
