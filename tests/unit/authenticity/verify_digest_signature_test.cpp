#include "authenticity/signed_image.h"
#include "tests/unit/support/image_rows.h"
#include "tests/unit/support/simulated_world_fixture.h"
#include "tests/unit/support/test_signing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using VerifyDigestSignature = testing_support::SimulatedWorldTest;

using authenticity::ImageView;
using authenticity::Reason;

// What the check hands over for the signed default image: the bytes before the resource
// directory and the signature, both reading the checksum and the certificate entry as zeros.
struct Views {
    ImageView signedRange;
    ImageView signature;
};

Views ViewsOf(const testing_support::BuiltImage& image) {
    ImageView whole = {image.bytes.data(), static_cast<uint32_t>(image.bytes.size())};
    Views views = {};
    EXPECT_TRUE(authenticity::ZeroRange(&whole, image.Field("CheckSum"), 4));
    EXPECT_TRUE(authenticity::ZeroRange(&whole, image.Field("DataDirectory[4].VirtualAddress"), 8));
    EXPECT_TRUE(authenticity::SubView(whole, 0, image.resourceDirectory, &views.signedRange));
    EXPECT_TRUE(authenticity::SubView(whole, image.At("signature").data, 128, &views.signature));
    return views;
}

TEST_F(VerifyDigestSignature, RefusesShortOrNegativeLengthsBeforeUsingTheKey) {
    testing_support::BuiltImage image = testing_support::BuildImage(testing_support::DefaultImagePlan());
    testing_support::SignImage(image);
    // Lengths of 2^31 and more are negative as signed 32-bit numbers; the views claiming them
    // are refused before any of their bytes is read.
    struct Row {
        const char* name;
        std::function<void(Views&)> change;
        Reason expected;
    };
    const std::vector<Row> rows = {
        {"the views the check hands over", [](Views&) {}, Reason::Ok},
        {"a signed range of 0 bytes", [](Views& views) { views.signedRange.size = 0; }, Reason::DigestRangeEmpty},
        {"a signed range of 2^31 bytes", [](Views& views) { views.signedRange.size = 0x80000000u; },
         Reason::DigestRangeEmpty},
        {"a signature of 127 bytes", [](Views& views) { views.signature.size = 127; }, Reason::SignatureTooShort},
        {"a signature of 2^32 - 128 bytes", [](Views& views) { views.signature.size = 0xFFFFFF80u; },
         Reason::SignatureTooShort},
        {"a signature of 129 bytes", [](Views& views) { views.signature.size = 129; }, Reason::SignatureTooLong},
        {"a signed range one byte short", [](Views& views) { --views.signedRange.size; }, Reason::DigestMismatch},
        {"a signed range one byte long", [](Views& views) { ++views.signedRange.size; }, Reason::DigestMismatch},
        {"the checksum read as the file has it", [](Views& views) { views.signedRange.zeroed[0] = {}; },
         Reason::DigestMismatch},
    };
    for (const Row& row : rows) {
        Views views = ViewsOf(image);
        row.change(views);
        EXPECT_EQ(authenticity::VerifyDigestSignature(views.signedRange, views.signature,
                                                      testing_support::kTestKey.publicKey),
                  row.expected)
            << row.name;
    }
}

// zvsign prints these words for a module that fails: each reason needs its own.
TEST(ReasonText, EveryReasonHasWordsOfItsOwn) {
    std::set<std::string> seen;
    for (int value = static_cast<int>(authenticity::Reason::Ok);
         value <= static_cast<int>(authenticity::Reason::DigestMismatch); ++value) {
        const std::string text = authenticity::ReasonText(static_cast<authenticity::Reason>(value));
        EXPECT_NE(text, "unknown reason") << "reason " << value;
        EXPECT_TRUE(seen.insert(text).second) << "reason " << value << " has the words of another: " << text;
    }
}

}  // namespace
