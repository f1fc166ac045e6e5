#include "tools/zvsign/rsa_keys.h"

#include "tools/zvsign/passphrase.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/ui.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace zvsign {
namespace {

struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DecoderCtxFree {
    void operator()(OSSL_DECODER_CTX* context) const { OSSL_DECODER_CTX_free(context); }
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

// Holds the passphrase and wipes it when done.
struct Passphrase {
    std::string text;
    bool given = false;
    bool terminal = false;  // no --passin: ask at a terminal, if there is one
    bool asked = false;     // the key turned out to be encrypted
    std::string prompt;
    ~Passphrase() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The decoder asks only when the key is encrypted, once per decoding.
int ProvidePassphrase(char* buffer, size_t size, size_t* length, const OSSL_PARAM*, void* argument) {
    Passphrase& passphrase = *static_cast<Passphrase*>(argument);
    passphrase.asked = true;
    if (passphrase.given) {
        if (passphrase.text.size() > size) return 0;
        std::memcpy(buffer, passphrase.text.data(), passphrase.text.size());
        *length = passphrase.text.size();
        return 1;
    }
    if (!passphrase.terminal || size > 0x7FFFFFFF) return 0;
    // OpenSSL's own prompt, on the terminal, without echo.
    if (EVP_read_pw_string(buffer, static_cast<int>(size), passphrase.prompt.c_str(), 0) != 0) return 0;
    *length = std::strlen(buffer);
    return 1;
}

bool ReadKeyFile(const std::string& path, std::vector<unsigned char>* bytes, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        *error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

Pkey Decode(const KeySource& source, const std::vector<unsigned char>& bytes, Passphrase* passphrase,
            std::string* error) {
    EVP_PKEY* decoded = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderCtxFree> decoder(OSSL_DECODER_CTX_new_for_pkey(
        &decoded, source.form.empty() ? nullptr : source.form.c_str(), nullptr, nullptr, 0, nullptr, nullptr));
    if (!decoder || OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), ProvidePassphrase, passphrase) != 1) {
        *error = OpensslError("cannot set up OpenSSL's decoder");
        return nullptr;
    }
    const unsigned char* data = bytes.data();
    size_t length = bytes.size();
    if (OSSL_DECODER_from_data(decoder.get(), &data, &length) == 1 && decoded != nullptr) {
        ERR_clear_error();
        return Pkey(decoded);
    }
    EVP_PKEY_free(decoded);
    if (!passphrase->asked) {
        *error = OpensslError(source.form.empty() ? "no key in PEM or DER form" : "no key in " + source.form + " form");
    } else if (passphrase->given) {
        *error = OpensslError("cannot decrypt the key with the --passin passphrase");
    } else if (passphrase->terminal) {
        *error = OpensslError("cannot decrypt the key with that passphrase");
    } else {
        ERR_clear_error();
        *error = "the key is encrypted: give --passin";
    }
    return nullptr;
}

bool IsPrivate(EVP_PKEY* key) { return Parameter(key, OSSL_PKEY_PARAM_RSA_D) != nullptr; }

// The resource holds 128 bytes, and the library refuses a signature longer than the modulus.
bool FitsTheSignatureResource(EVP_PKEY* key, std::string* error) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        *error = "not an RSA key";
        return false;
    }
    const int bits = EVP_PKEY_get_bits(key);
    if (bits < 1017 || bits > 1024) {
        *error = "a " + std::to_string(bits) + "-bit modulus; signatures need one of 1017 to 1024 bits (128 bytes)";
        return false;
    }
    return true;
}

bool SuitsTheUse(EVP_PKEY* key, KeyUse use, std::string* error) {
    const bool isPrivate = IsPrivate(key);
    ERR_clear_error();
    if (use == KeyUse::Sign && !isPrivate) {
        *error = "a public key; signing needs the private key";
        return false;
    }
    if (use == KeyUse::PublicOnly && isPrivate) {
        *error = "a private key; give its public half, or --private";
        return false;
    }
    return true;
}

}  // namespace

Pkey LoadKey(const KeySource& source, KeyUse use, std::string* error) {
    Passphrase passphrase;
    if (!source.passin.empty()) {
        if (!ReadPassphrase(source.passin, &passphrase.text, error)) return nullptr;
        passphrase.given = true;
    } else {
        passphrase.terminal = isatty(STDIN_FILENO) == 1;
        passphrase.prompt = "Enter pass phrase for " + source.path + ":";
    }
    std::vector<unsigned char> bytes;
    if (!ReadKeyFile(source.path, &bytes, error)) return nullptr;
    Pkey key = Decode(source, bytes, &passphrase, error);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!key || !FitsTheSignatureResource(key.get(), error) || !SuitsTheUse(key.get(), use, error)) return nullptr;
    return key;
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

bool PublicKeyFingerprint(EVP_PKEY* key, std::string* hex, std::string* error) {
    unsigned char* encoded = nullptr;
    const int length = i2d_PUBKEY(key, &encoded);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool hashed = length > 0 && EVP_Digest(encoded, static_cast<size_t>(length), digest, &digestLength,
                                                 EVP_sha256(), nullptr) == 1;
    OPENSSL_free(encoded);
    if (!hashed) {
        *error = OpensslError("cannot encode or hash the public key");
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    hex->clear();
    for (unsigned int i = 0; i < digestLength; ++i) {
        hex->push_back(kDigits[digest[i] >> 4]);
        hex->push_back(kDigits[digest[i] & 15]);
    }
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
