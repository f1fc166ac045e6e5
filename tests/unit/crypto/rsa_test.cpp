#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/rsa.h"
#include "tests/unit/crypto/crypto_test_support.h"

// Keys with exponent 1 make c = m, so a block built by hand reaches the block
// checks unchanged and each rule can be tested without an oracle.

namespace {

RsaPublicKey MakeKey(uint16_t bits, const Bytes& modulus, const Bytes& exponent) {
    RsaPublicKey key;
    std::memset(&key, 0, sizeof key);
    key.bits = bits;
    std::copy(modulus.begin(), modulus.end(), key.modulus + sizeof key.modulus - modulus.size());
    std::copy(exponent.begin(), exponent.end(),
              key.exponent + sizeof key.exponent - exponent.size());
    return key;
}

// 2^bits - 1, the largest modulus of that many bits, with exponent 1.
RsaPublicKey IdentityKey(uint16_t bits) {
    Bytes modulus((bits + 7) / 8, 0xFF);
    if (bits % 8 != 0) {
        modulus[0] = static_cast<uint8_t>(0xFF >> (8 - bits % 8));
    }
    return MakeKey(bits, modulus, {0x01});
}

uint32_t ModulusBytes(const RsaPublicKey& key) {
    return (key.bits + 7u) / 8u;
}

Bytes Pattern(uint32_t length, uint8_t seed) {
    Bytes bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + 37 * i);
    }
    return bytes;
}

void ExpectRecover(const RsaPublicKey& key, const Bytes& input, int status,
                   const Bytes& payload) {
    RecoverResult result = Recover(key, input);
    ASSERT_EQ(StatusName(status), StatusName(result.status));
    if (status == kRsaOk) {
        ASSERT_EQ(payload.size(), result.outputLength);
        EXPECT_EQ(HexFromBytes(payload), HexFromBytes(result.output.data(), payload.size()));
    }
    size_t written = status == kRsaOk ? payload.size() : 0;
    EXPECT_TRUE(std::all_of(result.output.begin() + written, result.output.end(),
                            [](uint8_t b) { return b == kUntouched; }))
        << "output area written past the payload";
}

struct BlockRow {
    const char* name;
    // Builds a block of k bytes and the payload it should give.
    Bytes (*build)(uint32_t k, Bytes* payload);
    int status;
};

const BlockRow kBlockRows[] = {
    {"16-byte payload after k - 19 bytes of 0xFF",
     [](uint32_t k, Bytes* payload) {
         *payload = Pattern(16, 1);
         return PaddedBlock(0x01, k - 19, *payload);
     },
     kRsaOk},
    {"exactly 8 bytes of 0xFF: the longest payload",
     [](uint32_t k, Bytes* payload) {
         *payload = Pattern(k - 11, 2);
         return PaddedBlock(0x01, 8, *payload);
     },
     kRsaOk},
    {"separator is the last byte: empty payload",
     [](uint32_t k, Bytes* payload) {
         payload->clear();
         return PaddedBlock(0x01, k - 3, {});
     },
     kRsaOk},
    {"payload holding 0x00 and 0xFF bytes: the first 0x00 separates",
     [](uint32_t k, Bytes* payload) {
         *payload = Pattern(k - 11, 3);
         (*payload)[0] = 0x00;
         (*payload)[1] = 0xFF;
         (*payload)[k - 12] = 0x00;
         return PaddedBlock(0x01, 8, *payload);
     },
     kRsaOk},
    {"byte 1 is 0x02",
     [](uint32_t k, Bytes*) { return PaddedBlock(0x02, k - 19, Pattern(16, 4)); }, kRsaBadData},
    {"byte 1 is 0x00",
     [](uint32_t k, Bytes*) { return PaddedBlock(0x00, k - 19, Pattern(16, 5)); }, kRsaBadData},
    {"only 7 bytes of 0xFF",
     [](uint32_t k, Bytes*) { return PaddedBlock(0x01, 7, Pattern(k - 10, 6)); }, kRsaBadData},
    {"no separator",
     [](uint32_t k, Bytes*) {
         Bytes block(k, 0xFF);
         block[0] = 0x00;
         block[1] = 0x01;
         return block;
     },
     kRsaBadData},
    {"separator at index 2",
     [](uint32_t k, Bytes*) { return PaddedBlock(0x01, 0, Pattern(k - 3, 7)); }, kRsaBadData},
    {"0xFE inside the padding",
     [](uint32_t k, Bytes*) {
         Bytes block = PaddedBlock(0x01, k - 19, Pattern(16, 8));
         block[6] = 0xFE;
         return block;
     },
     kRsaBadData},
    {"0x01 just before the separator",
     [](uint32_t k, Bytes*) {
         Bytes block = PaddedBlock(0x01, k - 19, Pattern(16, 9));
         block[k - 18] = 0x01;
         return block;
     },
     kRsaBadData},
    {"byte 0 is not zero",
     [](uint32_t k, Bytes*) {
         Bytes block = PaddedBlock(0x01, k - 19, Pattern(16, 10));
         block[0] = 0x01;
         return block;
     },
     kRsaBadData},
};

TEST(RsaBlockChecks, EveryRuleOnKeysOf1024To1016Bits) {
    // 1024 and 1017 bits give 128-byte blocks, 1016 bits a 127-byte one.
    for (uint16_t bits : {1024, 1017, 1016}) {
        RsaPublicKey key = IdentityKey(bits);
        uint32_t k = ModulusBytes(key);
        for (const BlockRow& row : kBlockRows) {
            SCOPED_TRACE(std::to_string(bits) + "-bit key, " + row.name);
            Bytes payload;
            Bytes block = row.build(k, &payload);
            ASSERT_EQ(k, block.size());
            ExpectRecover(key, block, row.status, payload);

            // A shorter input is the same number with its leading zeros.
            Bytes shorter(std::find_if(block.begin(), block.end(), [](uint8_t b) { return b != 0; }),
                          block.end());
            if (shorter.size() != block.size()) {
                SCOPED_TRACE("leading zero bytes left out");
                ExpectRecover(key, shorter, row.status, payload);
            }
        }
    }
}

TEST(RsaBlockChecks, AWrongPaddingByteAtAnyIndexIsRefused) {
    // From the first padding byte to the last one before the separator; 0x00
    // would be an early separator, so only bytes that are neither 0xFF nor 0x00.
    for (uint16_t bits : {1024, 1017, 1016}) {
        RsaPublicKey key = IdentityKey(bits);
        uint32_t k = ModulusBytes(key);
        const Bytes valid = PaddedBlock(0x01, k - 19, Pattern(16, 12));
        ExpectRecover(key, valid, kRsaOk, Pattern(16, 12));
        for (uint32_t index = 2; index < k - 17; ++index) {
            for (uint8_t wrong : {0xFE, 0x7F, 0x01}) {
                SCOPED_TRACE(std::to_string(bits) + "-bit key, padding byte " + std::to_string(index) +
                             " set to " + std::to_string(wrong));
                Bytes block = valid;
                block[index] = wrong;
                ExpectRecover(key, block, kRsaBadData, {});
            }
        }
    }
}

TEST(RsaBlockChecks, KeysTooShortForMostBlocks) {
    struct Row {
        uint16_t bits;
        const char* block;
        int status;
        const char* payload;
    };
    const Row rows[] = {
        {96, "0001ffffffffffffffff00ab", kRsaOk, "ab"},
        {96, "0001ffffffffffffffffff00", kRsaOk, ""},
        {88, "0001ffffffffffffffff00", kRsaOk, ""},      // the shortest valid block
        {80, "0001ffffffffffffff00", kRsaBadData, ""},   // room for only 7 bytes of 0xFF
        {24, "000100", kRsaBadData, ""},
        {16, "0001", kRsaBadData, ""},                   // no room for a separator
        {8, "01", kRsaBadData, ""},
        {0, "", kRsaBadData, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.bits) + "-bit key, block " + row.block);
        Bytes block;
        Bytes payload;
        ASSERT_TRUE(BytesFromHex(row.block, &block));
        ASSERT_TRUE(BytesFromHex(row.payload, &payload));
        ExpectRecover(IdentityKey(row.bits), block, row.status, payload);
    }
}

TEST(RsaInputChecks, LengthValueAndKeyRules) {
    const Bytes payload = Pattern(16, 11);
    const Bytes block128 = PaddedBlock(0x01, 109, payload);
    const Bytes block127 = PaddedBlock(0x01, 108, payload);
    auto prefixed = [](uint8_t first, const Bytes& rest) {
        Bytes bytes(1 + rest.size(), first);
        std::copy(rest.begin(), rest.end(), bytes.begin() + 1);
        return bytes;
    };

    // n + block: reduced mod n it is the valid block, so only the m < n
    // test refuses it.
    RsaPublicKey key1017 = IdentityKey(1017);
    Bytes modulusPlusBlock(128);
    {
        unsigned carry = 0;
        for (size_t i = 128; i-- > 0;) {
            unsigned sum = key1017.modulus[i] + block128[i] + carry;
            modulusPlusBlock[i] = static_cast<uint8_t>(sum);
            carry = sum >> 8;
        }
        ASSERT_EQ(0u, carry);
    }

    // bits says 1000 (125-byte blocks) of a modulus of 992 bits: the input
    // has a significant digit above all of n's.
    RsaPublicKey overstated = MakeKey(1000, Bytes(124, 0xFF), {0x01});
    Bytes block125 = PaddedBlock(0x01, 106, payload);
    Bytes aboveModulus = prefixed(0x01, Bytes(block125.begin() + 1, block125.end()));

    struct Row {
        const char* name;
        RsaPublicKey key;
        Bytes input;
        int status;
    };
    const Row rows[] = {
        {"valid block", IdentityKey(1024), block128, kRsaOk},
        {"input one byte longer than the modulus", IdentityKey(1024), prefixed(0, block128),
         kRsaBadLength},
        {"1016 bits allow 127 bytes, not 128", IdentityKey(1016), prefixed(0, block127),
         kRsaBadLength},
        {"1017 bits allow 128 bytes", IdentityKey(1017), block128, kRsaOk},
        {"empty input", IdentityKey(1024), {}, kRsaBadData},
        {"input equal to the modulus", IdentityKey(1024), Bytes(128, 0xFF), kRsaBadData},
        {"input is the modulus plus a valid block", key1017, modulusPlusBlock, kRsaBadData},
        {"all-zero modulus", MakeKey(1024, {}, {0x01}), block128, kRsaBadData},
        {"exponent zero gives c = 1", MakeKey(1024, Bytes(128, 0xFF), {}), block128, kRsaBadData},
        {"bits overstate the modulus", overstated, aboveModulus, kRsaBadData},
        {"bits above the supported 1024", MakeKey(1025, Bytes(128, 0xFF), {0x01}),
         prefixed(0, block128), kRsaBadData},
        {"bits at their largest", MakeKey(0xFFFF, Bytes(128, 0xFF), {0x01}), Bytes(300, 0x00),
         kRsaBadData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectRecover(row.key, row.input, row.status, payload);
    }
}

// Callers outside this code know the statuses by their values, not by these names.
TEST(RsaStatuses, AreZeroAnd0x0401And0x0406) {
    const Bytes block = PaddedBlock(0x01, 109, Pattern(16, 12));
    Bytes longer(129, 0);
    std::copy(block.begin(), block.end(), longer.begin() + 1);
    EXPECT_EQ(0, Recover(IdentityKey(1024), block).status);
    EXPECT_EQ(0x0401, Recover(IdentityKey(1024), Bytes(128, 0xFF)).status);
    EXPECT_EQ(0x0406, Recover(IdentityKey(1024), longer).status);
}

TEST(RsaInputChecks, RefusedBeforeAnyWorkLeavesTheOutputLengthAlone) {
    // Too long for the key, or a key larger than the buffers.
    struct Row {
        const char* name;
        RsaPublicKey key;
        uint32_t inputLength;
        int status;
    };
    const Row rows[] = {
        {"129 bytes for a 1024-bit key", IdentityKey(1024), 129, kRsaBadLength},
        {"128 bytes for a 1016-bit key", IdentityKey(1016), 128, kRsaBadLength},
        {"1 byte for a 0-bit key", IdentityKey(0), 1, kRsaBadLength},
        {"129 bytes for a 1025-bit key", MakeKey(1025, Bytes(128, 0xFF), {0x01}), 129,
         kRsaBadData},
        // The length is tested first, whatever the key's size.
        {"130 bytes for a 1025-bit key", MakeKey(1025, Bytes(128, 0xFF), {0x01}), 130,
         kRsaBadLength},
        {"8193 bytes for a 65535-bit key", MakeKey(0xFFFF, Bytes(128, 0xFF), {0x01}), 8193,
         kRsaBadLength},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecoverResult result = Recover(row.key, Bytes(row.inputLength, 0x00));
        EXPECT_EQ(StatusName(row.status), StatusName(result.status));
        EXPECT_EQ(kUntouchedLength, result.outputLength);
        EXPECT_TRUE(std::all_of(result.output.begin(), result.output.end(),
                                [](uint8_t b) { return b == kUntouched; }));
    }
}

}  // namespace
