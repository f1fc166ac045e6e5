#include "crypto/md5.h"

namespace {

void WipeBytes(void* data, uint32_t length) {
    // Volatile stores: the buffers wiped here are dead afterwards, and plain
    // stores to them could be dropped.
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = 0;
    }
}

void WipeWords(uint32_t* words, uint32_t count) {
    volatile uint32_t* target = words;
    for (uint32_t i = 0; i < count; ++i) {
        target[i] = 0;
    }
}

inline uint32_t RotateLeft(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

// Auxiliary functions of RFC 1321, section 3.4, F in the form that needs one
// operation fewer; G is folded into its own step below.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y ^ z); }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// b is the value the previous step made, so each step first adds what does
// not depend on it.
#define ZELVAR_MD5_STEP(f, a, b, c, d, x, s, t) \
    (a) += (x) + (t);                           \
    (a) += f((b), (c), (d));                    \
    (a) = RotateLeft((a), (s)) + (b)

// G(b, c, d) = (b & d) | (c & ~d): the halves share no bits, so they can be
// added one at a time, the half without b first.
#define ZELVAR_MD5_STEP_G(a, b, c, d, x, s, t) \
    (a) += (x) + (t) + ((c) & ~(d));           \
    (a) += (b) & (d);                          \
    (a) = RotateLeft((a), (s)) + (b)

void LoadWords(uint32_t x[16], const uint8_t* block) {
    for (uint32_t i = 0; i < 16; ++i) {
        const uint8_t* p = block + 4 * i;  // NOLINT(bugprone-implicit-widening-of-multiplication-result): i < 16
        x[i] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
}

// The 64 steps of one block on the running values a to d.
inline void Steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16]) {
    ZELVAR_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    ZELVAR_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    ZELVAR_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    ZELVAR_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    ZELVAR_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    ZELVAR_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    ZELVAR_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    ZELVAR_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    ZELVAR_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    ZELVAR_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    ZELVAR_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    ZELVAR_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    ZELVAR_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    ZELVAR_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    ZELVAR_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    ZELVAR_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    ZELVAR_MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562);
    ZELVAR_MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340);
    ZELVAR_MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51);
    ZELVAR_MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    ZELVAR_MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d);
    ZELVAR_MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453);
    ZELVAR_MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681);
    ZELVAR_MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    ZELVAR_MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6);
    ZELVAR_MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6);
    ZELVAR_MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87);
    ZELVAR_MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed);
    ZELVAR_MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905);
    ZELVAR_MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
    ZELVAR_MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9);
    ZELVAR_MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    ZELVAR_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    ZELVAR_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    ZELVAR_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    ZELVAR_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    ZELVAR_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    ZELVAR_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    ZELVAR_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    ZELVAR_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    ZELVAR_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    ZELVAR_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    ZELVAR_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    ZELVAR_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    ZELVAR_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    ZELVAR_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    ZELVAR_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    ZELVAR_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    ZELVAR_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    ZELVAR_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    ZELVAR_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    ZELVAR_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    ZELVAR_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    ZELVAR_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    ZELVAR_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    ZELVAR_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    ZELVAR_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    ZELVAR_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    ZELVAR_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    ZELVAR_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    ZELVAR_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    ZELVAR_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    ZELVAR_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    ZELVAR_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);
}

// Runs the compression function over count whole blocks (count > 0). The
// state stays in locals from one block to the next: storing and reloading it
// would put a round trip through memory on the chain of dependent steps.
void TransformBlocks(uint32_t state[4], const uint8_t* blocks, uint32_t count) {
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    uint32_t x[16];
    do {
        LoadWords(x, blocks);
        const uint32_t a0 = a;
        const uint32_t b0 = b;
        const uint32_t c0 = c;
        const uint32_t d0 = d;
        Steps(a, b, c, d, x);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        // The words are message data, which the caller may not want left on
        // the stack.
        WipeWords(x, 16);
        blocks += 64;
    } while (--count != 0);
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef ZELVAR_MD5_STEP
#undef ZELVAR_MD5_STEP_G

void EncodeWord(uint8_t* out, uint32_t word) {
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
    out[2] = static_cast<uint8_t>(word >> 16);
    out[3] = static_cast<uint8_t>(word >> 24);
}

}  // namespace

void Md5Start(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = 0;
    context->count[1] = 0;
}

void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length) {
    uint32_t used = (context->count[0] >> 3) & 63;

    // length * 8 is a 35-bit value: its low 32 bits, with their carry, and
    // the top 3 bits go to the two words separately.
    uint32_t lowBits = length << 3;
    context->count[0] += lowBits;
    if (context->count[0] < lowBits) {
        ++context->count[1];
    }
    context->count[1] += length >> 29;

    uint32_t offset = 0;
    if (used != 0) {
        uint32_t room = 64 - used;
        if (length < room) {
            for (uint32_t i = 0; i < length; ++i) {
                context->buffer[used + i] = data[i];
            }
            return;
        }
        for (uint32_t i = 0; i < room; ++i) {
            context->buffer[used + i] = data[i];
        }
        TransformBlocks(context->state, context->buffer, 1);
        offset = room;
    }
    // Whole blocks straight from the caller's data.
    const uint32_t blocks = (length - offset) / 64;
    if (blocks != 0) {
        TransformBlocks(context->state, data + offset, blocks);
        offset += 64 * blocks;
    }
    for (uint32_t i = 0; offset + i < length; ++i) {
        context->buffer[i] = data[offset + i];
    }
}

void Md5Finish(Md5Context* context, uint8_t digest[16]) {
    static const uint8_t kPadding[64] = {0x80};

    uint8_t bitCount[8];
    EncodeWord(bitCount, context->count[0]);
    EncodeWord(bitCount + 4, context->count[1]);

    uint32_t used = (context->count[0] >> 3) & 63;
    uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    Md5Update(context, kPadding, padLength);
    Md5Update(context, bitCount, 8);

    for (uint32_t i = 0; i < 4; ++i) {
        EncodeWord(digest + 4 * i, context->state[i]);  // NOLINT(bugprone-implicit-widening-of-multiplication-result): i < 4
    }
    WipeBytes(context, sizeof *context);
}

void Md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16]) {
    Md5Context context;
    Md5Start(&context);
    Md5Update(&context, data, length);
    Md5Finish(&context, digest);
}
