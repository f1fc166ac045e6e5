// zvsign's commands, keys, signing policy and conventions, run as a program. The file
// situations (modes, owners, links, full disks, signals) are in zvsign_files_test.cpp.
#include "crypto/rsa.h"
#include "tests/unit/authenticity/zvsign_runner.h"
#include "tests/unit/support/pe_image_builder.h"
#include "tests/unit/support/test_signing.h"
#include "tools/zvsign/pe_checksum.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltImage;
using testing_support::ImagePlan;
using zvsign_testing::Outcome;
using zvsign_testing::ReadBytes;
using zvsign_testing::SignablePlan;

const std::string kSigningKey = ZVSIGN_SIGNING_KEY;
const std::string kPublicKey = ZVSIGN_PUBLIC_KEY;
const std::string kKeys = ZVSIGN_TEST_KEYS;
const std::string kOtherPublicKey = kKeys + "/other-public.pem";
const std::string kPassphrase = ZVSIGN_TEST_PASSPHRASE;

class Zvsign : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::path(ZVSIGN_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(directory_);
        fs::create_directories(directory_ / "files");
        options_.outputFolder = directory_.string();
    }

    Outcome Run(const std::vector<std::string>& arguments) const {
        return zvsign_testing::RunZvsign(arguments, options_);
    }

    // Writes the bytes to a file of that name in the test's folder of modules.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = (directory_ / "files" / name).string();
        zvsign_testing::WriteBytes(path, bytes);
        return path;
    }

    std::string SignedModule(const std::string& name, const ImagePlan& plan = SignablePlan()) {
        const std::string path = Put(name, testing_support::BuildImage(plan).bytes);
        const Outcome run = Run({"sign", "--key", kSigningKey, path});
        EXPECT_EQ(run.status, 0) << run.err;
        return path;
    }

    std::set<std::string> FilesHere() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_ / "files")) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path directory_;
    zvsign_testing::RunOptions options_;
};

// Every line of stderr is a diagnostic of the one form the tools beside zvsign use.
void ExpectOnlyDiagnostics(const std::string& err, const std::string& name) {
    const std::regex line("zvsign: [^:\n]+: [^\n]+");
    size_t start = 0;
    while (start < err.size()) {
        const size_t end = err.find('\n', start);
        const std::string text = err.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(text, line)) << name << ": " << text;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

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
    const BuiltImage unsigned_ = testing_support::BuildImage(SignablePlan());
    const std::string path = Put("module.dll", unsigned_.bytes);
    const Outcome sign = Run({"sign", "--key", kSigningKey, path});
    EXPECT_EQ(sign.status, 0) << sign.err;
    EXPECT_EQ(sign.out, path + ": signed\n");
    EXPECT_EQ(sign.err, "");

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
    EXPECT_EQ(FilesHere(), std::set<std::string>({"module.dll"})) << "no file left beside it";

    const Outcome verify = Run({"verify", "--strict", "--key", kPublicKey, path});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, path + ": ok\n");
    EXPECT_EQ(verify.err, "");

    // The signature and the checksum are outside what is signed and summed.
    ASSERT_EQ(Run({"sign", "--key", kSigningKey, path}).status, 0);
    EXPECT_EQ(ReadBytes(path), signedBytes) << "signing again changes nothing";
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
        {"the placeholder as linked, all zeros",
         [](std::vector<uint8_t>& bytes, const BuiltImage& image) {
             std::fill_n(bytes.begin() + image.At("signature").data, 128, 0);
         },
         "not signed"},
        {"one byte of the signature left",
         [](std::vector<uint8_t>& bytes, const BuiltImage& image) {
             std::fill_n(bytes.begin() + image.At("signature").data, 127, 0);
         },
         "the signature was not made with this key"},
        {"cut before the resource directory",
         [](std::vector<uint8_t>& bytes, const BuiltImage& image) { bytes.resize(image.resourceDirectory - 1); },
         "the root resource directory runs past the end of the file"},
    };
    const BuiltImage image = testing_support::BuildImage(SignablePlan());
    const std::vector<uint8_t> signedBytes = ReadBytes(SignedModule("signed.dll"));
    std::vector<std::string> arguments = {"verify", "--key", kPublicKey};
    std::string expected;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<uint8_t> bytes = signedBytes;
        rows[i].damage(bytes, image);
        const std::string path = Put("row" + std::to_string(i) + ".dll", bytes);
        arguments.push_back(path);
        expected += path + ": " + rows[i].expected + "\n";
    }
    const Outcome all = Run(arguments);
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out, expected);
    EXPECT_EQ(all.err, "") << "results go to standard output";

    const std::string good = (directory_ / "files" / "row0.dll").string();
    const Outcome otherKey = Run({"verify", "--key", kOtherPublicKey, good});
    EXPECT_EQ(otherKey.status, 1);
    EXPECT_EQ(otherKey.out, good + ": the signature was not made with this key\n");
    const Outcome missing = Run({"verify", "--key", kPublicKey, good + ".missing", good});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, good + ": ok\n") << "the file that is there is still verified";
    EXPECT_EQ(missing.err, "zvsign: " + good + ".missing: cannot read: No such file or directory\n");
}

TEST_F(Zvsign, SignLeavesAModuleItCannotSignAsItWas) {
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
        {".reloc after the resources", [](ImagePlan& plan) { plan = testing_support::DefaultImagePlan(); }, nullptr,
         "section .reloc at file offset 0x"},
    };
    std::vector<std::string> arguments = {"sign", "--key", kSigningKey};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> written;
    for (size_t i = 0; i < rows.size(); ++i) {
        ImagePlan plan = SignablePlan();
        if (rows[i].build) rows[i].build(plan);
        BuiltImage image = testing_support::BuildImage(plan);
        if (rows[i].edit) rows[i].edit(image);
        written.emplace_back(Put("row" + std::to_string(i) + ".dll", image.bytes), image.bytes);
        arguments.push_back(written.back().first);
    }
    const std::string good = Put("good.dll", testing_support::BuildImage(SignablePlan()).bytes);
    arguments.push_back(good);
    const Outcome run = Run(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, good + ": signed\n") << "the others are still signed";
    ExpectOnlyDiagnostics(run.err, "sign");
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NE(run.err.find("zvsign: " + written[i].first + ": "), std::string::npos) << rows[i].name << "\n" << run.err;
        EXPECT_NE(run.err.find(rows[i].expected), std::string::npos) << rows[i].name << "\n" << run.err;
        EXPECT_EQ(ReadBytes(written[i].first), written[i].second) << rows[i].name << ": the file is unchanged";
    }
    EXPECT_EQ(FilesHere().size(), rows.size() + 1) << "no file left beside them";
}

// .reloc stored after the resources, as ld lays a module out without the build's script.
TEST_F(Zvsign, SectionsAfterTheResourcesAreRefusedUnlessAllowedAndFailStrictVerification) {
    const std::vector<uint8_t> relocLast = testing_support::BuildImage(testing_support::DefaultImagePlan()).bytes;
    const std::string path = Put("reloc-last.dll", relocLast);
    const std::string uncovered = "zvsign: " + path + ": warning: section .reloc at file offset 0x";

    Outcome run = Run({"sign", "--key", kSigningKey, path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("zvsign: " + path + ": section .reloc at file offset 0x"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--allow-unsigned-sections"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(path), relocLast) << "refused, so unchanged";

    run = Run({"verify", "--key", kPublicKey, path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, path + ": not signed\n");
    EXPECT_EQ(run.err.rfind(uncovered, 0), 0u) << run.err;

    run = Run({"sign", "--allow-unsigned-sections", "--key", kSigningKey, path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": signed\n");
    EXPECT_EQ(run.err.rfind(uncovered, 0), 0u) << run.err;
    ExpectOnlyDiagnostics(run.err, "allowed");

    run = Run({"verify", "--key", kPublicKey, path});
    EXPECT_EQ(run.status, 0) << "a warning is not a failure";
    EXPECT_EQ(run.out, path + ": ok\n");
    EXPECT_EQ(run.err.rfind(uncovered, 0), 0u) << run.err;

    run = Run({"verify", "--strict", "--key", kPublicKey, path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, path + ": sections lie outside the signature\n");
    EXPECT_NE(run.err.find("zvsign: " + path + ": section .reloc"), std::string::npos) << run.err;
}

// A section with no file bytes (uninitialised data) has nothing for the signature to miss,
// wherever its header says it would be stored.
TEST_F(Zvsign, ASectionWithNoFileBytesAfterTheResourcesIsNotOutsideTheSignature) {
    ImagePlan plan = SignablePlan();
    testing_support::SectionPlan bss;
    bss.name = ".bss";
    bss.virtualAddress = 0x01000000;
    bss.rawOffset = 0x7FF1;
    plan.sections.push_back(bss);
    const std::string path = Put("bss-last.dll", testing_support::BuildImage(plan).bytes);

    Outcome run = Run({"sign", "--key", kSigningKey, path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    run = Run({"verify", "--strict", "--key", kPublicKey, path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": ok\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(Zvsign, ALinkedModuleSignsOnlyWithTheBuildsLayoutAndItsChecksumAgreesWithLds) {
#ifdef ZVSIGN_LD_MODULE
    // Linked by ld with its default script: .reloc comes after .rsrc.
    const std::vector<uint8_t> linked = ReadBytes(ZVSIGN_LD_MODULE);
    ASSERT_GT(linked.size(), 64u);
    const uint32_t checkSum = testing_support::GetU32(linked, 60) + 88;
    EXPECT_EQ(zvsign::PeChecksum(linked, checkSum), testing_support::GetU32(linked, checkSum)) << "as ld computed it";
    const std::string path = Put("ld-module.dll", linked);
    Outcome run = Run({"sign", "--key", kSigningKey, path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": section .reloc at file offset"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(path), linked);
    ASSERT_EQ(Run({"sign", "--allow-unsigned-sections", "--key", kSigningKey, path}).status, 0);
    EXPECT_EQ(Run({"verify", "--key", kPublicKey, path}).out, path + ": ok\n");
    EXPECT_EQ(Run({"verify", "--strict", "--key", kPublicKey, path}).status, 1);
#else
    GTEST_SKIP() << "no MinGW-w64 tools to link a module with";
#endif
}

TEST_F(Zvsign, OutWritesTheSignedModuleElsewhereAndLeavesTheInputAsItWas) {
    const std::vector<uint8_t> original = testing_support::BuildImage(SignablePlan()).bytes;
    const std::string input = Put("module.dll", original);
    fs::permissions(input, fs::perms(0750));
    const std::string out = (directory_ / "files" / "signed.dll").string();
    for (const std::vector<std::string>& form : {std::vector<std::string>{"-o", out}, {"--out=" + out}, {"--out", out}}) {
        std::vector<std::string> arguments = {"sign", "--key", kSigningKey};
        arguments.insert(arguments.end(), form.begin(), form.end());
        arguments.push_back(input);
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, 0) << form[0] << "\n" << run.err;
        EXPECT_EQ(run.out, out + ": signed\n") << form[0];
        EXPECT_EQ(ReadBytes(input), original) << form[0];
        EXPECT_EQ(Run({"verify", "--strict", "--key", kPublicKey, out}).status, 0) << form[0];
        EXPECT_EQ(static_cast<int>(fs::status(out).permissions()), 0750) << form[0] << ": the input's mode";
        EXPECT_EQ(FilesHere(), std::set<std::string>({"module.dll", "signed.dll"})) << form[0];
    }
    const Outcome itself = Run({"sign", "--key", kSigningKey, "--out", input, input});
    EXPECT_EQ(itself.status, 1);
    EXPECT_EQ(itself.err, "zvsign: " + input + ": is FILE itself: leave out --out to sign in place\n");
    EXPECT_EQ(ReadBytes(input), original);
}

// Signatures made with each form of the build's key verify with its public key.
TEST_F(Zvsign, ReadsKeysInPemAndDerPlainOrEncryptedWithOpensslsPassphraseSources) {
    const std::string passphraseFile = (directory_ / "passphrase").string();
    zvsign_testing::WriteBytes(passphraseFile, std::vector<uint8_t>(kPassphrase.begin(), kPassphrase.end()));
    // Inherited by zvsign; one row reads its first line.
    const int descriptor = open(passphraseFile.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    const std::string fdSource = "fd:" + std::to_string(descriptor);
    setenv("ZVSIGN_TEST_PASSPHRASE", kPassphrase.c_str(), 1);
    const struct {
        const char* name;
        std::vector<std::string> key;
        int status;
        const char* message;  // on stderr after "zvsign: KEY: ", for a failure
    } rows[] = {
        {"PEM", {"--key", kSigningKey}, 0, nullptr},
        {"DER, told by content", {"--key", kKeys + "/signing.der"}, 0, nullptr},
        {"DER, as --keyform says", {"--keyform", "DER", "--key", kKeys + "/signing.der"}, 0, nullptr},
        {"DER given as PEM", {"--keyform=PEM", "--key", kKeys + "/signing.der"}, 3, "no key in PEM form"},
        {"encrypted PKCS #8, pass:", {"--passin", "pass:" + kPassphrase, "--key", kKeys + "/encrypted.pem"}, 0, nullptr},
        {"encrypted PKCS #8, env:", {"--passin=env:ZVSIGN_TEST_PASSPHRASE", "--key", kKeys + "/encrypted.pem"}, 0,
         nullptr},
        {"encrypted DER, file:", {"--passin", "file:" + passphraseFile, "--key", kKeys + "/encrypted.der"}, 0, nullptr},
        {"traditional encrypted PEM, fd:", {"--passin", fdSource, "--key", kKeys + "/traditional-encrypted.pem"}, 0,
         nullptr},
        {"encrypted, no --passin and no terminal", {"--key", kKeys + "/encrypted.pem"}, 3,
         "the key is encrypted: give --passin"},
        {"encrypted DER, no --passin", {"--key", kKeys + "/encrypted.der"}, 3, "the key is encrypted: give --passin"},
        {"the wrong passphrase", {"--passin", "pass:wrong", "--key", kKeys + "/encrypted.pem"}, 3,
         "cannot decrypt the key with the --passin passphrase"},
        {"an unset variable", {"--passin", "env:ZVSIGN_TEST_UNSET", "--key", kKeys + "/encrypted.pem"}, 3,
         "--passin: the environment variable ZVSIGN_TEST_UNSET is not set"},
        {"a public key", {"--key", kPublicKey}, 3, "a public key; signing needs the private key"},
        {"a file that is not there", {"--key", kKeys + "/none.pem"}, 3, "cannot open: No such file or directory"},
        {"not a key", {"--key", passphraseFile}, 3, "no key in PEM or DER form"},
        {"a 2048-bit key", {"--key", kKeys + "/rsa-2048.pem"}, 3, "a 2048-bit modulus"},
        {"a 1016-bit key, whose signatures have 127 bytes", {"--key", kKeys + "/rsa-1016.pem"}, 3,
         "a 1016-bit modulus"},
    };
    const std::vector<uint8_t> original = testing_support::BuildImage(SignablePlan()).bytes;
    for (const auto& row : rows) {
        const std::string path = Put("module.dll", original);
        std::vector<std::string> arguments = {"sign"};
        arguments.insert(arguments.end(), row.key.begin(), row.key.end());
        arguments.push_back(path);
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err;
        if (row.status == 0) {
            EXPECT_EQ(run.err, "") << row.name;
            EXPECT_EQ(Run({"verify", "--key", kPublicKey, path}).out, path + ": ok\n") << row.name;
        } else {
            const std::string key = row.key.back();
            EXPECT_EQ(run.err.rfind("zvsign: " + key + ": " + row.message, 0), 0u) << row.name << "\n" << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << row.name << ": one line\n" << run.err;
            EXPECT_EQ(ReadBytes(path), original) << row.name;
        }
    }
    close(descriptor);
}

// zvsign with a terminal as its standard input: it asks there, once, and reads the answer.
TEST_F(Zvsign, AtATerminalAnEncryptedKeyIsAskedForOnce) {
    const std::string path = Put("module.dll", testing_support::BuildImage(SignablePlan()).bytes);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(ZVSIGN_PROGRAM, ZVSIGN_PROGRAM, "sign", "--key", (kKeys + "/encrypted.pem").c_str(), path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    const auto readUntil = [&](const std::string& text) {
        char buffer[512];
        pollfd ready = {terminal, POLLIN, 0};
        while (screen.find(text) == std::string::npos && poll(&ready, 1, 30000) == 1) {
            const ssize_t count = read(terminal, buffer, sizeof buffer);
            if (count <= 0) break;
            screen.append(buffer, static_cast<size_t>(count));
        }
    };
    readUntil("Enter pass phrase for " + kKeys + "/encrypted.pem:");
    // Typed once the prompt has turned echo off, as a person would see it.
    termios modes = {};
    for (int wait = 0; wait < 3000 && tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ECHO) != 0; ++wait) {
        usleep(10000);
    }
    EXPECT_EQ(modes.c_lflag & ECHO, 0u) << "echo is off while the passphrase is typed";
    const std::string answer = kPassphrase + "\n";
    ASSERT_EQ(write(terminal, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    readUntil(": signed");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_NE(screen.find(path + ": signed"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kPassphrase), std::string::npos) << "not echoed\n" << screen;
    EXPECT_EQ(screen.find("pass phrase"), screen.rfind("pass phrase")) << "asked once\n" << screen;
    EXPECT_EQ(Run({"verify", "--key", kPublicKey, path}).out, path + ": ok\n");
}

std::string OpensslFingerprint(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) != 0;) output.append(buffer, count);
    pclose(pipe);
    return output.substr(0, output.find(' ')) + "\n";
}

TEST_F(Zvsign, VerifyAndFingerprintTakeThePublicHalfOfAPrivateKey) {
    const std::string path = SignedModule("module.dll");
    for (const std::string& key : {kPublicKey, kSigningKey, kKeys + "/public.der", kKeys + "/signing.der"}) {
        const Outcome verify = Run({"verify", "--key=" + key, path});
        EXPECT_EQ(verify.status, 0) << key << "\n" << verify.err;
        EXPECT_EQ(verify.out, path + ": ok\n") << key;
    }
    EXPECT_EQ(Run({"verify", "--passin", "pass:" + kPassphrase, "--key", kKeys + "/encrypted.der", path}).out,
              path + ": ok\n");

    // The figure the release prints beside the public key.
    const std::string expected =
        OpensslFingerprint("openssl pkey -pubin -in '" + kPublicKey + "' -outform DER | sha256sum");
    ASSERT_EQ(expected.size(), 65u) << expected;
    for (const std::vector<std::string>& key : {std::vector<std::string>{"--key", kPublicKey},
                                                {"--key", kSigningKey},
                                                {"--key", kKeys + "/public.der"},
                                                {"--passin", "pass:" + kPassphrase, "--key", kKeys + "/encrypted.pem"}}) {
        std::vector<std::string> arguments = {"fingerprint"};
        arguments.insert(arguments.end(), key.begin(), key.end());
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, 0) << key.back() << "\n" << run.err;
        EXPECT_EQ(run.out, expected) << key.back();
    }
    const std::string other =
        OpensslFingerprint("openssl pkey -pubin -in '" + kOtherPublicKey + "' -outform DER | sha256sum");
    EXPECT_EQ(Run({"fingerprint", "--key", kOtherPublicKey}).out, other);
    EXPECT_NE(other, expected);
}

TEST_F(Zvsign, UsageErrorsSayOneLineAndWhereHelpIs) {
    const std::string module = Put("module.dll", testing_support::BuildImage(SignablePlan()).bytes);
    const std::vector<uint8_t> before = ReadBytes(module);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* problem;
    } rows[] = {
        {"no command", {}, "no command"},
        {"an unknown command", {"stamp", module}, "unknown command 'stamp'"},
        {"an option before the command", {"--key", kPublicKey, "verify", module}, "the command comes first"},
        {"no key", {"verify", module}, "no --key"},
        {"no file", {"verify", "--key", kPublicKey}, "no file"},
        {"a file for fingerprint", {"fingerprint", "--key", kPublicKey, module}, "this command takes no file"},
        {"an unknown option", {"verify", "--force", "--key", kPublicKey, module}, "unknown option '--force'"},
        {"an unknown short option", {"verify", "-x", "--key", kPublicKey, module}, "unknown option '-x'"},
        {"a value for a flag", {"verify", "--strict=yes", "--key", kPublicKey, module}, "--strict takes no value"},
        {"no value", {"verify", module, "--key"}, "--key needs a value"},
        {"an empty value", {"verify", "--key=", module}, "--key needs a value"},
        {"--key twice", {"verify", "--key", kPublicKey, "--key", kPublicKey, module}, "--key given twice"},
        {"--out with two files", {"sign", "-o", module + ".out", "--key", kSigningKey, module, module},
         "--out takes one FILE, not 2"},
        {"--strict for sign", {"sign", "--strict", "--key", kSigningKey, module}, "--strict does not go with"},
        {"--out for verify", {"verify", "--out", "x", "--key", kPublicKey, module}, "--out does not go with"},
        {"--allow-unsigned-sections for verify", {"verify", "--allow-unsigned-sections", "--key", kPublicKey, module},
         "--allow-unsigned-sections does not go with"},
        {"--keyform other than PEM or DER", {"verify", "--keyform", "P12", "--key", kPublicKey, module},
         "--keyform takes PEM or DER"},
        {"a --passin of no known form", {"sign", "--passin", "secret", "--key", kSigningKey, module},
         "--passin takes pass:TEXT, env:VAR, file:PATH, fd:N or stdin"},
    };
    for (const auto& row : rows) {
        const Outcome run = Run(row.arguments);
        EXPECT_EQ(run.status, 2) << row.name << "\n" << run.err;
        EXPECT_EQ(run.out, "") << row.name;
        EXPECT_EQ(run.err.rfind(std::string("zvsign: ") + row.problem, 0), 0u) << row.name << "\n" << run.err;
        const size_t firstLine = run.err.find('\n');
        EXPECT_EQ(run.err.substr(firstLine + 1), "Try 'zvsign --help'.\n") << row.name << "\n" << run.err;
    }
    EXPECT_EQ(ReadBytes(module), before);
    // Options may follow the files, and "--" ends them.
    const Outcome run = Run({"verify", module, "--key", kPublicKey, "--", module});
    EXPECT_EQ(run.out, module + ": not signed\n" + module + ": not signed\n") << run.err;
}

TEST_F(Zvsign, HelpAndVersionAnswerOnStandardOutput) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"sign", "--help"}, {"stamp", "-h"}}) {
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, 0) << arguments[0];
        EXPECT_EQ(run.out.rfind("usage: zvsign sign", 0), 0u) << arguments[0];
        EXPECT_EQ(run.err, "") << arguments[0];
    }
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"}, {"verify", "--version"}}) {
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "zvsign " ZVSIGN_VERSION "\n");
    }

    // The help and the man page name the same options.
    const std::string help = Run({"--help"}).out;
    const std::vector<uint8_t> page = ReadBytes(ZVSIGN_MAN_PAGE);
    const std::string man(page.begin(), page.end());
    const std::regex option("--[a-z][a-z-]+");
    std::set<std::string> inHelp;
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) inHelp.insert(it->str());
    for (const char* expected : {"--key", "--keyform", "--passin", "--out", "--output", "--allow-unsigned-sections",
                                 "--strict", "--private", "--help", "--version"}) {
        EXPECT_EQ(inHelp.count(expected), 1u) << expected << " is in --help";
    }
    for (const std::string& name : inHelp) {
        // roff writes a dash in an option as \-.
        std::string escaped;
        for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(escaped), std::string::npos) << name << " is in the man page";
    }
    for (const char* text : {"  3  the key cannot be read or is not usable", "SIGINT, SIGTERM and SIGHUP",
                             "hard link", "symbolic", "read-only", "folder zvsign cannot write in"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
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
        std::vector<std::string> arguments = {"key-record", "--key", row.key, "--output", output};
        if (row.isPrivate) arguments.push_back("--private");
        const Outcome run = Run(arguments);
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
    // the public one, whatever form the key is in.
    const Outcome publicRecord = Run({"key-record", "--key", kPublicKey});
    const Outcome privateRecord = Run({"key-record", "--private", "--key", kSigningKey});
    ASSERT_EQ(publicRecord.status, 0) << publicRecord.err;
    ASSERT_EQ(privateRecord.status, 0) << privateRecord.err;
    ASSERT_EQ(publicRecord.out.size(), sizeof(RsaPublicKey));
    ASSERT_EQ(privateRecord.out.size(), sizeof(RsaPublicKey) + 128);
    EXPECT_EQ(privateRecord.out.substr(0, sizeof(RsaPublicKey)), publicRecord.out);
    EXPECT_EQ(Run({"key-record", "--key", kKeys + "/public.der"}).out, publicRecord.out);
    EXPECT_EQ(Run({"key-record", "--private", "--passin", "pass:" + kPassphrase, "--key", kKeys + "/encrypted.der"}).out,
              privateRecord.out);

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
    const std::string output = (directory_ / "record").string();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    } rows[] = {
        {"a private key without --private", {"--key", kSigningKey, "--output", output}, 3},
        {"--private with a public key", {"--private", "--key", kPublicKey, "--output", output}, 3},
        {"a 2048-bit key", {"--private", "--key", kKeys + "/rsa-2048.pem", "--output", output}, 3},
        {"a 1016-bit key", {"--private", "--key", kKeys + "/rsa-1016.pem", "--output", output}, 3},
        {"a file argument", {"--key", kPublicKey, "--output", output, "module.dll"}, 2},
        {"--output twice", {"--key", kPublicKey, "--output", output, "--output", output}, 2},
        {"no --key", {"--output", output}, 2},
        {"an output folder that is not there",
         {"--key", kPublicKey, "--output", (directory_ / "none" / "record").string()}, 1},
    };
    for (const auto& row : rows) {
        std::vector<std::string> arguments = {"key-record"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << row.name << ": said on stderr";
        EXPECT_EQ(run.out, "") << row.name;
        EXPECT_FALSE(fs::exists(output)) << row.name << ": no record written";
        if (row.status != 2) ExpectOnlyDiagnostics(run.err, row.name);
    }
}

}  // namespace
