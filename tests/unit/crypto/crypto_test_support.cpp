#include "tests/unit/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "crypto/big_number.h"
#include "crypto/md5.h"

namespace {

uint32_t ModulusBytes(const RsaPublicKey& key) {
    return (static_cast<uint32_t>(key.bits) + 7) / 8;
}

std::string DigestHex(const uint8_t digest[16]) {
    return HexFromBytes(digest, 16);
}

}  // namespace

RecoverResult Recover(const RsaPublicKey& key, const Bytes& input) {
    uint32_t modulusBytes = std::min<uint32_t>(ModulusBytes(key), kRsaMaxModulusBytes);
    // Keys too short for any valid block still get a buffer to point at.
    RecoverResult result{-1, kUntouchedLength,
                         Bytes(modulusBytes > 11 ? modulusBytes - 11 : 1, kUntouched)};
    auto inputCopy = std::make_unique<uint8_t[]>(input.size());
    std::copy(input.begin(), input.end(), inputCopy.get());
    result.status = RsaPublicRecover(result.output.data(), &result.outputLength, inputCopy.get(),
                                     static_cast<uint32_t>(input.size()), &key);
    return result;
}

Bytes RawPublicPower(const RsaPublicKey& key, const Bytes& input, uint32_t outputLength) {
    uint32_t m[kBigDigits];
    uint32_t n[kBigDigits];
    uint32_t e[kBigDigits];
    uint32_t c[kBigDigits];
    BigDecode(m, kBigDigits, input.data(), static_cast<uint32_t>(input.size()));
    BigDecode(n, kBigDigits, key.modulus, sizeof key.modulus);
    BigDecode(e, kBigDigits, key.exponent, sizeof key.exponent);
    uint32_t length = BigSignificantLength(n, kBigDigits);
    BigModPower(c, m, e, kBigDigits, n, length);
    Bytes output(outputLength);
    BigEncode(output.data(), outputLength, c, length);
    return output;
}

std::string StatusName(int status) {
    const char* name = status == kRsaOk         ? "kRsaOk"
                       : status == kRsaBadData   ? "kRsaBadData"
                       : status == kRsaBadLength ? "kRsaBadLength"
                                                 : "not a status";
    char text[48];
    std::snprintf(text, sizeof text, "%s (0x%04x)", name, static_cast<unsigned>(status));
    return text;
}

std::string Md5Hex(const Bytes& data) {
    uint8_t digest[16];
    Md5Digest(data.data(), static_cast<uint32_t>(data.size()), digest);
    return DigestHex(digest);
}

std::string Md5HexInPieces(const Bytes& data, size_t piece) {
    Md5Context context;
    Md5Start(&context);
    for (size_t offset = 0; offset < data.size(); offset += piece) {
        size_t now = std::min(piece, data.size() - offset);
        Md5Update(&context, data.data() + offset, static_cast<uint32_t>(now));
    }
    uint8_t digest[16];
    Md5Finish(&context, digest);
    return DigestHex(digest);
}

void CheckMd5Vectors(const CryptoVectors& vectors) {
    for (const Md5Vector& vector : vectors.md5) {
        SCOPED_TRACE("md5 case " + vector.name);
        std::string expected = DigestHex(vector.digest.data());
        EXPECT_EQ(expected, Md5Hex(vector.data));
        if (vector.data.size() <= 300) {
            for (size_t split = 0; split <= vector.data.size(); ++split) {
                Md5Context context;
                Md5Start(&context);
                Md5Update(&context, vector.data.data(), static_cast<uint32_t>(split));
                Md5Update(&context, vector.data.data() + split,
                          static_cast<uint32_t>(vector.data.size() - split));
                uint8_t digest[16];
                Md5Finish(&context, digest);
                if (DigestHex(digest) != expected) {
                    ADD_FAILURE() << "split at " << split << ": expected " << expected
                                  << ", got " << DigestHex(digest);
                    break;
                }
            }
        } else {
            for (size_t piece : {1, 63, 64, 65, 4097}) {
                EXPECT_EQ(expected, Md5HexInPieces(vector.data, piece)) << "pieces of " << piece;
            }
        }
    }

    for (const Md5FillVector& fill : vectors.md5Fill) {
        SCOPED_TRACE("md5fill case " + fill.name);
        // Fed in pieces so that no buffer of the whole length is needed.
        Bytes chunk(1 << 20, fill.byte);
        Md5Context context;
        Md5Start(&context);
        for (uint32_t left = fill.length; left > 0;) {
            uint32_t now = std::min<uint32_t>(left, static_cast<uint32_t>(chunk.size()));
            Md5Update(&context, chunk.data(), now);
            left -= now;
        }
        uint8_t digest[16];
        Md5Finish(&context, digest);
        EXPECT_EQ(DigestHex(fill.digest.data()), DigestHex(digest));
    }
}

void CheckRsaVectors(const CryptoVectors& vectors) {
    for (const RsaRecoverVector& vector : vectors.recover) {
        SCOPED_TRACE("recover case " + vector.name + ", input " + HexFromBytes(vector.input));
        const RsaPublicKey* key = FindVectorKey(vectors, vector.keyId);
        ASSERT_NE(nullptr, key);
        RecoverResult result = Recover(*key, vector.input);
        EXPECT_EQ(StatusName(vector.status), StatusName(result.status));
        size_t written = 0;
        if (result.status == kRsaOk) {
            written = std::min<size_t>(result.outputLength, result.output.size());
            EXPECT_EQ(vector.payload.size(), result.outputLength);
            EXPECT_EQ(HexFromBytes(vector.payload), HexFromBytes(result.output.data(), written));
        }
        if (vector.status == kRsaBadLength) {
            EXPECT_EQ(kUntouchedLength, result.outputLength) << "length written on bad length";
        }
        // Only a success copies anything out, and only the payload.
        EXPECT_TRUE(std::all_of(result.output.begin() + written, result.output.end(),
                                [](uint8_t b) { return b == kUntouched; }))
            << "output area written past the payload";
    }

    for (const RsaPowerVector& vector : vectors.power) {
        SCOPED_TRACE("power case " + vector.name + ", input " + HexFromBytes(vector.input));
        const RsaPublicKey* key = FindVectorKey(vectors, vector.keyId);
        ASSERT_NE(nullptr, key);
        ASSERT_LE(vector.input.size(), sizeof key->modulus);
        ASSERT_LE(vector.output.size(), sizeof key->modulus);
        EXPECT_EQ(HexFromBytes(vector.output),
                  HexFromBytes(RawPublicPower(*key, vector.input,
                                              static_cast<uint32_t>(vector.output.size()))));
    }
}
