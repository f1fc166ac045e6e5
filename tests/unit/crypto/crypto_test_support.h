#ifndef ZELVAR_TESTS_UNIT_CRYPTO_CRYPTO_TEST_SUPPORT_H
#define ZELVAR_TESTS_UNIT_CRYPTO_CRYPTO_TEST_SUPPORT_H

#include <string>

#include "crypto/rsa.h"
#include "tests/oracle/vector_file.h"

// Name of the environment variable that points the tests at a vector file
// written by crypto_oracle_vectors.
constexpr const char* kVectorFileVariable = "ZELVAR_CRYPTO_VECTORS";

// Everything RsaPublicRecover left behind. Input and output live in
// exactly-sized heap buffers so that AddressSanitizer sees any access past
// them; the output area is the documented minimum, the modulus length minus
// 11 bytes, prefilled with kUntouched, and the length starts as
// kUntouchedLength.
struct RecoverResult {
    int status;
    uint32_t outputLength;
    Bytes output;
};
constexpr uint8_t kUntouched = 0xCC;
constexpr uint32_t kUntouchedLength = 0xA5A5A5A5;
RecoverResult Recover(const RsaPublicKey& key, const Bytes& input);

// input^e mod n through the big-number routines, in outputLength bytes.
Bytes RawPublicPower(const RsaPublicKey& key, const Bytes& input, uint32_t outputLength);

// A status of RsaPublicRecover by its name in crypto/rsa.h, and its value.
std::string StatusName(int status);

std::string Md5Hex(const Bytes& data);
// Through the three phases, in pieces of piece bytes (the last may be shorter).
std::string Md5HexInPieces(const Bytes& data, size_t piece);

// Every check below names the failing case.
void CheckMd5Vectors(const CryptoVectors& vectors);
void CheckRsaVectors(const CryptoVectors& vectors);

#endif  // ZELVAR_TESTS_UNIT_CRYPTO_CRYPTO_TEST_SUPPORT_H
