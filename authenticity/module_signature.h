// The signed-module check run before the companion module is loaded.
#pragma once

#include "authenticity/signed_image.h"
#include "platform/owners.h"

namespace authenticity {

// Opens the module file for reading, shared for reading only, and checks its signature with
// key. On success *heldFile holds the open file: the caller lets it go once the module is
// loaded, so the file cannot be replaced in between. On failure *heldFile is empty and
// nothing is left open.
bool CheckModuleSignature(const char16_t* path, const RsaPublicKey& key, platform::UniqueFile* heldFile);

// The same with the built-in key.
bool CheckBuiltInModuleSignature(const char16_t* path, platform::UniqueFile* heldFile);

// CheckModuleSignature, saying why it fails.
Reason CheckModuleFile(const char16_t* path, const RsaPublicKey& key, platform::UniqueFile* heldFile);

}  // namespace authenticity
