#include "authenticity/module_signature.h"

namespace authenticity {

// Accepts every module until the signature check is in place.
bool CheckModuleSignature(const char16_t*, const RsaPublicKey*, platform::FileHandle* heldFile) {
    *heldFile = platform::kInvalidFileHandle;
    return true;
}

bool CheckBuiltInModuleSignature(const char16_t* path, platform::FileHandle* heldFile) {
    return CheckModuleSignature(path, &kBuiltInKey, heldFile);
}

void RaiseIntegrityAlarm(const char16_t*, const char16_t*) { platform::Exit(0); }

}  // namespace authenticity
