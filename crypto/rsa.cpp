#include "crypto/rsa.h"

#include "crypto/big_number.h"

namespace {

// The smallest valid block: 0x00 0x01, eight 0xFF, the 0x00 separator.
constexpr uint32_t kMinimumPadding = 11;

// Volatile stores, so that clearing storage about to go out of scope is not
// dropped as a dead store.
void WipeBytes(void* data, uint32_t length) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = 0;
    }
}

}  // namespace

int RsaPublicRecover(uint8_t* output, uint32_t* outputLength, const uint8_t* input,
                     uint32_t inputLength, const RsaPublicKey* key) {
    uint32_t bits = key->bits;
    uint32_t modulusLength = (bits + 7) / 8;
    if (inputLength > modulusLength) {
        return kRsaBadLength;
    }
    // Every buffer below is sized for this limit; a larger key would overrun
    // them.
    if (bits > kRsaMaxModulusBits) {
        return kRsaBadData;
    }

    uint32_t m[kBigDigits];
    uint32_t n[kBigDigits];
    uint32_t e[kBigDigits];
    BigDecode(m, kBigDigits, input, inputLength);  // NOLINT(readability-suspicious-call-argument): digits, then bytes
    BigDecode(n, kBigDigits, key->modulus, kRsaMaxModulusBytes);
    BigDecode(e, kBigDigits, key->exponent, kRsaMaxModulusBytes);

    // Compare over whichever is longer: when bits overstates the modulus,
    // m can have significant digits above n's.
    uint32_t nLength = BigSignificantLength(n, kBigDigits);
    uint32_t mLength = BigSignificantLength(m, kBigDigits);
    if (BigCompare(m, n, mLength > nLength ? mLength : nLength) >= 0) {
        return kRsaBadData;
    }

    uint32_t c[kBigDigits];
    BigModPower(c, m, e, kBigDigits, n, nLength);
    // Zero-filled so that the checks below read only defined bytes even for
    // blocks shorter than the minimum.
    uint8_t block[kRsaMaxModulusBytes] = {};
    BigEncode(block, modulusLength, c, nLength);
    WipeBytes(c, sizeof c);
    WipeBytes(m, sizeof m);

    if (block[0] != 0x00 || block[1] != 0x01) {
        return kRsaBadData;
    }
    uint32_t index = 2;
    while (index + 1 < modulusLength && block[index] == 0xFF) {
        ++index;
    }
    if (index >= modulusLength || block[index] != 0x00) {
        return kRsaBadData;
    }
    uint32_t payloadLength = modulusLength - index - 1;
    *outputLength = payloadLength;
    if (payloadLength + kMinimumPadding > modulusLength) {
        return kRsaBadData;
    }

    for (uint32_t i = 0; i < payloadLength; ++i) {
        output[i] = block[index + 1 + i];
    }
    WipeBytes(block, sizeof block);
    return kRsaOk;
}
