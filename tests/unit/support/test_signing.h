// Signatures made with a test key the way a release signer makes them, so the tests can sign
// the images they build.
#pragma once

#include "tests/unit/support/pe_image_builder.h"
#include "tests/unit/support/test_key.h"

#include <array>
#include <cstdint>
#include <vector>

namespace testing_support {

using Signature = std::array<uint8_t, 128>;
using Digest = std::array<uint8_t, 16>;

// payload in a PKCS #1 v1.5 type 01 block as long as key's modulus, raised to the private
// exponent; big-endian and right-aligned in 128 bytes. payload holds at most the modulus
// length minus 11 bytes.
Signature SignPayload(const std::vector<uint8_t>& payload, const TestKeyPair& key);

// MD5 over the bytes before image's resource directory, with the checksum and the
// certificate-table entry zeroed, at the offsets the builder wrote them.
Digest SignedRangeDigest(const BuiltImage& image);

// Writes the signature of image's signed range into the resource tagged "signature": its
// first 128 bytes, or as many as it has.
void SignImage(BuiltImage& image, const TestKeyPair& key = kTestKey);

// DefaultImagePlan(), built and signed with kTestKey.
const std::vector<uint8_t>& SignedDefaultImage();

}  // namespace testing_support
