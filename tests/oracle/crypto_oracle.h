#ifndef ZELVAR_TESTS_ORACLE_CRYPTO_ORACLE_H
#define ZELVAR_TESTS_ORACLE_CRYPTO_ORACLE_H

// OpenSSL as the oracle for the crypto code: it makes the keys, signs, and
// computes the answers that the vector records hold. Native builds only.

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "tests/oracle/vector_file.h"

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

enum class OracleExponent {
    kThree,
    kF4,               // 65537
    kRandomFullWidth,  // odd, as many bits as the modulus, coprime to (p-1)(q-1)
};

struct OracleKey {
    PkeyPtr pkey;           // the private key
    RsaPublicKey record;    // its public half as the library stores it
    uint32_t modulusBytes;  // (bits + 7) / 8
};

bool GenerateOracleKey(int bits, OracleExponent exponent, OracleKey* key, std::string* error);

// The private-key operation. With RSA_PKCS1_PADDING input is the payload and
// is padded as a type 01 block; with RSA_NO_PADDING input is the whole block,
// modulusBytes long and below n. The signature is modulusBytes long.
bool OraclePrivate(const OracleKey& key, int padding, const Bytes& input, Bytes* signature,
                   std::string* error);

// The raw public operation input^e mod n, modulusBytes long. input is at most
// modulusBytes long and below n.
bool OraclePublicRaw(const OracleKey& key, const Bytes& input, Bytes* output,
                     std::string* error);

Bytes OracleRandomBytes(size_t length);

// MD5 cases: random data of every length 0 to 300 and of 1 MiB, a million
// 'a', and a fill long enough that the bit count passes 2^32.
bool GenerateMd5Vectors(CryptoVectors* vectors, std::string* error);

// RSA cases for keys of 512, 520, 1016, 1017, 1023 and 1024 bits, each with
// the exponents 3, 65537 and a random full-width one.
bool GenerateRsaVectors(CryptoVectors* vectors, std::string* error);

#endif  // ZELVAR_TESTS_ORACLE_CRYPTO_ORACLE_H
