// Values fixed when the library is built (see ZELVAR_PUBLIC_KEY and ZELVAR_INSTALLER_URL).
#pragma once

#include "crypto/rsa.h"

#include <cstdint>

namespace authenticity {

constexpr uint32_t kSettingTextSize = 204;  // 203 units and the terminator

// The public half of the key the product's modules are signed with.
extern const RsaPublicKey kBuiltInKey;

constexpr char16_t SuiteName[kSettingTextSize] = u"Wardona";

// An https address: over plain http the installer could be swapped on the way.
extern const char16_t InstallerUrl[kSettingTextSize];

}  // namespace authenticity
