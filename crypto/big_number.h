#ifndef ZELVAR_CRYPTO_BIG_NUMBER_H
#define ZELVAR_CRYPTO_BIG_NUMBER_H

#include <cstdint>

// Unsigned multi-precision integers for the RSA public operation, sized for
// moduli of at most 1024 bits.
//
// Representation: a number is an array of 32-bit digits, least significant
// digit first. Its length in digits travels beside it; digits at or past the
// length do not exist as far as a routine is concerned. A number's
// significant length is the index of its highest non-zero digit plus one
// (0 for zero); any digits above it are zero.
//
// Buffer sizes, all fixed local arrays (no heap):
// - a number: kBigDigits (33), one digit more than a 1024-bit value needs;
// - a product of two numbers: kBigProductDigits (66);
// - the normalised dividend inside division: kBigDividendDigits (67), the
//   product plus the digit that normalising shifts out.
//
// Nothing here uses a 64-bit type: digit products are formed from 16-bit
// halves and division divides only 32-bit values by 32-bit values.
//
// Verification handles only public data (a signature and a public key), so
// these routines are not constant-time and return early where that is
// simpler.
//
// Unless a prototype says otherwise, an output may not overlap any input.

constexpr uint32_t kBigDigits = 33;
constexpr uint32_t kBigProductDigits = 2 * kBigDigits;
constexpr uint32_t kBigDividendDigits = kBigProductDigits + 1;

// Decodes the big-endian byte string src[0..srcLength) into x[0..length).
// Requires srcLength <= 4 * length. Digits above the value are zeroed.
void BigDecode(uint32_t* x, uint32_t length, const uint8_t* src, uint32_t srcLength);

// Encodes x[0..length) as exactly dstLength big-endian bytes, padding at the
// front with zero bytes. Requires the value to fit in dstLength bytes: any
// higher bytes are dropped.
void BigEncode(uint8_t* dst, uint32_t dstLength, const uint32_t* x, uint32_t length);

void BigZero(uint32_t* x, uint32_t length);

// dst and src may be the same array, not partly overlapping ones.
void BigCopy(uint32_t* dst, const uint32_t* src, uint32_t length);

uint32_t BigSignificantLength(const uint32_t* x, uint32_t length);

// Number of bits in digit: 0 for 0, 32 when the top bit is set.
uint32_t DigitBitLength(uint32_t digit);

// Compares a[0..length) with b[0..length): returns -1, 0 or 1 as a is below,
// equal to or above b. A length of 0 compares equal.
int BigCompare(const uint32_t* a, const uint32_t* b, uint32_t length);

// d = a - b over length digits, returning the borrow out (0 or 1). d may be
// a or b.
uint32_t BigSubtract(uint32_t* d, const uint32_t* a, const uint32_t* b, uint32_t length);

// d = a << bits over length digits, returning the digit shifted out of the
// top. Requires bits < 32. d may be a.
uint32_t BigShiftLeft(uint32_t* d, const uint32_t* a, uint32_t length, uint32_t bits);

// d = a >> bits over length digits, filling the top with zero bits.
// Requires bits < 32. d may be a.
void BigShiftRight(uint32_t* d, const uint32_t* a, uint32_t length, uint32_t bits);

// high:low = a * b.
void DigitMultiply(uint32_t a, uint32_t b, uint32_t* high, uint32_t* low);

// product[0..2*length) = a[0..length) * b[0..length). Requires
// length <= kBigDigits. product may not overlap a or b; a and b may be the
// same array.
void BigMultiply(uint32_t* product, const uint32_t* a, const uint32_t* b, uint32_t length);

// a[0..length] -= q * b[0..length), returning the borrow out of a[length]
// (0 or 1). Note that a has length + 1 digits.
uint32_t BigSubtractMultiple(uint32_t* a, const uint32_t* b, uint32_t q, uint32_t length);

// The quotient digit estimate of division: floor(high:low / (top + 1)),
// exactly, or high when top is 0xFFFFFFFF and top + 1 would be 2^32.
// Requires top >= 2^31 (a normalised divisor's top digit) and high <= top.
// Dividing by top + 1 keeps it at or below the true quotient digit.
uint32_t DigitQuotientEstimate(uint32_t high, uint32_t low, uint32_t top);

// Divides dividend[0..dividendLength) by divisor[0..divisorLength):
// quotient[0..dividendLength) and remainder[0..divisorLength). Requires
// dividendLength <= kBigProductDigits and divisorLength <= kBigDigits. A
// divisor of zero writes nothing. quotient may not overlap anything;
// remainder may be dividend or divisor.
void BigDivide(uint32_t* quotient, uint32_t* remainder, const uint32_t* dividend,
               uint32_t dividendLength, const uint32_t* divisor, uint32_t divisorLength);

// result = a * b mod n, all over length digits. Requires
// length <= kBigDigits and n non-zero; a and b need not be below n. result
// may be a, b or n.
void BigModMultiply(uint32_t* result, const uint32_t* a, const uint32_t* b, const uint32_t* n,
                    uint32_t length);

// result = base ^ exponent mod n, base, n and result over length digits,
// exponent over exponentLength digits. Requires 1 <= length <= kBigDigits,
// n non-zero and base < n (it is not reduced first). A zero exponent gives
// 1. result may be base.
void BigModPower(uint32_t* result, const uint32_t* base, const uint32_t* exponent,
                 uint32_t exponentLength, const uint32_t* n, uint32_t length);

#endif  // ZELVAR_CRYPTO_BIG_NUMBER_H
