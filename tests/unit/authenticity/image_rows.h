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

struct ImageRow {
    std::string name;
    std::function<void(ImagePlan&)> build;    // from DefaultImagePlan()
    std::function<void(BuiltImage&)> edit;    // then signed over, when it has a "signature"
    std::function<void(BuiltImage&)> damage;  // after signing
    authenticity::Reason expected;
    std::optional<authenticity::Reason> expectedFromFile = std::nullopt;  // when the file steps answer first
    const TestKeyPair* signingKey = &kTestKey;
    const TestKeyPair* checkingKey = &kTestKey;
};

BuiltImage MakeImage(const ImageRow& row);

// Checks each row with the test key on a copy in memory, then through CheckModuleFile on the
// simulated platform, where nothing but the held file may be left open.
void ExpectRows(const std::vector<ImageRow>& rows);

}  // namespace testing_support
