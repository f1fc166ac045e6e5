#include "tools/zvsign/rsa_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

namespace zvsign {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::string OpensslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + " (" + text + ")";
}

Bn Parameter(EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    return Bn(number);
}

// The resource holds 128 bytes, and the library refuses a signature longer than the modulus.
bool FitsTheSignatureResource(EVP_PKEY* key, const std::string& path, std::string* error) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        *error = path + " is not an RSA key";
        return false;
    }
    const int bits = EVP_PKEY_get_bits(key);
    if (bits < 1017 || bits > 1024) {
        *error = path + " has a " + std::to_string(bits) +
                 "-bit modulus; signatures need one of 1017 to 1024 bits (128 bytes)";
        return false;
    }
    return true;
}

template <typename Read>
Pkey Load(const std::string& path, const char* kind, Read read, std::string* error) {
    std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        *error = OpensslError("cannot open " + path);
        return nullptr;
    }
    Pkey key(read(file.get()));
    if (!key) {
        *error = OpensslError(path + " holds no PEM " + kind);
        return nullptr;
    }
    if (!FitsTheSignatureResource(key.get(), path, error)) return nullptr;
    return key;
}

}  // namespace

Pkey LoadPrivateKey(const std::string& path, std::string* error) {
    return Load(path, "private key",
                [](BIO* bio) { return PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr); }, error);
}

Pkey LoadPublicKey(const std::string& path, std::string* error) {
    return Load(path, "public key", [](BIO* bio) { return PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr); },
                error);
}

bool PublicKeyRecord(EVP_PKEY* key, RsaPublicKey* record, std::string* error) {
    const Bn modulus = Parameter(key, OSSL_PKEY_PARAM_RSA_N);
    const Bn exponent = Parameter(key, OSSL_PKEY_PARAM_RSA_E);
    std::memset(record, 0, sizeof *record);
    if (!modulus || !exponent || BN_bn2binpad(modulus.get(), record->modulus, sizeof record->modulus) < 0 ||
        BN_bn2binpad(exponent.get(), record->exponent, sizeof record->exponent) < 0) {
        *error = OpensslError("the key's modulus or exponent does not fit in 128 bytes");
        return false;
    }
    record->bits = static_cast<uint16_t>(BN_num_bits(modulus.get()));
    return true;
}

bool SignDigest(EVP_PKEY* key, const std::array<uint8_t, 16>& digest, std::array<uint8_t, 128>* signature,
                std::string* error) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new(key, nullptr));
    // With no digest set, the input is signed as it is: the block holds just the 16 bytes.
    size_t length = signature->size();
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(context.get(), signature->data(), &length, digest.data(), digest.size()) <= 0) {
        *error = OpensslError("signing failed");
        return false;
    }
    // The key was checked to have a 128-byte modulus, and the signature is as long.
    if (length != signature->size()) {
        *error = "the signature has " + std::to_string(length) + " bytes, not 128";
        return false;
    }
    return true;
}

}  // namespace zvsign
