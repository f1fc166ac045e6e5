// The four message boxes exactly as the user reads them: text, caption and style. Written
// here by hand, not taken from the library's sources, so that a wrong text there fails the
// tests. Line breaks are "\n", as the library passes them and Wine gives them back.
#pragma once

#include <cstdint>
#include <string>

namespace expected {

// The module gate's boxes (missing module, wrong version, restart prompt).
constexpr char16_t kGateCaption[] = u"KavrinZelvar";
// The integrity alarm's, the suite's name.
constexpr char16_t kAlarmCaption[] = u"Wardona";

constexpr uint32_t kMissingModuleStyle = 0x40;   // information icon, OK
constexpr uint32_t kWrongVersionStyle = 0x30;    // warning icon, OK
constexpr uint32_t kRestartPromptStyle = 0x44;   // information icon, Yes and No
constexpr uint32_t kIntegrityAlarmStyle = 0x14;  // error icon, Yes and No

inline std::u16string MissingModuleText() {
    return u"zvcom.dll文件不存在，Zelvar无法使用，请重新安装！";
}

// The blank after the file name is part of the text.
inline std::u16string WrongVersionText(const std::u16string& version) {
    return u"新版本Zelvar需要的文件版本不正确\n请您卸载后重新安装Wardona。\n\n文件：zvcom.dll \n版本：" +
           version;
}

inline std::u16string RestartPromptText() {
    return u"部分模块必须重启之后才能生效\n重启之前无法使用最新版本的Zelvar\n\n是否立即重启？";
}

// modulePath: the module's full path, as the library found it.
inline std::u16string IntegrityAlarmText(const std::u16string& modulePath) {
    return u"发现Wardona的文件已被破坏，不是原版文件。\n请重新安装Wardona并进行木马扫描。\n\n被破坏的文件：" +
           modulePath + u"\n\n是否立即下载最新版？";
}

}  // namespace expected
