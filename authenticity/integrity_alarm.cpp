#include "authenticity/integrity_alarm.h"

#include "platform/platform.h"
#include "text/wide_text.h"

namespace authenticity {
namespace {

constexpr uint32_t kAlarmCapacity = 2048;
constexpr uint32_t kAlarmStyle = platform::kMbIconError | platform::kMbYesNo;

}  // namespace

void RaiseIntegrityAlarm(const char16_t* path, const char16_t* suiteName) {
    char16_t text[kAlarmCapacity] = {};
    const char16_t* const pieces[] = {
        u"发现", suiteName, u"的文件已被破坏，不是原版文件。\n请重新安装", suiteName,
        u"并进行木马扫描。\n\n被破坏的文件：", path, u"\n\n是否立即下载最新版？"};
    for (const char16_t* piece : pieces) text::AppendBounded(text, kAlarmCapacity, piece, kAlarmCapacity);

    if (platform::MessageBox(platform::GetActiveWindow(), text, suiteName, kAlarmStyle) == platform::kIdYes) {
        platform::ShellExecute(nullptr, platform::kShellVerbOpen, InstallerUrl, nullptr, nullptr, platform::kSwShow);
    }
    platform::Exit(0);
}

}  // namespace authenticity
