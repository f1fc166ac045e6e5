#ifndef ZELVAR_CRYPTO_MD5_H
#define ZELVAR_CRYPTO_MD5_H

#include <cstdint>

// MD5 message digest, exactly as RFC 1321 defines it.

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bits added so far, modulo 2^64, low word first
    uint8_t buffer[64];  // the partial block not yet processed
};

void Md5Start(Md5Context* context);

// data may be null when length is 0.
void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length);

// Writes the digest and overwrites the whole context with zeros; start it
// again before reusing it.
void Md5Finish(Md5Context* context, uint8_t digest[16]);

// The three steps above in one call.
void Md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16]);

#endif  // ZELVAR_CRYPTO_MD5_H
