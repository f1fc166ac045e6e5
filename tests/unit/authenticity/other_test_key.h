// A key pair other than the built-in test key.
#pragma once

#include "tests/unit/support/test_key.h"

namespace testing_support {

extern const TestKeyPair kOtherTestKey;

}  // namespace testing_support
