#include "tools/zvsign/key_record.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <algorithm>

namespace zvsign {

std::vector<uint8_t> KeyRecordBytes(const RsaPublicKey& record) {
    // Written field by field, so the byte order does not depend on the host's.
    std::vector<uint8_t> bytes(kKeyRecordSize);
    bytes[0] = static_cast<uint8_t>(record.bits & 0xFF);
    bytes[1] = static_cast<uint8_t>(record.bits >> 8);
    std::copy(record.modulus, record.modulus + sizeof record.modulus, bytes.begin() + 2);
    std::copy(record.exponent, record.exponent + sizeof record.exponent, bytes.begin() + 2 + sizeof record.modulus);
    return bytes;
}

bool AppendPrivateExponent(EVP_PKEY* key, std::vector<uint8_t>* bytes, std::string* error) {
    BIGNUM* exponent = nullptr;
    uint8_t encoded[kPrivateExponentSize];
    const bool read = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &exponent) == 1 &&
                      BN_bn2binpad(exponent, encoded, sizeof encoded) == static_cast<int>(sizeof encoded);
    BN_clear_free(exponent);
    if (!read) {
        *error = "the key's private exponent cannot be read or does not fit in 128 bytes";
        return false;
    }
    bytes->insert(bytes->end(), encoded, encoded + sizeof encoded);
    OPENSSL_cleanse(encoded, sizeof encoded);
    return true;
}

}  // namespace zvsign
