#ifndef ZELVAR_CRYPTO_RSA_H
#define ZELVAR_CRYPTO_RSA_H

#include <cstdint>

// RSA public-key record, stored in the library as a constant.
#pragma pack(push, 1)
struct RsaPublicKey {
    uint16_t bits;          // little-endian on every supported target
    uint8_t modulus[128];   // big-endian, right-aligned
    uint8_t exponent[128];  // big-endian, right-aligned
};
#pragma pack(pop)
static_assert(sizeof(RsaPublicKey) == 258, "");

constexpr uint32_t kRsaMaxModulusBits = 1024;
constexpr uint32_t kRsaMaxModulusBytes = kRsaMaxModulusBits / 8;

// Statuses of RsaPublicRecover. Callers test only for kRsaOk.
constexpr int kRsaOk = 0;
constexpr int kRsaBadData = 0x0401;
constexpr int kRsaBadLength = 0x0406;

// Applies the public key to a signature and checks the result as a PKCS #1
// v1.5 block of type 01 (RFC 2313): 0x00 0x01, at least eight 0xFF bytes,
// 0x00, then the payload.
//
// The modulus length is (key->bits + 7) / 8 bytes, and input is read as a
// big-endian number of at most that many bytes (a shorter input has leading
// zero bytes). On kRsaOk the payload, at most the modulus length minus 11
// bytes, is in output and its length in *outputLength; 128 bytes of output
// are enough for every key. Statuses:
// - kRsaBadLength: input is longer than the modulus, whatever key->bits is;
//   nothing is written, and nothing of input is read.
// - kRsaBadData: key->bits is above kRsaMaxModulusBits (tested after the
//   length) and nothing is written or read, or the input is not below the
//   modulus, or the block is not a valid type 01 block; *outputLength means
//   nothing then.
int RsaPublicRecover(uint8_t* output, uint32_t* outputLength, const uint8_t* input,
                     uint32_t inputLength, const RsaPublicKey* key);

#endif  // ZELVAR_CRYPTO_RSA_H
