#include "tests/unit/authenticity/other_test_key.h"
#include "tests/unit/support/image_rows.h"
#include "tests/unit/support/simulated_world_fixture.h"
#include "tests/unit/support/test_signing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using ResourceWalk = testing_support::SimulatedWorldTest;

using authenticity::Reason;
using testing_support::BuildRow;
using testing_support::BuiltImage;
using testing_support::DamageRow;
using testing_support::Directory;
using testing_support::ImagePlan;
using testing_support::kNamedEntry;
using testing_support::Leaf;
using testing_support::Pattern;
using testing_support::Place;
using testing_support::PlaceAt;
using testing_support::ResourceDirectoryAt;
using testing_support::ResourceNode;
using testing_support::SetU16;

constexpr uint32_t kEnglish = 0x409;

// The default tree's type 10 directory, and its entry 864.
ResourceNode& Rcdata(ImagePlan& plan) { return plan.resources.children.at(1); }
ResourceNode& SignatureId(ImagePlan& plan) { return Rcdata(plan).children.at(1); }

ResourceNode Placeholder(uint32_t name, uint32_t size) {
    return Leaf(name, std::vector<uint8_t>(size, 0), "signature");
}

TEST_F(ResourceWalk, FindsTheFirstLanguageOfRcdata864) {
    testing_support::ExpectRows({
        testing_support::SignedDefaultRow("the signed default image", Reason::Ok),
        BuildRow("no type 10", [](ImagePlan& plan) { plan.resources.children.erase(plan.resources.children.begin() + 1); },
                 Reason::NoSignatureType),
        BuildRow("type 10 only as a named entry", [](ImagePlan& plan) { Rcdata(plan).name = kNamedEntry | 10; },
                 Reason::NoSignatureType),
        BuildRow("a type's number is its low 16 bits", [](ImagePlan& plan) { Rcdata(plan).name = 0x0001000A; },
                 Reason::Ok),
        BuildRow("only the first type 10 is searched",
                 [](ImagePlan& plan) {
                     auto& types = plan.resources.children;
                     types.insert(types.begin(), Directory(10, {Directory(1, {Leaf(kEnglish, Pattern(8, 1))})}));
                 },
                 Reason::NoSignatureEntry),
        BuildRow("type 10 without 864", [](ImagePlan& plan) { Rcdata(plan).children.pop_back(); },
                 Reason::NoSignatureEntry),
        // The whole low 16 bits are the number: 11 is not 10, 865 is not 864.
        BuildRow("type 11 in place of type 10", [](ImagePlan& plan) { Rcdata(plan).name = 11; },
                 Reason::NoSignatureType),
        BuildRow("RCDATA 865 in place of 864", [](ImagePlan& plan) { SignatureId(plan).name = 865; },
                 Reason::NoSignatureEntry),
        BuildRow("a named entry with 864 in its low bits is passed over",
                 [](ImagePlan& plan) {
                     auto& ids = Rcdata(plan).children;
                     ids.insert(ids.begin(), Directory(kNamedEntry | 864, {Leaf(kEnglish, Pattern(128, 2))}));
                 },
                 Reason::Ok),
        BuildRow("only a named entry with 864 in its low bits",
                 [](ImagePlan& plan) { SignatureId(plan).name = kNamedEntry | 864; }, Reason::NoSignatureEntry),
        BuildRow("only the first entry 864 is tried",
                 [](ImagePlan& plan) {
                     auto& ids = Rcdata(plan).children;
                     ids.insert(ids.begin() + 1, Directory(864, {}));
                 },
                 Reason::LanguageDirectoryEmpty),
        BuildRow("an identifier entry straight at the data entry",
                 [](ImagePlan& plan) { SignatureId(plan) = Placeholder(864, 128); }, Reason::Ok),
        BuildRow("an empty language directory", [](ImagePlan& plan) { SignatureId(plan).children.clear(); },
                 Reason::LanguageDirectoryEmpty),
        BuildRow("the first language entry leads to a directory; the second is not tried",
                 [](ImagePlan& plan) {
                     SignatureId(plan).children = {Directory(kEnglish, {Leaf(0, Pattern(128, 3))}),
                                                   Placeholder(0x804, 128)};
                 },
                 Reason::LanguageEntryIsDirectory),
        // An entry just past a directory's count is never used, even when it is the one sought.
        BuildRow("an RCDATA entry just past the root's count",
                 [](ImagePlan& plan) { std::rotate(plan.resources.children.begin() + 1, plan.resources.children.begin() + 2,
                                                   plan.resources.children.end()); },
                 Reason::NoSignatureType)
            .ThenDamage(SetU16(ResourceDirectoryAt(14), 2)),
        DamageRow("an entry 864 just past the RCDATA directory's count", SetU16(PlaceAt("rcdata", &Place::node, 14), 1),
                  Reason::NoSignatureEntry),
        DamageRow("a language entry past a count of 0", SetU16(PlaceAt("signature id", &Place::node, 14), 0),
                  Reason::LanguageDirectoryEmpty),
        BuildRow("the first language entry, whatever its language",
                 [](ImagePlan& plan) {
                     SignatureId(plan).children = {Placeholder(0x804, 128), Leaf(kEnglish, Pattern(128, 4))};
                 },
                 Reason::Ok),
    });
}

TEST_F(ResourceWalk, TheSignatureIsExactly128BytesOfATypeOneBlockHoldingTheDigest) {
    const auto sized = [](uint32_t size) {
        return [size](ImagePlan& plan) { SignatureId(plan).children = {Placeholder(kEnglish, size)}; };
    };
    const auto writeSignature = [](testing_support::Signature signature) {
        return [signature](BuiltImage& image) {
            std::copy(signature.begin(), signature.end(), image.bytes.begin() + image.At("signature").data);
        };
    };
    const testing_support::TestKeyPair& key = testing_support::kTestKey;
    testing_support::ExpectRows({
        BuildRow("127 bytes are refused before the key is used", sized(127), Reason::SignatureTooShort),
        BuildRow("129 bytes fail inside the recovery with the length status", sized(129), Reason::SignatureTooLong),
        BuildRow("an empty signature", sized(0), Reason::SignatureTooShort),
        testing_support::SignedDefaultRow("signed with another key", Reason::SignatureBlockInvalid)
            .SignedWith(testing_support::kOtherTestKey),
        DamageRow("one signature byte changed",
                  [](BuiltImage& image) { image.bytes.at(image.At("signature").data + 64) ^= 0x01; },
                  Reason::SignatureBlockInvalid),
        DamageRow("the placeholder never signed", writeSignature(testing_support::Signature{}),
                  Reason::SignatureBlockInvalid),
        DamageRow("a type 01 block holding 20 bytes", writeSignature(testing_support::SignPayload(Pattern(20, 5), key)),
                  Reason::RecoveredLengthWrong),
        DamageRow("a type 01 block holding another digest",
                  writeSignature(testing_support::SignPayload(Pattern(16, 6), key)), Reason::DigestMismatch),
        DamageRow("the signature's address mapped through a later section",
                  [](BuiltImage& image) {
                      const uint32_t moved = image.sectionRawOffsets[3] + 0x10;
                      std::copy_n(image.bytes.begin() + image.At("signature").data, 128, image.bytes.begin() + moved);
                      testing_support::PutU32(image.bytes, image.At("signature").node,
                                              testing_support::GetU32(image.bytes, image.Field("sections[3].VirtualAddress")) + 0x10);
                  },
                  Reason::Ok),
    });
}

}  // namespace
