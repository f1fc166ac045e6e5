#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/md5.h"
#include "tests/unit/crypto/crypto_test_support.h"

namespace {

struct KnownAnswer {
    const char* message;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const KnownAnswer kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

Bytes BytesOf(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

std::string FinishHex(Md5Context* context) {
    uint8_t digest[16];
    Md5Finish(context, digest);
    return HexFromBytes(digest, 16);
}

TEST(Md5Rfc1321Suite, WholeMessageInOneCall) {
    for (const KnownAnswer& answer : kRfc1321Suite) {
        EXPECT_EQ(answer.digest, Md5Hex(BytesOf(answer.message)))
            << "message \"" << answer.message << "\"";
    }
}

TEST(Md5Rfc1321Suite, ByteByByte) {
    for (const KnownAnswer& answer : kRfc1321Suite) {
        EXPECT_EQ(answer.digest, Md5HexInPieces(BytesOf(answer.message), 1))
            << "message \"" << answer.message << "\"";
    }
}

TEST(Md5Rfc1321Suite, SplitAtEveryOffset) {
    for (const KnownAnswer& answer : kRfc1321Suite) {
        Bytes message = BytesOf(answer.message);
        for (size_t split = 0; split <= message.size(); ++split) {
            Md5Context context;
            Md5Start(&context);
            Md5Update(&context, message.data(), static_cast<uint32_t>(split));
            Md5Update(&context, message.data() + split,
                      static_cast<uint32_t>(message.size() - split));
            EXPECT_EQ(answer.digest, FinishHex(&context))
                << "message \"" << answer.message << "\" split at " << split;
        }
    }
}

TEST(Md5Rfc1321Suite, EmptyUpdatesChangeNothing) {
    for (const KnownAnswer& answer : kRfc1321Suite) {
        Bytes message = BytesOf(answer.message);
        Md5Context context;
        Md5Start(&context);
        Md5Update(&context, nullptr, 0);
        Md5Update(&context, message.data(), static_cast<uint32_t>(message.size()));
        Md5Update(&context, nullptr, 0);
        EXPECT_EQ(answer.digest, FinishHex(&context)) << "message \"" << answer.message << "\"";
    }
}

TEST(Md5MillionA, InOneCallAndInPieces) {
    // The long-message known answer used alongside the RFC 1321 suite.
    const std::string expected = "7707d6ae4e027c70eea2a935c2296f21";
    Bytes message(1000000, 'a');
    EXPECT_EQ(expected, Md5Hex(message));
    for (size_t piece : {1, 64, 997, 65536}) {
        EXPECT_EQ(expected, Md5HexInPieces(message, piece)) << "pieces of " << piece;
    }
}

TEST(Md5Context, FinishOverwritesTheWholeContext) {
    struct Row {
        size_t length;
        uint32_t highCount;  // a count's top byte lands in the buffer's last byte
    };
    // Lengths that leave the block buffer empty, partly full and nearly full.
    const Row rows[] = {{0, 0}, {3, 0}, {64, 0}, {119, 0}, {5, 0xFF000000}};
    for (const Row& row : rows) {
        Bytes message(row.length, 0x5A);
        Md5Context context;
        std::memset(&context, 0xA5, sizeof context);
        Md5Start(&context);
        context.count[1] = row.highCount;
        Md5Update(&context, message.data(), static_cast<uint32_t>(row.length));
        uint8_t digest[16];
        Md5Finish(&context, digest);

        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&context);
        for (size_t i = 0; i < sizeof context; ++i) {
            ASSERT_EQ(0, bytes[i]) << "byte " << i << " of the context, length " << row.length;
        }
    }
}

TEST(Md5Context, CountsBitsInTwoWordsLowFirst) {
    struct Row {
        uint32_t low;
        uint32_t high;
        uint32_t bytes;
        uint32_t expectedLow;
        uint32_t expectedHigh;
    };
    const Row rows[] = {
        {0, 0, 3, 24, 0},
        {0xFFFFFFF8, 0, 1, 0, 1},                   // the low word wraps exactly
        {0xFFFFFFF0, 6, 5, 0x18, 7},                // and past zero
        {0xFFFFFE00, 0xFFFFFFFF, 64, 0, 0},          // the count is modulo 2^64
        {0x00000100, 0, 0x30, 0x00000280, 0},
    };
    for (const Row& row : rows) {
        Md5Context context;
        std::memset(&context, 0, sizeof context);
        Md5Start(&context);
        context.count[0] = row.low;
        context.count[1] = row.high;
        Bytes data(row.bytes, 0x11);
        Md5Update(&context, data.data(), row.bytes);
        EXPECT_EQ(row.expectedLow, context.count[0]) << "from " << row.low << " + " << row.bytes;
        EXPECT_EQ(row.expectedHigh, context.count[1]) << "from " << row.low << " + " << row.bytes;
    }
}

}  // namespace
