#include "tests/unit/authenticity/image_rows.h"
#include "tests/unit/authenticity/other_test_key.h"
#include "tests/unit/support/test_signing.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

namespace {

using ResourceWalk = testing_support::SimulatedWorldTest;

using authenticity::Reason;
using testing_support::BuiltImage;
using testing_support::Directory;
using testing_support::ImageRow;
using testing_support::ImagePlan;
using testing_support::kNamedEntry;
using testing_support::Leaf;
using testing_support::Pattern;
using testing_support::ResourceNode;

constexpr uint32_t kEnglish = 0x409;

// The default tree's type 10 directory, and its entry 864.
ResourceNode& Rcdata(ImagePlan& plan) { return plan.resources.children.at(1); }
ResourceNode& SignatureId(ImagePlan& plan) { return Rcdata(plan).children.at(1); }

ResourceNode Placeholder(uint32_t name, uint32_t size) {
    return Leaf(name, std::vector<uint8_t>(size, 0), "signature");
}

void WriteSignature(BuiltImage& image, const testing_support::Signature& signature) {
    std::copy(signature.begin(), signature.end(), image.bytes.begin() + image.At("signature").data);
}

TEST_F(ResourceWalk, FindsTheFirstLanguageOfRcdata864) {
    testing_support::ExpectRows({
        {"the signed default image", nullptr, nullptr, nullptr, Reason::Ok},
        {"no type 10", [](ImagePlan& plan) { plan.resources.children.erase(plan.resources.children.begin() + 1); },
         nullptr, nullptr, Reason::NoSignatureType},
        {"type 10 only as a named entry", [](ImagePlan& plan) { Rcdata(plan).name = kNamedEntry | 10; }, nullptr,
         nullptr, Reason::NoSignatureType},
        {"a type's number is its low 16 bits", [](ImagePlan& plan) { Rcdata(plan).name = 0x0001000A; }, nullptr,
         nullptr, Reason::Ok},
        {"only the first type 10 is searched",
         [](ImagePlan& plan) {
             auto& types = plan.resources.children;
             types.insert(types.begin(), Directory(10, {Directory(1, {Leaf(kEnglish, Pattern(8, 1))})}));
         },
         nullptr, nullptr, Reason::NoSignatureEntry},
        {"type 10 without 864", [](ImagePlan& plan) { Rcdata(plan).children.pop_back(); }, nullptr, nullptr,
         Reason::NoSignatureEntry},
        {"a named entry with 864 in its low bits is passed over",
         [](ImagePlan& plan) {
             auto& ids = Rcdata(plan).children;
             ids.insert(ids.begin(), Directory(kNamedEntry | 864, {Leaf(kEnglish, Pattern(128, 2))}));
         },
         nullptr, nullptr, Reason::Ok},
        {"only a named entry with 864 in its low bits",
         [](ImagePlan& plan) { SignatureId(plan).name = kNamedEntry | 864; }, nullptr, nullptr,
         Reason::NoSignatureEntry},
        {"only the first entry 864 is tried",
         [](ImagePlan& plan) {
             auto& ids = Rcdata(plan).children;
             ids.insert(ids.begin() + 1, Directory(864, {}));
         },
         nullptr, nullptr, Reason::LanguageDirectoryEmpty},
        {"an identifier entry straight at the data entry",
         [](ImagePlan& plan) { SignatureId(plan) = Placeholder(864, 128); }, nullptr, nullptr, Reason::Ok},
        {"an empty language directory", [](ImagePlan& plan) { SignatureId(plan).children.clear(); }, nullptr,
         nullptr, Reason::LanguageDirectoryEmpty},
        {"the first language entry leads to a directory; the second is not tried",
         [](ImagePlan& plan) {
             SignatureId(plan).children = {Directory(kEnglish, {Leaf(0, Pattern(128, 3))}), Placeholder(0x804, 128)};
         },
         nullptr, nullptr, Reason::LanguageEntryIsDirectory},
        {"the first language entry, whatever its language",
         [](ImagePlan& plan) {
             SignatureId(plan).children = {Placeholder(0x804, 128), Leaf(kEnglish, Pattern(128, 4))};
         },
         nullptr, nullptr, Reason::Ok},
    });
}

TEST_F(ResourceWalk, TheSignatureIsExactly128BytesOfATypeOneBlockHoldingTheDigest) {
    const auto sized = [](uint32_t size) {
        return [size](ImagePlan& plan) { SignatureId(plan).children = {Placeholder(kEnglish, size)}; };
    };
    ImageRow otherKey = {"signed with another key", nullptr, nullptr, nullptr, Reason::SignatureBlockInvalid};
    otherKey.signingKey = &testing_support::kOtherTestKey;
    testing_support::ExpectRows({
        {"127 bytes are refused before the key is used", sized(127), nullptr, nullptr, Reason::SignatureTooShort},
        {"129 bytes fail inside the recovery with the length status", sized(129), nullptr, nullptr,
         Reason::SignatureTooLong},
        {"an empty signature", sized(0), nullptr, nullptr, Reason::SignatureTooShort},
        otherKey,
        {"one signature byte changed", nullptr, nullptr,
         [](BuiltImage& image) { image.bytes.at(image.At("signature").data + 64) ^= 0x01; },
         Reason::SignatureBlockInvalid},
        {"the placeholder never signed", nullptr, nullptr,
         [](BuiltImage& image) { WriteSignature(image, testing_support::Signature{}); },
         Reason::SignatureBlockInvalid},
        {"a type 01 block holding 20 bytes", nullptr, nullptr,
         [](BuiltImage& image) { WriteSignature(image, testing_support::SignPayload(Pattern(20, 5), testing_support::kTestKey)); },
         Reason::RecoveredLengthWrong},
        {"a type 01 block holding another digest", nullptr, nullptr,
         [](BuiltImage& image) { WriteSignature(image, testing_support::SignPayload(Pattern(16, 6), testing_support::kTestKey)); },
         Reason::DigestMismatch},
        {"the signature's address mapped through a later section", nullptr, nullptr,
         [](BuiltImage& image) {
             const uint32_t moved = image.sectionRawOffsets[3] + 0x10;
             std::copy_n(image.bytes.begin() + image.At("signature").data, 128, image.bytes.begin() + moved);
             testing_support::PutU32(image.bytes, image.At("signature").node,
                                     testing_support::GetU32(image.bytes, image.Field("sections[3].VirtualAddress")) + 0x10);
         },
         Reason::Ok},
    });
}

}  // namespace
