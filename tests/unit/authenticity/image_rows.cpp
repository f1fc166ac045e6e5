#include "tests/unit/authenticity/image_rows.h"

#include "authenticity/module_signature.h"
#include "platform/simulated.h"
#include "tests/unit/support/test_signing.h"

#include <gtest/gtest.h>

namespace authenticity {

void PrintTo(Reason reason, std::ostream* out) {
    *out << "\"" << ReasonText(reason) << "\" (" << static_cast<int>(reason) << ")";
}

}  // namespace authenticity

namespace testing_support {
namespace {

using authenticity::Reason;

const char16_t kModulePath[] = u"C:\\Modules\\zvcom.dll";

}  // namespace

BuiltImage MakeImage(const ImageRow& row) {
    ImagePlan plan = DefaultImagePlan();
    if (row.build) row.build(plan);
    BuiltImage image = BuildImage(plan);
    if (row.edit) row.edit(image);
    if (image.places.count("signature") != 0) SignImage(image, *row.signingKey);
    if (row.damage) row.damage(image);
    return image;
}

void ExpectRows(const std::vector<ImageRow>& rows) {
    for (const ImageRow& row : rows) {
        const BuiltImage image = MakeImage(row);
        const authenticity::ImageView view = {image.bytes.data(), static_cast<uint32_t>(image.bytes.size())};
        EXPECT_EQ(authenticity::CheckImageSignature(view, row.checkingKey->publicKey), row.expected) << row.name;

        simulated::ResetWorld();
        simulated::World& world = simulated::TheWorld();
        world.files[kModulePath].bytes = image.bytes;
        platform::UniqueFile held;
        const Reason fromFile = authenticity::CheckModuleFile(kModulePath, row.checkingKey->publicKey, &held);
        EXPECT_EQ(fromFile, row.expectedFromFile.value_or(row.expected)) << row.name << ", from the file";
        const bool verified = fromFile == Reason::Ok;
        EXPECT_EQ(held.IsHeld(), verified) << row.name << ": the file is held only when it verifies";
    }
}

}  // namespace testing_support
