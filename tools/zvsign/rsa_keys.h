// Keys through OpenSSL, in PEM or DER, encrypted or not: the private key signs, and the public
// half becomes the 258-byte record the library verifies with.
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

// Where a key comes from: --key, --keyform and --passin as given.
struct KeySource {
    std::string path;
    std::string form;     // "PEM", "DER", or empty: told by content
    std::string passin;   // an openssl passphrase source, or empty
};

// What the command does with the key.
enum class KeyUse {
    Sign,          // a private key
    PublicHalf,    // a public key, or a private key's public half
    PublicOnly,    // a public key file: the record the library is built with
};

// An RSA key whose modulus is 1017 to 1024 bits long, so that its signatures fill the 128
// bytes of the signature resource exactly; null with *error otherwise. Without a passin, an
// encrypted key is asked for at a terminal and refused elsewhere.
Pkey LoadKey(const KeySource& source, KeyUse use, std::string* error);

// The key's public half as the library's record.
bool PublicKeyRecord(EVP_PKEY* key, RsaPublicKey* record, std::string* error);

// SHA-256 of the public half's DER SubjectPublicKeyInfo in lowercase hex, as
// `openssl pkey -pubout -outform DER | sha256sum` prints it.
bool PublicKeyFingerprint(EVP_PKEY* key, std::string* hex, std::string* error);

// PKCS #1 v1.5 type 01 over the 16 raw digest bytes, no algorithm identifier around them.
bool SignDigest(EVP_PKEY* key, const std::array<uint8_t, 16>& digest, std::array<uint8_t, 128>* signature,
                std::string* error);

}  // namespace zvsign
