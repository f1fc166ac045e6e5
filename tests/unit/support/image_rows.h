// Rows of the image tables: how an image is built, changed before signing and damaged after,
// and what the check must answer, read from memory and through the file.
#pragma once

#include "authenticity/signed_image.h"
#include "tests/unit/support/pe_image_builder.h"
#include "tests/unit/support/test_key.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace authenticity {

// gtest shows reasons in words.
void PrintTo(Reason reason, std::ostream* out);

}  // namespace authenticity

namespace testing_support {

using Build = std::function<void(ImagePlan&)>;     // from DefaultImagePlan()
using Change = std::function<void(BuiltImage&)>;
using Offset = std::function<uint32_t(const BuiltImage&)>;  // also a value read from the image

// Where a row looks in a built image, plus delta.
Offset FileOffset(uint32_t offset);
Offset FieldAt(const std::string& field, int32_t delta = 0);  // a header field by its winnt.h name
Offset PlaceAt(const std::string& tag, uint32_t Place::*part, uint32_t delta = 0);  // a resource node
Offset SectionDataAt(uint32_t section, int32_t delta = 0);  // a section's raw data
Offset ResourceDirectoryAt(int32_t delta = 0);

// The 32-bit value stored at, plus delta.
Offset U32At(Offset at, uint32_t delta = 0);

// What a row does to an image.
Change Flip(Offset at);  // one byte, with 0x5A
Change SetU16(Offset at, uint16_t value);
Change SetU32(Offset at, uint32_t value);
Change SetU32(Offset at, Offset value);
Change CutAt(Offset length);

struct ImageRow {
    std::string name;
    Build build;
    Change edit;    // then signed over, when it has a "signature"
    Change damage;  // after signing
    authenticity::Reason expected;
    std::optional<authenticity::Reason> expectedFromFile;  // when the file steps answer first
    const TestKeyPair* signingKey = &kTestKey;
    const TestKeyPair* checkingKey = &kTestKey;

    ImageRow ThenDamage(Change change) const;
    ImageRow FromFile(authenticity::Reason reason) const;
    ImageRow SignedWith(const TestKeyPair& key) const;
    ImageRow CheckedWith(const TestKeyPair& key) const;
};

ImageRow SignedDefaultRow(std::string name, authenticity::Reason expected);
ImageRow BuildRow(std::string name, Build build, authenticity::Reason expected);
ImageRow EditRow(std::string name, Change edit, authenticity::Reason expected);
ImageRow DamageRow(std::string name, Change damage, authenticity::Reason expected);
ImageRow FlipRow(std::string name, Offset at, authenticity::Reason expected);

BuiltImage MakeImage(const ImageRow& row);

// Checks each row with its key in memory, then through CheckModuleFile on the simulated
// platform, where the file must be held exactly when it verifies.
void ExpectRows(const std::vector<ImageRow>& rows);

// The same for the row's image cut to every length in [from, to), each expected to give the
// row's reason: the exact vector a cut leaves makes a read past its end an error too.
void ExpectEveryCut(const ImageRow& row, const Offset& from, const Offset& to);

}  // namespace testing_support
