#include "crypto/big_number.h"

// See big_number.h for the representation and each routine's contract.

void BigDecode(uint32_t* x, uint32_t length, const uint8_t* src, uint32_t srcLength) {
    BigZero(x, length);
    for (uint32_t i = 0; i < srcLength; ++i) {
        uint32_t fromEnd = srcLength - 1 - i;
        x[fromEnd / 4] |= static_cast<uint32_t>(src[i]) << (8 * (fromEnd % 4));
    }
}

void BigEncode(uint8_t* dst, uint32_t dstLength, const uint32_t* x, uint32_t length) {
    for (uint32_t i = 0; i < dstLength; ++i) {
        uint32_t fromEnd = dstLength - 1 - i;
        uint32_t digit = fromEnd / 4 < length ? x[fromEnd / 4] : 0;
        dst[i] = static_cast<uint8_t>(digit >> (8 * (fromEnd % 4)));
    }
}

void BigZero(uint32_t* x, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        x[i] = 0;
    }
}

void BigCopy(uint32_t* dst, const uint32_t* src, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        dst[i] = src[i];
    }
}

uint32_t BigSignificantLength(const uint32_t* x, uint32_t length) {
    while (length > 0 && x[length - 1] == 0) {
        --length;
    }
    return length;
}

uint32_t DigitBitLength(uint32_t digit) {
    uint32_t bits = 0;
    while (digit != 0) {
        ++bits;
        digit >>= 1;
    }
    return bits;
}

int BigCompare(const uint32_t* a, const uint32_t* b, uint32_t length) {
    while (length > 0) {
        --length;
        if (a[length] != b[length]) {
            return a[length] < b[length] ? -1 : 1;
        }
    }
    return 0;
}

uint32_t BigSubtract(uint32_t* d, const uint32_t* a, const uint32_t* b, uint32_t length) {
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t ai = a[i];
        uint32_t bi = b[i];
        uint32_t diff = ai - bi - borrow;
        borrow = (ai < bi || (ai == bi && borrow != 0)) ? 1 : 0;
        d[i] = diff;
    }
    return borrow;
}

uint32_t BigShiftLeft(uint32_t* d, const uint32_t* a, uint32_t length, uint32_t bits) {
    if (bits == 0) {
        // A shift by 32 - 0 would be undefined below.
        BigCopy(d, a, length);
        return 0;
    }
    uint32_t carry = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t digit = a[i];
        d[i] = (digit << bits) | carry;
        carry = digit >> (32 - bits);
    }
    return carry;
}

void BigShiftRight(uint32_t* d, const uint32_t* a, uint32_t length, uint32_t bits) {
    if (bits == 0) {
        BigCopy(d, a, length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t above = i + 1 < length ? a[i + 1] : 0;
        d[i] = (a[i] >> bits) | (above << (32 - bits));
    }
}

void DigitMultiply(uint32_t a, uint32_t b, uint32_t* high, uint32_t* low) {
    // The halves stay in uint32_t: as uint16_t they would promote to int and
    // 0xFFFF * 0xFFFF would overflow it.
    uint32_t aLow = a & 0xFFFF;
    uint32_t aHigh = a >> 16;
    uint32_t bLow = b & 0xFFFF;
    uint32_t bHigh = b >> 16;

    uint32_t lowLow = aLow * bLow;
    uint32_t lowHigh = aLow * bHigh;
    uint32_t highLow = aHigh * bLow;
    uint32_t highHigh = aHigh * bHigh;

    uint32_t middle = lowHigh + highLow;
    uint32_t middleCarry = middle < lowHigh ? 0x10000 : 0;

    uint32_t resultLow = lowLow + (middle << 16);
    uint32_t lowCarry = resultLow < lowLow ? 1 : 0;

    *low = resultLow;
    *high = highHigh + (middle >> 16) + middleCarry + lowCarry;
}

void BigMultiply(uint32_t* product, const uint32_t* a, const uint32_t* b, uint32_t length) {
    BigZero(product, 2 * length);
    uint32_t aLength = BigSignificantLength(a, length);
    uint32_t bLength = BigSignificantLength(b, length);
    for (uint32_t i = 0; i < aLength; ++i) {
        uint32_t ai = a[i];
        if (ai == 0) {
            continue;
        }
        uint32_t carry = 0;
        for (uint32_t j = 0; j < bLength; ++j) {
            uint32_t high;
            uint32_t low;
            DigitMultiply(ai, b[j], &high, &low);
            // (2^32 - 1)^2 + 2 * (2^32 - 1) still fits in two digits.
            low += carry;
            high += low < carry ? 1 : 0;
            low += product[i + j];
            high += low < product[i + j] ? 1 : 0;
            product[i + j] = low;
            carry = high;
        }
        // Rows before this one never reach this digit, so this cannot carry.
        product[i + bLength] += carry;
    }
}

uint32_t BigSubtractMultiple(uint32_t* a, const uint32_t* b, uint32_t q, uint32_t length) {
    uint32_t carry = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t high;
        uint32_t low;
        DigitMultiply(q, b[i], &high, &low);
        low += carry;
        high += low < carry ? 1 : 0;
        uint32_t ai = a[i];
        a[i] = ai - low;
        // When high is at its largest, low is 0 and cannot borrow.
        carry = high + (ai < low ? 1 : 0);
    }
    uint32_t top = a[length];
    a[length] = top - carry;
    return top < carry ? 1 : 0;
}

// Pairs of digits hold the values of up to 64 bits that the quotient
// estimate works on.
static bool PairAtLeast(uint32_t high, uint32_t low, uint32_t otherHigh, uint32_t otherLow) {
    return high != otherHigh ? high > otherHigh : low >= otherLow;
}

// Requires high:low >= otherHigh:otherLow.
static void PairSubtract(uint32_t* high, uint32_t* low, uint32_t otherHigh, uint32_t otherLow) {
    uint32_t borrow = *low < otherLow ? 1 : 0;
    *low -= otherLow;
    *high -= otherHigh + borrow;
}

uint32_t DigitQuotientEstimate(uint32_t remainderHigh, uint32_t remainderLow, uint32_t top) {
    if (top == 0xFFFFFFFF) {
        // s would be 2^32, and dividing by it keeps the high digit.
        return remainderHigh;
    }
    uint32_t s = top + 1;
    uint32_t sHigh = s >> 16;
    uint32_t high = remainderHigh;
    uint32_t low = remainderLow;
    uint32_t productHigh;
    uint32_t productLow;

    // Dividing by sHigh + 1 underestimates; the loop makes up the few units
    // missing. The quotient half is below 2^16 because remainderHigh < s.
    uint32_t quotientHigh = sHigh == 0xFFFF ? remainderHigh >> 16 : remainderHigh / (sHigh + 1);
    DigitMultiply(quotientHigh, s, &productHigh, &productLow);
    PairSubtract(&high, &low, (productHigh << 16) | (productLow >> 16), productLow << 16);
    while (PairAtLeast(high, low, s >> 16, s << 16)) {
        PairSubtract(&high, &low, s >> 16, s << 16);
        ++quotientHigh;
    }

    // What is left is below s * 2^16, so high < 2^16 and the dividend of this
    // half fits in one digit.
    uint32_t quotientLow =
        sHigh == 0xFFFF ? (high & 0xFFFF) : ((high << 16) | (low >> 16)) / (sHigh + 1);
    DigitMultiply(quotientLow, s, &productHigh, &productLow);
    PairSubtract(&high, &low, productHigh, productLow);
    while (PairAtLeast(high, low, 0, s)) {
        PairSubtract(&high, &low, 0, s);
        ++quotientLow;
    }

    return (quotientHigh << 16) + quotientLow;
}

void BigDivide(uint32_t* quotient, uint32_t* remainder, const uint32_t* dividend,
               uint32_t dividendLength, const uint32_t* divisor, uint32_t divisorLength) {
    uint32_t length = BigSignificantLength(divisor, divisorLength);
    if (length == 0) {
        return;
    }
    BigZero(quotient, dividendLength);

    // Normalising gives the divisor's top digit its top bit, which keeps the
    // estimate within a few units of the true quotient digit.
    uint32_t shift = 32 - DigitBitLength(divisor[length - 1]);
    uint32_t v[kBigDigits];
    BigShiftLeft(v, divisor, length, shift);
    uint32_t u[kBigDividendDigits];
    BigZero(u, kBigDividendDigits);
    u[dividendLength] = BigShiftLeft(u, dividend, dividendLength, shift);

    uint32_t top = v[length - 1];
    for (uint32_t j = dividendLength + 1; j-- > length;) {
        // The running remainder is u[j - length .. j], below v * 2^32, so
        // u[j] <= top.
        uint32_t* window = u + (j - length);
        uint32_t q = DigitQuotientEstimate(u[j], u[j - 1], top);
        BigSubtractMultiple(window, v, q, length);
        while (window[length] != 0 || BigCompare(window, v, length) >= 0) {
            window[length] -= BigSubtract(window, window, v, length);
            ++q;
        }
        quotient[j - length] = q;
    }

    BigZero(remainder, divisorLength);
    BigShiftRight(remainder, u, length, shift);
}

void BigModMultiply(uint32_t* result, const uint32_t* a, const uint32_t* b, const uint32_t* n,
                    uint32_t length) {
    uint32_t product[kBigProductDigits];
    uint32_t quotient[kBigProductDigits];
    BigMultiply(product, a, b, length);
    BigDivide(quotient, result, product, 2 * length, n, length);
}

void BigModPower(uint32_t* result, const uint32_t* base, const uint32_t* exponent,
                 uint32_t exponentLength, const uint32_t* n, uint32_t length) {
    // powers[v - 1] = base^v mod n for the 2-bit window values v of 1 to 3.
    uint32_t powers[3][kBigDigits] = {};
    BigCopy(powers[0], base, length);
    BigModMultiply(powers[1], powers[0], powers[0], n, length);
    BigModMultiply(powers[2], powers[1], powers[0], n, length);

    // Zeroed whole, like powers: every digit is defined, even past length.
    uint32_t t[kBigDigits] = {};
    t[0] = 1;

    uint32_t digits = BigSignificantLength(exponent, exponentLength);
    for (uint32_t i = digits; i-- > 0;) {
        uint32_t digit = exponent[i];
        uint32_t pairs = i + 1 == digits ? (DigitBitLength(digit) + 1) / 2 : 16;
        for (uint32_t pair = pairs; pair-- > 0;) {
            BigModMultiply(t, t, t, n, length);
            BigModMultiply(t, t, t, n, length);
            uint32_t v = (digit >> (2 * pair)) & 3;
            if (v != 0) {
                BigModMultiply(t, t, powers[v - 1], n, length);
            }
        }
    }
    BigCopy(result, t, length);
}
