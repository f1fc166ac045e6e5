#include "tests/unit/support/image_rows.h"

#include "authenticity/module_signature.h"
#include "platform/simulated.h"
#include "tests/unit/support/test_signing.h"

#include <gtest/gtest.h>

#include <utility>

namespace authenticity {

void PrintTo(Reason reason, std::ostream* out) {
    *out << "\"" << ReasonText(reason) << "\" (" << static_cast<int>(reason) << ")";
}

}  // namespace authenticity

namespace testing_support {
namespace {

using authenticity::Reason;

const char16_t kModulePath[] = u"C:\\Modules\\zvcom.dll";

ImageRow MakeRow(std::string name, Build build, Change edit, Change damage, Reason expected) {
    ImageRow row;
    row.name = std::move(name);
    row.build = std::move(build);
    row.edit = std::move(edit);
    row.damage = std::move(damage);
    row.expected = expected;
    return row;
}

}  // namespace

Offset FileOffset(uint32_t offset) {
    return [offset](const BuiltImage&) { return offset; };
}

Offset FieldAt(const std::string& field, int32_t delta) {
    return [field, delta](const BuiltImage& image) { return image.Field(field) + delta; };
}

Offset PlaceAt(const std::string& tag, uint32_t Place::*part, uint32_t delta) {
    return [tag, part, delta](const BuiltImage& image) { return image.At(tag).*part + delta; };
}

Offset SectionDataAt(uint32_t section, int32_t delta) {
    return [section, delta](const BuiltImage& image) { return image.sectionRawOffsets.at(section) + delta; };
}

Offset ResourceDirectoryAt(int32_t delta) {
    return [delta](const BuiltImage& image) { return image.resourceDirectory + delta; };
}

Offset U32At(Offset at, uint32_t delta) {
    return [at, delta](const BuiltImage& image) { return GetU32(image.bytes, at(image)) + delta; };
}

Change Flip(Offset at) {
    return [at](BuiltImage& image) { image.bytes.at(at(image)) ^= 0x5A; };
}

Change SetU16(Offset at, uint16_t value) {
    return [at, value](BuiltImage& image) { PutU16(image.bytes, at(image), value); };
}

Change SetU32(Offset at, uint32_t value) {
    return [at, value](BuiltImage& image) { PutU32(image.bytes, at(image), value); };
}

Change SetU32(Offset at, Offset value) {
    return [at, value](BuiltImage& image) { PutU32(image.bytes, at(image), value(image)); };
}

Change CutAt(Offset length) {
    return [length](BuiltImage& image) { image.bytes.resize(length(image)); };
}

ImageRow ImageRow::ThenDamage(Change change) const {
    ImageRow row = *this;
    row.damage = std::move(change);
    return row;
}

ImageRow ImageRow::FromFile(Reason reason) const {
    ImageRow row = *this;
    row.expectedFromFile = reason;
    return row;
}

ImageRow ImageRow::SignedWith(const TestKeyPair& key) const {
    ImageRow row = *this;
    row.signingKey = &key;
    return row;
}

ImageRow ImageRow::CheckedWith(const TestKeyPair& key) const {
    ImageRow row = *this;
    row.checkingKey = &key;
    return row;
}

ImageRow SignedDefaultRow(std::string name, Reason expected) {
    return MakeRow(std::move(name), nullptr, nullptr, nullptr, expected);
}

ImageRow BuildRow(std::string name, Build build, Reason expected) {
    return MakeRow(std::move(name), std::move(build), nullptr, nullptr, expected);
}

ImageRow EditRow(std::string name, Change edit, Reason expected) {
    return MakeRow(std::move(name), nullptr, std::move(edit), nullptr, expected);
}

ImageRow DamageRow(std::string name, Change damage, Reason expected) {
    return MakeRow(std::move(name), nullptr, nullptr, std::move(damage), expected);
}

ImageRow FlipRow(std::string name, Offset at, Reason expected) {
    return DamageRow(std::move(name), Flip(std::move(at)), expected);
}

BuiltImage MakeImage(const ImageRow& row) {
    ImagePlan plan = DefaultImagePlan();
    if (row.build) row.build(plan);
    BuiltImage image = BuildImage(plan);
    if (row.edit) row.edit(image);
    if (image.places.count("signature") != 0) SignImage(image, *row.signingKey);
    if (row.damage) row.damage(image);
    return image;
}

namespace {

void ExpectImage(const std::string& name, const std::vector<uint8_t>& bytes, const ImageRow& row,
                 Reason expected, Reason expectedFromFile) {
    const authenticity::ImageView view = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    EXPECT_EQ(authenticity::CheckImageSignature(view, row.checkingKey->publicKey), expected) << name;

    simulated::ResetWorld();
    simulated::World& world = simulated::TheWorld();
    world.files[kModulePath].bytes = bytes;
    platform::UniqueFile held;
    const Reason fromFile = authenticity::CheckModuleFile(kModulePath, row.checkingKey->publicKey, &held);
    EXPECT_EQ(fromFile, expectedFromFile) << name << ", from the file";
    const bool verified = fromFile == Reason::Ok;
    EXPECT_EQ(held.IsHeld(), verified) << name << ": the file is held only when it verifies";
}

}  // namespace

void ExpectRows(const std::vector<ImageRow>& rows) {
    for (const ImageRow& row : rows) {
        ExpectImage(row.name, MakeImage(row).bytes, row, row.expected, row.expectedFromFile.value_or(row.expected));
    }
}

void ExpectEveryCut(const ImageRow& row, const Offset& from, const Offset& to) {
    const BuiltImage image = MakeImage(row);
    const uint32_t end = to(image);
    for (uint32_t length = from(image); length < end; ++length) {
        const std::vector<uint8_t> cut(image.bytes.begin(), image.bytes.begin() + length);
        ExpectImage(row.name + ", cut to " + std::to_string(length) + " bytes", cut, row, row.expected,
                    row.expectedFromFile.value_or(row.expected));
    }
}

}  // namespace testing_support
