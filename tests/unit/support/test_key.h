// The unit tests' own key pair, made at configure time. Tests link it as the library's
// built-in key, so they can sign the images they build.
#pragma once

#include "crypto/rsa.h"

namespace testing_support {

struct TestKeyPair {
    RsaPublicKey publicKey;
    uint8_t privateExponent[128];  // big-endian, right-aligned
};

extern const TestKeyPair kTestKey;

}  // namespace testing_support
