#include "crypto/rsa.h"
#include "tests/unit/support/pe_image_builder.h"
#include "tests/unit/support/test_signing.h"
#include "tools/zvsign/pe_checksum.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltImage;
using testing_support::ImagePlan;

const std::string kSigningKey = ZVSIGN_SIGNING_KEY;
const std::string kPublicKey = ZVSIGN_PUBLIC_KEY;
const std::string kOtherPublicKey = std::string(ZVSIGN_TEST_KEYS) + "/other-public.pem";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class Zvsign : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::path(ZVSIGN_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }

    Outcome RunZvsign(const std::string& arguments) const {
        const fs::path errors = directory_ / "stderr.txt";
        const std::string command = Quoted(ZVSIGN_PROGRAM) + " " + arguments + " 2>" + Quoted(errors.string());
        Outcome run = {-1, "", ""};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return run;
        char buffer[4096];
        for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) != 0;) run.out.append(buffer, count);
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::vector<uint8_t> err = ReadBytes(errors);
        run.err.assign(err.begin(), err.end());
        return run;
    }

    // Writes the image to a file of that name in the test's folder.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const fs::path path = directory_ / name;
        WriteBytes(path, bytes);
        return path.string();
    }

    std::string SignedModule(const std::string& name, const ImagePlan& plan = testing_support::DefaultImagePlan()) {
        const std::string path = Put(name, testing_support::BuildImage(plan).bytes);
        const Outcome run = RunZvsign("sign --key " + Quoted(kSigningKey) + " " + Quoted(path));
        EXPECT_EQ(run.status, 0) << run.err;
        return path;
    }

    std::vector<std::string> FilesHere() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path directory_;
};

TEST(PeChecksum, KnownAnswers) {
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t checkSumOffset;
        uint32_t expected;
    };
    const std::vector<Row> rows = {
        {"two words plus the length", {0x01, 0x02, 0x03, 0x04}, 100, 0x0201 + 0x0403 + 4},
        {"the carry is folded back in", {0xFF, 0xFF, 0x02, 0x00}, 100, 0x0002 + 4},
        {"an odd last byte is a word of its own", {0xFF, 0xFF, 0x05}, 100, 0x0005 + 3},
        {"the CheckSum field counts as zero", {0x11, 0x22, 0xAA, 0xBB, 0xCC, 0xDD, 0x33, 0x44}, 2,
         0x2211 + 0x4433 + 8},
        // 0x0011 + 0x0000 + 0xDD00 + 0x4433 = 0x12144, folded 0x2145.
        {"a CheckSum field at an odd offset", {0x11, 0x22, 0xAA, 0xBB, 0xCC, 0xDD, 0x33, 0x44}, 1, 0x2145 + 8},
        {"an empty file", {}, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(zvsign::PeChecksum(row.file, row.checkSumOffset), row.expected) << row.name;
    }
}

TEST_F(Zvsign, SignsInPlaceWhatTheLibraryVerifies) {
    const BuiltImage unsigned_ = testing_support::BuildImage(testing_support::DefaultImagePlan());
    const std::string path = Put("module.dll", unsigned_.bytes);
    const Outcome sign = RunZvsign("sign --key " + Quoted(kSigningKey) + " " + Quoted(path));
    EXPECT_EQ(sign.status, 0) << sign.err;
    EXPECT_EQ(sign.out, path + ": signed\n");

    const std::vector<uint8_t> signedBytes = ReadBytes(path);
    ASSERT_EQ(signedBytes.size(), unsigned_.bytes.size());
    const uint32_t signature = unsigned_.At("signature").data;
    const uint32_t checkSum = unsigned_.Field("CheckSum");
    for (uint32_t i = 0; i < signedBytes.size(); ++i) {
        const bool written = (i >= signature && i < signature + 128) || (i >= checkSum && i < checkSum + 4);
        if (!written) {
            ASSERT_EQ(signedBytes[i], unsigned_.bytes[i]) << "byte " << i << " changed";
        }
    }
    EXPECT_NE(std::vector<uint8_t>(signedBytes.begin() + signature, signedBytes.begin() + signature + 128),
              std::vector<uint8_t>(128, 0));
    EXPECT_EQ(testing_support::GetU32(signedBytes, checkSum), zvsign::PeChecksum(signedBytes, checkSum))
        << "the checksum is recomputed after the signature is written";
    EXPECT_TRUE(FilesHere() == std::vector<std::string>({"module.dll", "stderr.txt"})) << "no file left beside it";

    const Outcome verify = RunZvsign("verify --key " + Quoted(kPublicKey) + " " + Quoted(path));
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out, path + ": ok\n");

    // The signature and the checksum are outside what is signed and summed.
    ASSERT_EQ(RunZvsign("sign --key " + Quoted(kSigningKey) + " " + Quoted(path)).status, 0);
    EXPECT_EQ(ReadBytes(path), signedBytes) << "signing again changes nothing";
}

TEST_F(Zvsign, SignsAModuleLinkedByLdAndItsChecksumAgreesWithLds) {
#ifdef ZVSIGN_LD_MODULE
    const std::vector<uint8_t> linked = ReadBytes(ZVSIGN_LD_MODULE);
    ASSERT_GT(linked.size(), 64u);
    const uint32_t checkSum = testing_support::GetU32(linked, 60) + 88;
    EXPECT_EQ(zvsign::PeChecksum(linked, checkSum), testing_support::GetU32(linked, checkSum)) << "as ld computed it";
    const std::string path = Put("ld-module.dll", linked);
    EXPECT_EQ(RunZvsign("sign --key " + Quoted(kSigningKey) + " " + Quoted(path)).status, 0);
    const Outcome verify = RunZvsign("verify --key " + Quoted(kPublicKey) + " " + Quoted(path));
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out, path + ": ok\n");
#else
    GTEST_SKIP() << "no MinGW-w64 tools to link a module with";
#endif
}

TEST_F(Zvsign, VerifyNamesWhatIsWrongWithEachFile) {
    struct Row {
        const char* name;
        std::function<void(std::vector<uint8_t>&, const BuiltImage&)> damage;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"signed as built", [](std::vector<uint8_t>&, const BuiltImage&) {}, "ok"},
        {"a byte of .text changed",
         [](std::vector<uint8_t>& bytes, const BuiltImage& image) { bytes.at(image.sectionRawOffsets[0] + 9) ^= 1; },
         "the signature does not match the file"},
        {"the signature changed",
         [](std::vector<uint8_t>& bytes, const BuiltImage& image) { bytes.at(image.At("signature").data + 3) ^= 1; },
         "the signature was not made with this key"},
        {"cut before the resource directory",
         [](std::vector<uint8_t>& bytes, const BuiltImage& image) { bytes.resize(image.resourceDirectory - 1); },
         "the root resource directory runs past the end of the file"},
    };
    const BuiltImage image = testing_support::BuildImage(testing_support::DefaultImagePlan());
    const std::vector<uint8_t> signedBytes = ReadBytes(SignedModule("signed.dll"));
    std::string files;
    std::string expected;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<uint8_t> bytes = signedBytes;
        rows[i].damage(bytes, image);
        const std::string path = Put("row" + std::to_string(i) + ".dll", bytes);
        files += " " + Quoted(path);
        expected += path + ": " + rows[i].expected + "\n";
    }
    const Outcome all = RunZvsign("verify --key " + Quoted(kPublicKey) + files);
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out, expected);

    const std::string good = directory_.string() + "/row0.dll";
    const Outcome otherKey = RunZvsign("verify --key " + Quoted(kOtherPublicKey) + " " + Quoted(good));
    EXPECT_EQ(otherKey.status, 1);
    EXPECT_EQ(otherKey.out, good + ": the signature was not made with this key\n");
    const Outcome missing = RunZvsign("verify --key " + Quoted(kPublicKey) + " " + Quoted(good + ".missing"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("cannot read"), std::string::npos) << missing.out;
}

TEST_F(Zvsign, SignLeavesAModuleItCannotSignAsItWas) {
    using testing_support::Directory;
    using testing_support::Leaf;
    struct Row {
        const char* name;
        std::function<void(ImagePlan&)> build;
        std::function<void(BuiltImage&)> edit;
        const char* expected;  // in the message
    };
    const std::vector<Row> rows = {
        {"no RCDATA 864", [](ImagePlan& plan) { plan.resources.children.at(1).children.pop_back(); }, nullptr,
         "no RCDATA resource 864"},
        {"a placeholder of 129 bytes",
         [](ImagePlan& plan) {
             plan.resources.children.at(1).children.at(1).children = {Leaf(0x409, std::vector<uint8_t>(129, 0), "signature")};
         },
         nullptr, "RCDATA 864 holds 129 bytes"},
        {"a placeholder before the resource directory", nullptr,
         [](BuiltImage& image) {
             testing_support::PutU32(image.bytes, image.At("signature").node, 0x2010);  // in .data
         },
         "inside the signed range"},
        {"not a module", [](ImagePlan&) {}, [](BuiltImage& image) { image.bytes.assign(100, 'x'); },
         "does not start with MZ"},
        {"already Authenticode-signed", [](ImagePlan& plan) { plan.certificate.assign(64, 0x30); }, nullptr,
         "sign with zvsign first, then add the Authenticode signature"},
    };
    std::string files;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> written;
    for (size_t i = 0; i < rows.size(); ++i) {
        ImagePlan plan = testing_support::DefaultImagePlan();
        if (rows[i].build) rows[i].build(plan);
        BuiltImage image = testing_support::BuildImage(plan);
        if (rows[i].edit) rows[i].edit(image);
        written.emplace_back(Put("row" + std::to_string(i) + ".dll", image.bytes), image.bytes);
        files += " " + Quoted(written.back().first);
    }
    const std::string good = Put("good.dll", testing_support::BuildImage(testing_support::DefaultImagePlan()).bytes);
    const Outcome run = RunZvsign("sign --key " + Quoted(kSigningKey) + files + " " + Quoted(good));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, good + ": signed\n") << "the others are still signed";
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NE(run.err.find(written[i].first + ": "), std::string::npos) << rows[i].name << "\n" << run.err;
        EXPECT_NE(run.err.find(rows[i].expected), std::string::npos) << rows[i].name << "\n" << run.err;
        EXPECT_EQ(ReadBytes(written[i].first), written[i].second) << rows[i].name << ": the file is unchanged";
    }
    EXPECT_EQ(FilesHere().size(), rows.size() + 2) << "no file left beside them";
}

TEST_F(Zvsign, WarnsAboutSectionsTheSignatureDoesNotCover) {
    const std::string withReloc = SignedModule("reloc-last.dll");
    Outcome run = RunZvsign("verify --key " + Quoted(kPublicKey) + " " + Quoted(withReloc));
    EXPECT_EQ(run.status, 0) << "a warning is not a failure";
    EXPECT_EQ(run.err.rfind("warning: " + withReloc + ": section .reloc", 0), 0u) << run.err;

    ImagePlan plan = testing_support::DefaultImagePlan();
    plan.sections.pop_back();
    const std::string resourcesLast = SignedModule("resources-last.dll", plan);
    run = RunZvsign("verify --key " + Quoted(kPublicKey) + " " + Quoted(resourcesLast));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("warning:"), std::string::npos) << run.err;
}

TEST_F(Zvsign, UsageAndKeyErrorsHaveTheirOwnExitStatus) {
    const std::string module = Put("module.dll", testing_support::BuildImage(testing_support::DefaultImagePlan()).bytes);
    const std::vector<uint8_t> before = ReadBytes(module);
    const std::string keys = ZVSIGN_TEST_KEYS;
    const struct {
        const char* name;
        std::string arguments;
        int status;
    } rows[] = {
        {"help", "--help", 0},
        {"no command", "", 2},
        {"an unknown command", "stamp " + Quoted(module), 2},
        {"no key", "verify " + Quoted(module), 2},
        {"no file", "verify --key " + Quoted(kPublicKey), 2},
        {"an unknown option", "verify --force --key " + Quoted(kPublicKey) + " " + Quoted(module), 2},
        {"a key file that is not there", "sign --key " + Quoted(keys + "/none.pem") + " " + Quoted(module), 3},
        {"a public key to sign with", "sign --key " + Quoted(kPublicKey) + " " + Quoted(module), 3},
        {"a private key to verify with", "verify --key " + Quoted(kSigningKey) + " " + Quoted(module), 3},
        {"a 2048-bit key", "sign --key " + Quoted(keys + "/rsa-2048.pem") + " " + Quoted(module), 3},
        {"a 1016-bit key, whose signatures have 127 bytes",
         "sign --key " + Quoted(keys + "/rsa-1016.pem") + " " + Quoted(module), 3},
    };
    for (const auto& row : rows) {
        const Outcome run = RunZvsign(row.arguments);
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err;
        if (row.status != 0) {
            EXPECT_FALSE(run.err.empty()) << row.name << ": said on stderr";
        }
    }
    EXPECT_NE(RunZvsign("--help").out.find("  3  the key cannot be read or is not usable"), std::string::npos);
    EXPECT_EQ(ReadBytes(module), before);
}

// A key as OpenSSL reads it from the PEM file: bits, and n, e and (private keys) d in hex
// without leading zeros.
struct KeyNumbers {
    int bits = 0;
    std::string modulus, exponent, privateExponent;
};

std::string WithoutLeadingZeros(const std::string& hex) {
    const size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "" : hex.substr(first);
}

KeyNumbers OpenSslNumbers(const std::string& path, bool isPrivate) {
    KeyNumbers numbers;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return numbers;
    EVP_PKEY* key = isPrivate ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr)
                              : PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr) return numbers;
    const auto hex = [key](const char* name) {
        BIGNUM* number = nullptr;
        std::string text;
        if (EVP_PKEY_get_bn_param(key, name, &number) == 1) {
            char* digits = BN_bn2hex(number);
            text = WithoutLeadingZeros(digits);
            OPENSSL_free(digits);
        }
        BN_free(number);
        return text;
    };
    numbers.bits = EVP_PKEY_get_bits(key);
    numbers.modulus = hex(OSSL_PKEY_PARAM_RSA_N);
    numbers.exponent = hex(OSSL_PKEY_PARAM_RSA_E);
    if (isPrivate) numbers.privateExponent = hex(OSSL_PKEY_PARAM_RSA_D);
    EVP_PKEY_free(key);
    return numbers;
}

std::string RecordHex(const std::vector<uint8_t>& record, size_t offset) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = offset; i < offset + 128 && i < record.size(); ++i) {
        hex += kDigits[record[i] >> 4];
        hex += kDigits[record[i] & 15];
    }
    return WithoutLeadingZeros(hex);
}

TEST_F(Zvsign, KeyRecordHoldsTheNumbersOpenSslReadsFromTheKey) {
    const struct {
        const char* name;
        std::string key;
        bool isPrivate;
    } rows[] = {
        {"the build's public key", kPublicKey, false},
        {"another public key", kOtherPublicKey, false},
        {"the build's private key", kSigningKey, true},
    };
    for (const auto& row : rows) {
        const std::string output = (directory_ / "record").string();
        const Outcome run = RunZvsign(std::string("key-record ") + (row.isPrivate ? "--private " : "") + "--key " +
                                      Quoted(row.key) + " --output " + Quoted(output));
        ASSERT_EQ(run.status, 0) << row.name << "\n" << run.err;
        EXPECT_EQ(run.out, "") << row.name;
        const std::vector<uint8_t> record = ReadBytes(output);
        ASSERT_EQ(record.size(), row.isPrivate ? 386u : 258u) << row.name;

        const KeyNumbers expected = OpenSslNumbers(row.key, row.isPrivate);
        ASSERT_FALSE(expected.modulus.empty()) << row.name << ": OpenSSL reads the key";
        EXPECT_EQ(record[0] | record[1] << 8, expected.bits) << row.name << ": bits, little-endian";
        EXPECT_EQ(RecordHex(record, 2), expected.modulus) << row.name;
        EXPECT_EQ(RecordHex(record, 130), expected.exponent) << row.name;
        EXPECT_EQ(RecordHex(record, 258), expected.privateExponent) << row.name;
    }

    // Without --output the record goes to standard output; the private record starts with
    // the public one.
    const Outcome publicRecord = RunZvsign("key-record --key " + Quoted(kPublicKey));
    const Outcome privateRecord = RunZvsign("key-record --private --key " + Quoted(kSigningKey));
    ASSERT_EQ(publicRecord.status, 0) << publicRecord.err;
    ASSERT_EQ(privateRecord.status, 0) << privateRecord.err;
    ASSERT_EQ(publicRecord.out.size(), sizeof(RsaPublicKey));
    ASSERT_EQ(privateRecord.out.size(), sizeof(RsaPublicKey) + 128);
    EXPECT_EQ(privateRecord.out.substr(0, sizeof(RsaPublicKey)), publicRecord.out);

    // The records work in the library's arithmetic: what the private exponent signs, the
    // public record recovers.
    testing_support::TestKeyPair pair;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(privateRecord.out.data());
    pair.publicKey.bits = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    std::memcpy(pair.publicKey.modulus, bytes + 2, 128);
    std::memcpy(pair.publicKey.exponent, bytes + 130, 128);
    std::memcpy(pair.privateExponent, bytes + 258, 128);
    const std::vector<uint8_t> payload = {0xA5, 0x00, 0x5A, 0x01, 0x80, 0x7F, 0xFF, 0x10};
    const testing_support::Signature signature = testing_support::SignPayload(payload, pair);
    uint8_t recovered[128];
    uint32_t recoveredLength = 0;
    ASSERT_EQ(RsaPublicRecover(recovered, &recoveredLength, signature.data(), 128, &pair.publicKey), kRsaOk);
    EXPECT_EQ(std::vector<uint8_t>(recovered, recovered + recoveredLength), payload);
}

TEST_F(Zvsign, KeyRecordRefusesKeysAndArgumentsItCannotUse) {
    const std::string keys = ZVSIGN_TEST_KEYS;
    const std::string output = (directory_ / "record").string();
    const std::string toOutput = " --output " + Quoted(output);
    const struct {
        const char* name;
        std::string arguments;
        int status;
    } rows[] = {
        {"a private key without --private", "--key " + Quoted(kSigningKey) + toOutput, 3},
        {"--private with a public key", "--private --key " + Quoted(kPublicKey) + toOutput, 3},
        {"a 2048-bit key", "--private --key " + Quoted(keys + "/rsa-2048.pem") + toOutput, 3},
        {"a 1016-bit key", "--private --key " + Quoted(keys + "/rsa-1016.pem") + toOutput, 3},
        {"a file argument", "--key " + Quoted(kPublicKey) + toOutput + " module.dll", 2},
        {"--output twice", "--key " + Quoted(kPublicKey) + toOutput + toOutput, 2},
        {"no --key", toOutput.substr(1), 2},
        {"an output folder that is not there",
         "--key " + Quoted(kPublicKey) + " --output " + Quoted((directory_ / "none" / "record").string()), 1},
    };
    for (const auto& row : rows) {
        const Outcome run = RunZvsign("key-record " + row.arguments);
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << row.name << ": said on stderr";
        EXPECT_EQ(run.out, "") << row.name;
        EXPECT_FALSE(fs::exists(output)) << row.name << ": no record written";
    }
}

}  // namespace
