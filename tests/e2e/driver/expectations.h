// What the tests expect to see: the companion's log lines for one exchange, and the message
// boxes as the user reads them (the shared texts, in the forms the driver compares).
#pragma once

#include "tests/e2e/driver/harness.h"
#include "tests/shared/box_texts.h"
#include "tests/shared/export_table.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace e2e {

using expected::kExports;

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

// wchar_t is UTF-16 here, as in the boxes the driver reads.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t holds UTF-16");
inline std::wstring FromUtf16(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string ToUtf16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
inline std::string Utf8(const std::u16string& text) { return Utf8(FromUtf16(text)); }

inline std::string MissingModuleText() { return Utf8(expected::MissingModuleText()); }

inline std::string WrongVersionText(const std::wstring& version) {
    return Utf8(expected::WrongVersionText(ToUtf16(version)));
}

inline std::string RestartPromptText() { return Utf8(expected::RestartPromptText()); }

inline std::string IntegrityAlarmText(const std::wstring& modulePath) {
    return Utf8(expected::IntegrityAlarmText(ToUtf16(modulePath)));
}

// The buttons a box of this style has, in the words of Buttons(const ShownBox&).
inline std::string ButtonsOf(uint32_t style) {
    switch (style & MB_TYPEMASK) {
    case MB_OK: return "OK";
    case MB_YESNO: return "Yes No";
    }
    return "style " + std::to_string(style);
}

}  // namespace e2e
