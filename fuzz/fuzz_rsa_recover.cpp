// RsaPublicRecover on arbitrary keys and inputs, against OpenSSL's raw public operation and
// the block rules stated here on their own.
//
// Input, in one of two forms; what the input lacks is zero:
// - the exponent's length E (1 byte, modulo 129), the key record's bits (2 bytes,
//   little-endian) and modulus (128 bytes), the exponent's last E bytes, then the signature.
//   Any key can be written so, and most mutations keep the seeds' short exponents, which keeps
//   the runs fast;
// - kIdentityForm (1 byte), the bits (2 bytes), then the signature: the key is the largest
//   modulus of that many bits with exponent 1, so the signature is the block itself and every
//   block rule is one mutation away.
#include "crypto/rsa.h"
#include "fuzz/fuzz_support.h"

#include <openssl/bn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzzing::Fail;
using fuzzing::Hex;

constexpr uint8_t kIdentityForm = 0xFF;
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

// PKCS #1 v1.5 type 01: 00 01, then eight or more FF, then the first 00, then the payload.
bool TypeOnePayload(const std::vector<uint8_t>& block, std::vector<uint8_t>* payload) {
    if (block.size() < 2 || block[0] != 0x00 || block[1] != 0x01) return false;
    const auto padding = block.begin() + 2;
    const auto separator = std::find(padding, block.end(), 0x00);
    if (separator == block.end() || separator - padding < 8) return false;
    if (!std::all_of(padding, separator, [](uint8_t byte) { return byte == 0xFF; })) return false;
    payload->assign(separator + 1, block.end());
    return true;
}

Answer Reference(const uint8_t* input, uint32_t inputLength, const RsaPublicKey& key) {
    const uint32_t k = (key.bits + 7u) / 8u;
    if (inputLength > k) return {kRsaBadLength, {}};
    // Our buffers hold 1024-bit numbers; larger keys are refused before anything is read.
    if (key.bits > kRsaMaxModulusBits) return {kRsaBadData, {}};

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

    Answer answer = {kRsaBadData, {}};
    if (TypeOnePayload(block, &answer.payload)) answer.status = kRsaOk;
    return answer;
}

// The key of the identity form: 2^bits - 1 (all 128 bytes set above 1024 bits), exponent 1.
RsaPublicKey IdentityKey(uint16_t bits) {
    RsaPublicKey key = {};
    key.bits = bits;
    const uint32_t fullBytes = bits / 8u < sizeof key.modulus ? bits / 8u : sizeof key.modulus;
    std::memset(key.modulus + sizeof key.modulus - fullBytes, 0xFF, fullBytes);
    if (fullBytes < sizeof key.modulus && bits % 8u != 0) {
        key.modulus[sizeof key.modulus - fullBytes - 1] = static_cast<uint8_t>(0xFF >> (8 - bits % 8u));
    }
    key.exponent[sizeof key.exponent - 1] = 1;
    return key;
}

// RsaPublicRecover on input with key, judged against the reference; returns the reference's
// answer.
Answer Check(const std::vector<uint8_t>& bytes, const RsaPublicKey& key) {
    const uint32_t inputLength = static_cast<uint32_t>(bytes.size());
    // Exactly as long as the input, so ASan sees any read past it.
    std::unique_ptr<uint8_t[]> input(new uint8_t[inputLength]);
    if (inputLength != 0) std::memcpy(input.get(), bytes.data(), inputLength);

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
        return expected;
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
    return expected;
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
    uint8_t form = 0;
    take(&form, 1);
    uint8_t bits[2] = {};
    take(bits, sizeof bits);
    const uint16_t keyBits = static_cast<uint16_t>(bits[0] | bits[1] << 8);
    RsaPublicKey key = IdentityKey(keyBits);
    if (form != kIdentityForm) {
        const uint8_t exponentLength = form % (sizeof key.exponent + 1);
        key = RsaPublicKey{};
        key.bits = keyBits;
        take(key.modulus, sizeof key.modulus);
        take(key.exponent + sizeof key.exponent - exponentLength, exponentLength);
    }
    const uint32_t inputLength = static_cast<uint32_t>(size - at);
    std::vector<uint8_t> input(inputLength);
    take(input.data(), inputLength);

    const Answer expected = Check(input, key);
    // A valid block of the identity form is also tried with each of its bytes changed: a
    // rule broken at one position only is then found at the first valid block, not only when
    // a mutation happens to change that byte.
    if (form == kIdentityForm && expected.status == kRsaOk) {
        for (uint32_t i = 0; i < inputLength; ++i) {
            for (uint8_t flip : {0x01, 0xFF}) {
                std::vector<uint8_t> changed = input;
                changed[i] ^= flip;
                Check(changed, key);
            }
        }
    }
    return 0;
}
