#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/oracle/vector_file.h"
#include "tests/unit/crypto/crypto_test_support.h"

#ifdef ZELVAR_HAVE_OPENSSL
#include "crypto/md5.h"
#include "tests/oracle/crypto_oracle.h"
#endif

// Cases whose answers come from OpenSSL. Native builds make them in process;
// every build also checks the file that ZELVAR_CRYPTO_VECTORS names, which is
// how the Windows build, without OpenSSL, gets them.

namespace {

#ifdef ZELVAR_HAVE_OPENSSL

TEST(CryptoOracle, Md5AgreesWithOpenSsl) {
    CryptoVectors vectors;
    std::string error;
    ASSERT_TRUE(GenerateMd5Vectors(&vectors, &error)) << error;
    CheckMd5Vectors(vectors);
}

TEST(CryptoOracle, Md5InOneCallPast2Pow32Bits) {
    // A single update of 2^29 bytes or more adds to the count's high word
    // directly, which no piecewise feeding reaches.
    CryptoVectors vectors;
    std::string error;
    ASSERT_TRUE(GenerateMd5Vectors(&vectors, &error)) << error;
    for (const Md5FillVector& fill : vectors.md5Fill) {
        if (fill.length < (1u << 29)) {
            continue;
        }
        SCOPED_TRACE(fill.name);
        Bytes data(fill.length, fill.byte);
        EXPECT_EQ(HexFromBytes(fill.digest.data(), fill.digest.size()), Md5Hex(data));
    }
}

TEST(CryptoOracle, RsaAgreesWithOpenSsl) {
    CryptoVectors vectors;
    std::string error;
    ASSERT_TRUE(GenerateRsaVectors(&vectors, &error)) << error;
    CheckRsaVectors(vectors);
}

#endif  // ZELVAR_HAVE_OPENSSL

TEST(CryptoVectorFile, EveryCaseInTheFilePasses) {
    const char* path = std::getenv(kVectorFileVariable);
    if (path == nullptr || *path == '\0') {
        GTEST_SKIP() << kVectorFileVariable
                     << " is not set, so the OpenSSL-made cases are not checked in this run. "
                        "Write them with `crypto_oracle_vectors FILE` (a native build) and set "
                     << kVectorFileVariable << "=FILE.";
    }
    CryptoVectors vectors;
    std::string error;
    ASSERT_TRUE(ReadCryptoVectorFile(path, &vectors, &error))
        << kVectorFileVariable << "=" << path << ": " << error;
    // A file with the header and end line only would pass vacuously.
    ASSERT_FALSE(vectors.md5.empty()) << path << " holds no md5 cases";
    ASSERT_FALSE(vectors.recover.empty()) << path << " holds no recover cases";
    ASSERT_FALSE(vectors.power.empty()) << path << " holds no power cases";
    CheckMd5Vectors(vectors);
    CheckRsaVectors(vectors);
}

// The reader guards the file path, so it is tested here on its own.

const char kHeader[] = "zelvar-crypto-vectors 1\n";
const std::string kKeyLine = "key k 1024 " + std::string(256, 'f') + " " +
                             std::string(254, '0') + "01\n";

TEST(CryptoVectorFormat, WrittenVectorsReadBackTheSame) {
    CryptoVectors vectors;
    RsaPublicKey key;
    std::memset(&key, 0, sizeof key);
    key.bits = 1017;
    key.modulus[0] = 0x01;
    key.modulus[127] = 0xFF;
    key.exponent[127] = 0x03;
    vectors.keys.push_back({"k1", key});
    vectors.md5.push_back({"empty", {}, {}});
    vectors.md5.push_back({"two", {0x00, 0xFF}, {}});
    vectors.md5[1].digest[15] = 0x7E;
    vectors.md5Fill.push_back({"fill", 0x61, 1000000, {}});
    vectors.recover.push_back({"bad", "k1", {0x01, 0x02}, kRsaBadLength, {}});
    vectors.recover.push_back({"good", "k1", {}, kRsaOk, {0xAB}});
    vectors.power.push_back({"p", "k1", {0x05}, Bytes(128, 0x09)});

    CryptoVectors back;
    std::string error;
    ASSERT_TRUE(ParseCryptoVectors(FormatCryptoVectors(vectors), &back, &error)) << error;
    ASSERT_EQ(1u, back.keys.size());
    EXPECT_EQ("k1", back.keys[0].id);
    EXPECT_EQ(0, std::memcmp(&key, &back.keys[0].key, sizeof key));
    ASSERT_EQ(2u, back.md5.size());
    EXPECT_TRUE(back.md5[0].data.empty());
    EXPECT_EQ(vectors.md5[1].data, back.md5[1].data);
    EXPECT_EQ(vectors.md5[1].digest, back.md5[1].digest);
    ASSERT_EQ(1u, back.md5Fill.size());
    EXPECT_EQ(0x61, back.md5Fill[0].byte);
    EXPECT_EQ(1000000u, back.md5Fill[0].length);
    ASSERT_EQ(2u, back.recover.size());
    EXPECT_EQ(kRsaBadLength, back.recover[0].status);
    EXPECT_EQ(vectors.recover[0].input, back.recover[0].input);
    EXPECT_EQ("good", back.recover[1].name);
    EXPECT_EQ(vectors.recover[1].payload, back.recover[1].payload);
    ASSERT_EQ(1u, back.power.size());
    EXPECT_EQ(vectors.power[0].output, back.power[0].output);
}

TEST(CryptoVectorFormat, RefusesWhatItDoesNotFullyUnderstand) {
    struct Row {
        const char* name;
        std::string text;
        const char* error;
    };
    const std::string md5Line = "md5 a 61 0cc175b9c0f1b6a831c399e269772661\n";
    const Row rows[] = {
        {"empty file", "", "no header"},
        {"wrong header", "zelvar-crypto-vectors 2\nend 0\n", "line 1: expected"},
        {"truncated: no end line", kHeader + md5Line, "truncated"},
        {"end line miscounts", kHeader + md5Line + "end 2\n", "line 3: end line counts 2"},
        {"record after the end", kHeader + std::string("end 0\n") + md5Line, "line 3"},
        {"unknown record", kHeader + std::string("sha1 a 61 00\nend 1\n"), "unknown record"},
        {"odd hex", kHeader + std::string("md5 a 6 0cc175b9c0f1b6a831c399e269772661\nend 1\n"),
         "line 2: malformed md5"},
        {"short digest", kHeader + std::string("md5 a 61 0cc1\nend 1\n"), "malformed md5"},
        {"extra field", kHeader + std::string("md5 a 61 0cc175b9c0f1b6a831c399e269772661 x\n"),
         "malformed md5"},
        {"short modulus", kHeader + std::string("key k 1024 ff 01\nend 1\n"), "malformed key"},
        {"key defined twice", kHeader + kKeyLine + kKeyLine + "end 2\n", "defined twice"},
        {"unknown key", kHeader + std::string("power p k 01 02\nend 1\n"), "unknown key k"},
        {"status not hex",
         kHeader + kKeyLine + "recover r k 01 " + std::to_string(kRsaBadData) + " -\nend 2\n", "malformed recover"},
        {"negative length", kHeader + std::string("md5fill f 61 -1 "
                                                  "0cc175b9c0f1b6a831c399e269772661\nend 1\n"),
         "malformed md5fill"},
    };
    for (const Row& row : rows) {
        CryptoVectors vectors;
        std::string error;
        EXPECT_FALSE(ParseCryptoVectors(row.text, &vectors, &error)) << row.name;
        EXPECT_NE(std::string::npos, error.find(row.error))
            << row.name << ": expected an error containing \"" << row.error << "\", got \""
            << error << "\"";
    }
}

TEST(CryptoVectorFormat, MissingFileIsAnError) {
    CryptoVectors vectors;
    std::string error;
    EXPECT_FALSE(ReadCryptoVectorFile("no/such/dir/vectors.txt", &vectors, &error));
    EXPECT_EQ("cannot open the file", error);
}

}  // namespace
