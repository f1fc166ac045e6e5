// The key as bytes for the build to compile in: what `zvsign key-record` writes.
#pragma once

#include "crypto/rsa.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvsign {

constexpr size_t kKeyRecordSize = sizeof(RsaPublicKey);
constexpr size_t kPrivateExponentSize = 128;

// The record as the library lays it out: bits in 2 bytes, little-endian, then the modulus and
// the public exponent, each big-endian and right-aligned in 128 bytes.
std::vector<uint8_t> KeyRecordBytes(const RsaPublicKey& record);

// Appends key's private exponent to bytes, big-endian and right-aligned in 128 bytes.
bool AppendPrivateExponent(EVP_PKEY* key, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace zvsign
