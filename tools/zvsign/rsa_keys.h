// Keys in PEM files, through OpenSSL: the private key signs, and the public half becomes the
// 258-byte record the library verifies with.
#pragma once

#include "crypto/rsa.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

namespace zvsign {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An RSA key whose modulus is 1017 to 1024 bits long, so that its signatures fill the 128
// bytes of the signature resource exactly; null with *error otherwise.
Pkey LoadPrivateKey(const std::string& path, std::string* error);
Pkey LoadPublicKey(const std::string& path, std::string* error);

// The key's public half as the library's record.
bool PublicKeyRecord(EVP_PKEY* key, RsaPublicKey* record, std::string* error);

// PKCS #1 v1.5 type 01 over the 16 raw digest bytes, no algorithm identifier around them.
bool SignDigest(EVP_PKEY* key, const std::array<uint8_t, 16>& digest, std::array<uint8_t, 128>* signature,
                std::string* error);

}  // namespace zvsign
