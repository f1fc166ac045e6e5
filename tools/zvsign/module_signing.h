// Signing a module image in memory and checking one, with the library's own walk and check.
// Images are at most 4 GiB - 1 bytes long (see ReadWholeFile).
#pragma once

#include "authenticity/signed_image.h"
#include "tools/zvsign/rsa_keys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zvsign {

// Writes the signature of image's signed range over its 128-byte RCDATA 864 placeholder and
// recomputes the PE checksum, then checks the result with publicKey. On failure image is
// unchanged and *error says why.
bool SignModuleImage(std::vector<uint8_t>& image, EVP_PKEY* privateKey, const RsaPublicKey& publicKey,
                     std::string* error);

// The library's check of image with key.
authenticity::Reason CheckModuleImage(const std::vector<uint8_t>& image, const RsaPublicKey& key);

// Whether image's signature resource is found and holds only zero bytes: the placeholder as
// it was linked, which no key has signed.
bool HoldsOnlyThePlaceholder(const std::vector<uint8_t>& image);

// Sections other than the one holding the resource directory whose file bytes start at or
// after it: the signature does not cover them. Empty when the layout is not found.
std::vector<std::string> SectionsOutsideTheSignedRange(const std::vector<uint8_t>& image);

}  // namespace zvsign
