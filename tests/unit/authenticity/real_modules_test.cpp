// The check over the modules this build linked and signed, with the key built into the DLL.
// ZELVAR_REAL_SIGNED_MODULES and ZELVAR_REAL_UNSIGNED_MODULES name them, separated by '|'.
#include "authenticity/built_in_settings.h"
#include "authenticity/signed_image.h"
#include "crypto/rsa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using authenticity::Reason;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

struct Modules {
    std::vector<std::string> signedModules;
    std::vector<std::string> unsignedModules;
};

std::vector<std::string> ModuleList(const char* variable) {
    const char* list = std::getenv(variable);
    return list == nullptr ? std::vector<std::string>() : Split(list, '|');
}

Modules ListedModules() {
    return {ModuleList("ZELVAR_REAL_SIGNED_MODULES"), ModuleList("ZELVAR_REAL_UNSIGNED_MODULES")};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

authenticity::ImageView View(const std::vector<uint8_t>& image) {
    return {image.data(), static_cast<uint32_t>(image.size())};
}

Reason Check(const std::vector<uint8_t>& image) {
    return authenticity::CheckImageSignature(View(image), authenticity::kBuiltInKey);
}

class RealModules : public ::testing::Test {
protected:
    void SetUp() override {
        modules_ = ListedModules();
        if (modules_.signedModules.empty()) GTEST_SKIP() << "ZELVAR_REAL_SIGNED_MODULES names no modules";
    }
    Modules modules_;
};

TEST_F(RealModules, SignedOnesVerifyAndSurviveWhatTheSignatureDoesNotCover) {
    for (const std::string& path : modules_.signedModules) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> image = ReadFile(path);
        ASSERT_GT(image.size(), 1024u) << "cannot read the module";
        EXPECT_EQ(Check(image), Reason::Ok);

        authenticity::SignatureLayout layout = {};
        ASSERT_EQ(authenticity::LocateSignature(View(image), &layout), Reason::Ok);
        EXPECT_EQ(layout.signature.size, 128u);

        std::vector<uint8_t> checksum = image;
        checksum[layout.checkSumOffset] ^= 0x5A;
        EXPECT_EQ(Check(checksum), Reason::Ok) << "the checksum is outside the signature";

        std::vector<uint8_t> appended = image;
        appended.insert(appended.end(), 512, 0xC3);
        EXPECT_EQ(Check(appended), Reason::Ok) << "bytes after the resources are outside it";

        // The first section's raw data, the code, and the last byte before the resources.
        authenticity::SectionHeader first = {};
        ASSERT_EQ(authenticity::ReadSectionHeader(View(image), layout.headers, 0, &first), Reason::Ok);
        const uint32_t firstRaw = first.PointerToRawData;
        for (uint32_t offset : {firstRaw, firstRaw + 17, layout.signedRange.size - 1, 0x40u}) {
            std::vector<uint8_t> damaged = image;
            damaged[offset] ^= 0x01;
            EXPECT_EQ(Check(damaged), Reason::DigestMismatch) << "byte at 0x" << std::hex << offset;
        }
    }
}

TEST_F(RealModules, UnsignedOnesDoNot) {
    ASSERT_FALSE(modules_.unsignedModules.empty());
    for (const std::string& path : modules_.unsignedModules) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> image = ReadFile(path);
        ASSERT_GT(image.size(), 1024u) << "cannot read the module";
        EXPECT_EQ(Check(image), Reason::SignatureBlockInvalid) << "a placeholder of zeros recovers nothing";
    }
}

}  // namespace
