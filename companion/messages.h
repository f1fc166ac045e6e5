// The texts the module gate shows, exactly as the user sees them.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace companion {

constexpr char16_t kGateCaption[] = u"KavrinZelvar";
constexpr uint32_t kMessageCapacity = 1024;

constexpr char16_t kMissingModuleFormat[] = u"%s文件不存在，Zelvar无法使用，请重新安装！";
constexpr uint32_t kMissingModuleStyle = platform::kMbIconInformation | platform::kMbOk;

constexpr char16_t kRestartPrompt[] =
    u"部分模块必须重启之后才能生效\n重启之前无法使用最新版本的Zelvar\n\n是否立即重启？";
constexpr uint32_t kRestartPromptStyle = platform::kMbIconInformation | platform::kMbYesNo;

// The blank after the first conversion is part of the text.
constexpr char16_t kWrongVersionFormat[] =
    u"新版本Zelvar需要的文件版本不正确\n请您卸载后重新安装Wardona。\n\n文件：%s \n版本：%s";
constexpr uint32_t kWrongVersionStyle = platform::kMbIconWarning | platform::kMbOk;

}  // namespace companion
