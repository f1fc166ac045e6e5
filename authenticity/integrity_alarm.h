// The alarm raised when the companion module fails its signature check.
#pragma once

#include "authenticity/built_in_settings.h"

namespace authenticity {

// Tells the user the module is damaged, offers the installer, and ends the process with
// status 0 through the normal exit, whatever the answer.
[[noreturn]] void RaiseIntegrityAlarm(const char16_t* path, const char16_t* suiteName);

}  // namespace authenticity
