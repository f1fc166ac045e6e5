// RsaPublicRecover on arbitrary keys and inputs, against the same block rules applied to
// OpenSSL's raw public operation.
//
// Input: the exponent's length E (1 byte, modulo 129), the key record's bits (2 bytes,
// little-endian) and modulus (128 bytes), the exponent's last E bytes, then the signature;
// what the input lacks is zero. Any key can be written so, and most mutations keep the
// seeds' short exponents, which keeps the runs fast.
#include "crypto/rsa.h"
#include "fuzz/fuzz_support.h"

#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzzing::Fail;
using fuzzing::Hex;

constexpr uint32_t kUnsetLength = 0xC0FFEE11u;
constexpr uint8_t kUnsetByte = 0xA7;
constexpr uint32_t kPaddingBlockMinimum = 11;  // 00 01, eight FF, the 00 separator

struct Bn {
    BIGNUM* value = BN_new();
    ~Bn() { BN_free(value); }
};

struct Answer {
    int status;
    std::vector<uint8_t> payload;  // when status is kRsaOk
};

Answer Reference(const uint8_t* input, uint32_t inputLength, const RsaPublicKey& key) {
    // Our buffers hold 1024-bit numbers; larger keys are refused before anything is read.
    if (key.bits > kRsaMaxModulusBits) return {kRsaBadData, {}};
    const uint32_t k = (key.bits + 7u) / 8u;
    if (inputLength > k) return {kRsaBadLength, {}};

    Bn m, n, e, c;
    BN_CTX* context = BN_CTX_new();
    if (context == nullptr || BN_bin2bn(input, static_cast<int>(inputLength), m.value) == nullptr ||
        BN_bin2bn(key.modulus, sizeof key.modulus, n.value) == nullptr ||
        BN_bin2bn(key.exponent, sizeof key.exponent, e.value) == nullptr) {
        Fail("OpenSSL could not decode the numbers");
    }
    if (BN_is_zero(n.value) || BN_cmp(m.value, n.value) >= 0) {
        BN_CTX_free(context);
        return {kRsaBadData, {}};
    }
    if (BN_mod_exp(c.value, m.value, e.value, n.value, context) != 1) Fail("BN_mod_exp failed");
    BN_CTX_free(context);

    // The block is k bytes long. Where bits understates the modulus, c can be longer: only its
    // low k bytes are in the block (the library's encoding drops the rest).
    if (BN_num_bytes(c.value) > static_cast<int>(k) && BN_mask_bits(c.value, static_cast<int>(8 * k)) != 1) {
        Fail("BN_mask_bits failed");
    }
    std::vector<uint8_t> block(k);
    if (BN_bn2binpad(c.value, block.data(), static_cast<int>(k)) != static_cast<int>(k)) {
        Fail("BN_bn2binpad failed");
    }

    // PKCS #1 v1.5 type 01: 00 01, at least eight FF, 00, the payload.
    if (k < kPaddingBlockMinimum || block[0] != 0x00 || block[1] != 0x01) return {kRsaBadData, {}};
    uint32_t separator = 2;
    while (separator < k && block[separator] == 0xFF) ++separator;
    if (separator == k || block[separator] != 0x00 || separator - 2 < 8) return {kRsaBadData, {}};
    return {kRsaOk, std::vector<uint8_t>(block.begin() + separator + 1, block.end())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto take = [&](void* to, size_t count) {
        const size_t available = at < size ? size - at : 0;
        const size_t taken = count < available ? count : available;
        if (taken != 0) std::memcpy(to, data + at, taken);
        at += taken;
    };
    uint8_t exponentLength = 0;
    take(&exponentLength, 1);
    exponentLength %= sizeof(RsaPublicKey::exponent) + 1;
    uint8_t bits[2] = {};
    take(bits, sizeof bits);
    RsaPublicKey key = {};
    key.bits = static_cast<uint16_t>(bits[0] | bits[1] << 8);
    take(key.modulus, sizeof key.modulus);
    take(key.exponent + sizeof key.exponent - exponentLength, exponentLength);
    const uint32_t inputLength = static_cast<uint32_t>(size - at);
    // Exactly as long as the input, so ASan sees any read past it.
    std::unique_ptr<uint8_t[]> input(new uint8_t[inputLength]);
    take(input.get(), inputLength);

    // Exactly the area the routine may write, the modulus length minus 11 bytes.
    const uint32_t k = (key.bits + 7u) / 8u;
    const uint32_t outputSize = k > kPaddingBlockMinimum ? k - kPaddingBlockMinimum : 0;
    std::unique_ptr<uint8_t[]> output(new uint8_t[outputSize]);
    std::memset(output.get(), kUnsetByte, outputSize);
    uint32_t outputLength = kUnsetLength;

    const int status = RsaPublicRecover(output.get(), &outputLength, input.get(), inputLength, &key);
    const Answer expected = Reference(input.get(), inputLength, key);

    const std::string context = "bits " + std::to_string(key.bits) + ", input " + Hex(input.get(), inputLength) +
                                ", modulus " + Hex(key.modulus, sizeof key.modulus) + ", exponent " +
                                Hex(key.exponent, sizeof key.exponent);
    if (status != expected.status) {
        Fail("RsaPublicRecover returned 0x%04x, the reference 0x%04x; %s", static_cast<unsigned>(status),
             static_cast<unsigned>(expected.status), context.c_str());
    }
    if (status == kRsaOk) {
        if (outputLength != expected.payload.size() ||
            (outputLength != 0 && std::memcmp(output.get(), expected.payload.data(), outputLength) != 0)) {
            Fail("recovered %u bytes %s, the reference %zu bytes %s; %s", static_cast<unsigned>(outputLength),
                 Hex(output.get(), outputLength <= outputSize ? outputLength : outputSize).c_str(),
                 expected.payload.size(), Hex(expected.payload.data(), expected.payload.size()).c_str(),
                 context.c_str());
        }
        return 0;
    }
    // Only a successful recovery copies a payload out.
    for (uint32_t i = 0; i < outputSize; ++i) {
        if (output[i] != kUnsetByte) {
            Fail("status 0x%04x, yet output byte %u was written; %s", static_cast<unsigned>(status),
                 static_cast<unsigned>(i), context.c_str());
        }
    }
    const bool refusedBeforeDecoding = status == kRsaBadLength || key.bits > kRsaMaxModulusBits;
    if (refusedBeforeDecoding && outputLength != kUnsetLength) {
        Fail("status 0x%04x before decoding, yet the output length became %u; %s", static_cast<unsigned>(status),
             static_cast<unsigned>(outputLength), context.c_str());
    }
    return 0;
}
