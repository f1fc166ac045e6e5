#include "tests/unit/support/test_signing.h"

#include "crypto/big_number.h"
#include "crypto/md5.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testing_support {

Signature SignPayload(const std::vector<uint8_t>& payload, const TestKeyPair& key) {
    const uint32_t modulusLength = (key.publicKey.bits + 7u) / 8u;
    if (payload.size() + 11 > modulusLength) throw std::invalid_argument("payload too long for the key");
    std::vector<uint8_t> block(modulusLength, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    const size_t separator = modulusLength - payload.size() - 1;
    block[separator] = 0x00;
    std::copy(payload.begin(), payload.end(), block.begin() + separator + 1);

    uint32_t base[kBigDigits];
    uint32_t modulus[kBigDigits];
    uint32_t exponent[kBigDigits];
    uint32_t result[kBigDigits];
    BigDecode(base, kBigDigits, block.data(), modulusLength);
    BigDecode(modulus, kBigDigits, key.publicKey.modulus, sizeof key.publicKey.modulus);
    BigDecode(exponent, kBigDigits, key.privateExponent, sizeof key.privateExponent);
    BigModPower(result, base, exponent, kBigDigits, modulus, kBigDigits);
    Signature signature;
    BigEncode(signature.data(), static_cast<uint32_t>(signature.size()), result, kBigDigits);
    return signature;
}

Digest SignedRangeDigest(const BuiltImage& image) {
    std::vector<uint8_t> copy(image.bytes.begin(), image.bytes.begin() + image.resourceDirectory);
    // Only what of the two fields lies inside the range: it may end before them.
    const auto zero = [&copy](uint32_t at, uint32_t count) {
        for (uint32_t i = at; i < at + count && i < copy.size(); ++i) copy[i] = 0;
    };
    zero(image.Field("CheckSum"), 4);
    zero(image.Field("DataDirectory[4].VirtualAddress"), 8);
    Digest digest;
    Md5Digest(copy.data(), static_cast<uint32_t>(copy.size()), digest.data());
    return digest;
}

void SignImage(BuiltImage& image, const TestKeyPair& key) {
    const Digest digest = SignedRangeDigest(image);
    const Signature signature = SignPayload(std::vector<uint8_t>(digest.begin(), digest.end()), key);
    const Place& place = image.At("signature");
    const uint32_t size = GetU32(image.bytes, place.node + 4);
    std::copy_n(signature.begin(), std::min<uint32_t>(size, 128), image.bytes.begin() + place.data);
}

const std::vector<uint8_t>& SignedDefaultImage() {
    static const std::vector<uint8_t> bytes = [] {
        BuiltImage image = BuildImage(DefaultImagePlan());
        SignImage(image);
        return image.bytes;
    }();
    return bytes;
}

}  // namespace testing_support
