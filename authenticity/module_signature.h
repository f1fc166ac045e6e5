// The signed-module check run before the companion module is loaded, and the alarm when it
// fails.
#pragma once

#include "authenticity/built_in_settings.h"
#include "authenticity/signed_image.h"
#include "platform/platform.h"

namespace authenticity {

// Opens the module file for reading, shared for reading only, and checks its signature with
// key. On success *heldFile is the open file: the caller closes it once the module is
// loaded, so the file cannot be replaced in between. On failure nothing is left open.
bool CheckModuleSignature(const char16_t* path, const RsaPublicKey* key,
                          platform::FileHandle* heldFile);

// The same with the built-in key.
bool CheckBuiltInModuleSignature(const char16_t* path, platform::FileHandle* heldFile);

// CheckModuleSignature, saying why it fails.
Reason CheckModuleFile(const char16_t* path, const RsaPublicKey* key, platform::FileHandle* heldFile);

// Tells the user the module is damaged, offers the installer, and ends the process with
// status 0 through the normal exit, whatever the answer.
[[noreturn]] void RaiseIntegrityAlarm(const char16_t* path, const char16_t* suiteName);

}  // namespace authenticity
