// Keys the fuzz build is configured with (fuzz_keys.cpp.in).
#pragma once

#include "crypto/rsa.h"
#include "tests/unit/support/test_key.h"  // testing_support::kTestKey: the fuzz key pair

namespace fuzzing {

// The build's verification key record, as the DLL carries it: the real modules the win32
// build signed verify with it.
extern const RsaPublicKey kBuildKey;

}  // namespace fuzzing
