#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crypto/big_number.h"
#include "tests/oracle/vector_file.h"

// The reference arithmetic here uses 64-bit types freely; it is deliberately
// the plain way, not the 16-bit-half way of the code under test.

namespace {

using Digits = std::vector<uint32_t>;

Digits Trim(Digits x) {
    while (!x.empty() && x.back() == 0) {
        x.pop_back();
    }
    return x;
}

std::string Text(const Digits& x) {
    Digits t = Trim(x);
    if (t.empty()) {
        return "0";
    }
    std::string text;
    char digit[12];
    for (size_t i = t.size(); i-- > 0;) {
        std::snprintf(digit, sizeof digit, i + 1 == t.size() ? "%x" : "%08x", t[i]);
        text += digit;
    }
    return text;
}

Digits RefMultiply(const Digits& a, const Digits& b) {
    Digits product(a.size() + b.size() + 1, 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        for (size_t k = i + b.size(); carry != 0; ++k) {
            uint64_t t = static_cast<uint64_t>(product[k]) + carry;
            product[k] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
    return Trim(product);
}

Digits RefAdd(const Digits& a, const Digits& b) {
    Digits sum(std::max(a.size(), b.size()) + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < sum.size(); ++i) {
        uint64_t t = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        sum[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return Trim(sum);
}

int RefCompare(const Digits& a, const Digits& b) {
    Digits x = Trim(a);
    Digits y = Trim(b);
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    for (size_t i = x.size(); i-- > 0;) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

// Digits that are often the ones carries and estimates trip over.
const uint32_t kAwkwardDigits[] = {0,          1,          0x0000FFFF, 0x00010000, 0x7FFFFFFF,
                                   0x80000000, 0x80000001, 0xFFFF0000, 0xFFFF0001, 0xFFFEFFFF,
                                   0xFFFFFFFE, 0xFFFFFFFF};

class Random {
  public:
    explicit Random(uint32_t seed) : engine_(seed) {}

    uint32_t Below(uint32_t limit) { return engine_() % limit; }

    uint32_t Digit() {
        if (Below(4) == 0) {
            return kAwkwardDigits[Below(sizeof kAwkwardDigits / sizeof kAwkwardDigits[0])];
        }
        return engine_();
    }

    Digits Number(size_t length) {
        Digits x(length);
        for (uint32_t& digit : x) {
            digit = Digit();
        }
        return x;
    }

    // Exactly length significant digits.
    Digits FullNumber(size_t length) {
        Digits x = Number(length);
        while (!x.empty() && x.back() == 0) {
            x.back() = engine_();
        }
        return x;
    }

  private:
    std::mt19937 engine_;
};

template <typename Vector>
uint32_t Len(const Vector& x) {
    return static_cast<uint32_t>(x.size());
}

TEST(BigDigitMultiply, MatchesTheFullProduct) {
    Random random(1);
    std::vector<uint32_t> values(std::begin(kAwkwardDigits), std::end(kAwkwardDigits));
    for (int i = 0; i < 200; ++i) {
        values.push_back(random.Digit());
    }
    for (uint32_t a : values) {
        for (uint32_t b : values) {
            uint32_t high;
            uint32_t low;
            DigitMultiply(a, b, &high, &low);
            uint64_t expected = static_cast<uint64_t>(a) * b;
            ASSERT_EQ(expected, (static_cast<uint64_t>(high) << 32) | low) << a << " * " << b;
        }
    }
}

TEST(BigDecodeEncode, ByteOrderAndPadding) {
    struct Row {
        const char* bytes;
        Digits digits;  // least significant first
    };
    const Row rows[] = {
        {"", {}},
        {"00", {}},
        {"01", {0x01}},
        {"0102030405", {0x02030405, 0x01}},
        {"000000ff00000000", {0x00000000, 0x000000FF}},
        {"fedcba9876543210", {0x76543210, 0xFEDCBA98}},
    };
    for (const Row& row : rows) {
        Bytes bytes;
        ASSERT_TRUE(BytesFromHex(row.bytes, &bytes));
        Digits x(4, 0xDEADBEEF);
        BigDecode(x.data(), Len(x), bytes.data(), Len(bytes));
        Digits expected = row.digits;
        expected.resize(4, 0);
        EXPECT_EQ(Text(expected), Text(x)) << "decoding " << row.bytes;
        EXPECT_EQ(expected, x) << "digits above the value must be zero, decoding " << row.bytes;

        // Encoding into more room pads with zeros at the front.
        Bytes encoded(bytes.size() + 5, 0xAA);
        BigEncode(encoded.data(), Len(encoded), x.data(), Len(x));
        Bytes padded(5 + bytes.size(), 0x00);
        std::copy(bytes.begin(), bytes.end(), padded.begin() + 5);
        EXPECT_EQ(HexFromBytes(padded), HexFromBytes(encoded)) << "encoding " << row.bytes;
    }
}

TEST(BigDecodeEncode, EncodingPastTheDigitsReadsNoneOfThem) {
    // The digits past the length hold a marker, which must not show in the
    // output: room beyond the number is zeros only.
    struct Row {
        Digits digits;
        uint32_t length;
        uint32_t dstLength;
        const char* expected;
    };
    const Row rows[] = {
        {{0x01020304, 0xAABBCCDD}, 1, 8, "0000000001020304"},
        {{0x01020304, 0xAABBCCDD}, 1, 5, "0001020304"},
        {{0x01020304, 0x05060708, 0xAABBCCDD, 0xEEFF0011}, 2, 12, "000000000506070801020304"},
        {{0xAABBCCDD}, 0, 4, "00000000"},
    };
    for (const Row& row : rows) {
        Bytes encoded(row.dstLength, 0x99);
        BigEncode(encoded.data(), row.dstLength, row.digits.data(), row.length);
        EXPECT_EQ(row.expected, HexFromBytes(encoded))
            << Text(row.digits) << " over " << row.length << " digits into " << row.dstLength << " bytes";
    }
}

TEST(BigDecodeEncode, RoundTripAtEveryLength) {
    Random random(2);
    for (uint32_t length = 0; length <= 4 * kBigDigits; ++length) {
        Bytes bytes(length);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random.Digit());
        }
        uint32_t x[kBigDigits];
        BigDecode(x, kBigDigits, bytes.data(), length);
        Bytes back(length);
        BigEncode(back.data(), length, x, kBigDigits);
        EXPECT_EQ(HexFromBytes(bytes), HexFromBytes(back)) << "length " << length;
    }
}

TEST(BigSignificantLength, IgnoresHighZeroDigits) {
    struct Row {
        Digits x;
        uint32_t expected;
    };
    const Row rows[] = {
        {{}, 0}, {{0}, 0}, {{0, 0, 0}, 0}, {{5}, 1}, {{0, 7, 0, 0}, 2}, {{1, 0, 0, 9}, 4},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, BigSignificantLength(row.x.data(), Len(row.x))) << Text(row.x);
    }
}

TEST(BigDigitBitLength, CountsUpToTheTopSetBit) {
    struct Row {
        uint32_t digit;
        uint32_t expected;
    };
    const Row rows[] = {{0, 0},          {1, 1},           {2, 2},           {3, 2},
                        {0xFFFF, 16},    {0x10000, 17},    {0x7FFFFFFF, 31}, {0x80000000, 32},
                        {0xFFFFFFFF, 32}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, DigitBitLength(row.digit)) << std::hex << row.digit;
    }
}

TEST(BigCompare, OrdersFromTheTopDigit) {
    struct Row {
        Digits a;
        Digits b;
        int expected;
    };
    const Row rows[] = {
        {{}, {}, 0},
        {{1, 2}, {1, 2}, 0},
        {{0xFFFFFFFF, 1}, {0, 2}, -1},  // a higher digit outweighs every lower one
        {{0, 2}, {0xFFFFFFFF, 1}, 1},
        {{1, 5}, {2, 5}, -1},
        {{3, 5}, {2, 5}, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, BigCompare(row.a.data(), row.b.data(), Len(row.a)))
            << Text(row.a) << " vs " << Text(row.b);
    }
}

TEST(BigSubtract, MatchesReferenceWithBorrow) {
    Random random(3);
    for (int i = 0; i < 2000; ++i) {
        uint32_t length = 1 + random.Below(kBigDigits);
        Digits a = random.Number(length);
        Digits b = random.Number(length);
        Digits d(length);
        uint32_t borrow = BigSubtract(d.data(), a.data(), b.data(), length);
        // a - b + borrow * 2^(32 length) == d, that is a + borrow * 2^.. == d + b.
        Digits left = a;
        if (borrow != 0) {
            left.resize(length + 1, 0);
            left[length] = 1;
        }
        ASSERT_EQ(Text(left), Text(RefAdd(d, b))) << Text(a) << " - " << Text(b);
        ASSERT_EQ(RefCompare(a, b) < 0 ? 1u : 0u, borrow) << Text(a) << " - " << Text(b);

        // In place over either operand.
        Digits inPlace = a;
        BigSubtract(inPlace.data(), inPlace.data(), b.data(), length);
        ASSERT_EQ(d, inPlace);
        inPlace = b;
        BigSubtract(inPlace.data(), a.data(), inPlace.data(), length);
        ASSERT_EQ(d, inPlace);
    }
}

TEST(BigShift, LeftAndRightByEveryCount) {
    Random random(4);
    for (uint32_t bits = 0; bits < 32; ++bits) {
        for (int i = 0; i < 30; ++i) {
            uint32_t length = 1 + random.Below(kBigDigits);
            Digits a = random.Number(length);

            Digits left(length);
            uint32_t out = BigShiftLeft(left.data(), a.data(), length, bits);
            Digits expected = RefMultiply(a, {1u << bits});
            Digits got = left;
            got.push_back(out);
            ASSERT_EQ(Text(expected), Text(got)) << Text(a) << " << " << bits;

            Digits right(length);
            BigShiftRight(right.data(), left.data(), length, bits);
            // Shifting back loses only the bits that went out of the top.
            Digits kept = a;
            if (bits != 0) {
                kept.back() &= 0xFFFFFFFFu >> bits;
            }
            ASSERT_EQ(Text(kept), Text(right)) << Text(a) << " << " << bits << " >> " << bits;

            Digits inPlace = a;
            ASSERT_EQ(out, BigShiftLeft(inPlace.data(), inPlace.data(), length, bits));
            ASSERT_EQ(left, inPlace);
            BigShiftRight(inPlace.data(), inPlace.data(), length, bits);
            ASSERT_EQ(right, inPlace);
        }
    }
}

TEST(BigMultiply, MatchesReference) {
    Random random(5);
    for (int i = 0; i < 600; ++i) {
        uint32_t length = 1 + random.Below(kBigDigits);
        Digits a = random.Number(length);
        Digits b = random.Number(length);
        if (i % 5 == 0) {
            // Rows of zero digits are skipped; the rest must still line up.
            for (uint32_t& digit : a) {
                digit = random.Below(3) == 0 ? 0 : digit;
            }
        }
        if (i % 7 == 0) {
            std::fill(a.begin(), a.end(), 0xFFFFFFFF);
            std::fill(b.begin(), b.end(), 0xFFFFFFFF);
        }
        Digits product(2 * length, 0xDEADBEEF);
        BigMultiply(product.data(), a.data(), b.data(), length);
        ASSERT_EQ(Text(RefMultiply(a, b)), Text(product)) << Text(a) << " * " << Text(b);

        Digits square(2 * length, 0xDEADBEEF);
        BigMultiply(square.data(), a.data(), a.data(), length);
        ASSERT_EQ(Text(RefMultiply(a, a)), Text(square)) << Text(a) << " squared";
    }
}

TEST(BigMultiply, ShortOperandsInALongLength) {
    // Significant lengths differ from the length passed: the product is
    // still written over twice the length.
    const uint32_t length = 8;
    Digits a = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0};
    Digits b = {3, 0, 0, 0, 0, 0, 0, 0};
    Digits product(2 * length, 0xDEADBEEF);
    BigMultiply(product.data(), a.data(), b.data(), length);
    Digits expected = RefMultiply(a, b);
    expected.resize(2 * length, 0);
    EXPECT_EQ(expected, product);
}

TEST(BigSubtractMultiple, MatchesReferenceWithBorrow) {
    Random random(6);
    for (int i = 0; i < 2000; ++i) {
        uint32_t length = 1 + random.Below(kBigDigits);
        Digits a = random.Number(length + 1);
        Digits b = random.Number(length);
        uint32_t q = random.Digit();
        Digits d = a;
        uint32_t borrow = BigSubtractMultiple(d.data(), b.data(), q, length);
        // a + borrow * 2^(32 (length + 1)) == d + q * b
        Digits left = a;
        if (borrow != 0) {
            left.resize(length + 2, 0);
            left[length + 1] = 1;
        }
        Digits right = RefAdd(d, RefMultiply(b, {q}));
        ASSERT_EQ(Text(left), Text(right)) << Text(a) << " - " << q << " * " << Text(b);
        ASSERT_EQ(RefCompare(a, RefMultiply(b, {q})) < 0 ? 1u : 0u, borrow);
    }
}

TEST(BigDigitQuotientEstimate, IsExactlyTheQuotientBySuccessor) {
    // Division still comes out right from a low estimate, through its upward
    // corrections, so only this test sees an estimate that falls short.
    Random random(12);
    std::vector<uint32_t> tops = {0x80000000, 0x80000001, 0xC0000000, 0xFFFEFFFE, 0xFFFEFFFF,
                                  0xFFFF0000, 0xFFFF0001, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 300; ++i) {
        tops.push_back(random.Digit() | 0x80000000);
    }
    for (uint32_t top : tops) {
        std::vector<uint32_t> highs = {0, 1, 0xFFFF, 0x10000, top / 2, top - 1, top};
        for (int i = 0; i < 20; ++i) {
            highs.push_back(random.Digit() % (static_cast<uint64_t>(top) + 1));
        }
        for (uint32_t high : highs) {
            for (uint32_t low : {0u, 1u, 0xFFFFu, 0xFFFF0000u, 0xFFFFFFFFu, random.Digit()}) {
                uint64_t dividend = (static_cast<uint64_t>(high) << 32) | low;
                uint64_t expected = top == 0xFFFFFFFF ? high : dividend / (static_cast<uint64_t>(top) + 1);
                ASSERT_EQ(expected, DigitQuotientEstimate(high, low, top))
                    << std::hex << high << ":" << low << " / (" << top << " + 1)";
            }
        }
    }
}

// Checks quotient * divisor + remainder == dividend and remainder < divisor.
void ExpectDivision(const Digits& dividend, const Digits& divisor) {
    Digits quotient(dividend.size(), 0xDEADBEEF);
    Digits remainder(divisor.size(), 0xDEADBEEF);
    BigDivide(quotient.data(), remainder.data(), dividend.data(), Len(dividend), divisor.data(),
              Len(divisor));
    std::string what = Text(dividend) + " / " + Text(divisor);
    ASSERT_EQ(Text(dividend), Text(RefAdd(RefMultiply(quotient, divisor), remainder))) << what;
    ASSERT_LT(RefCompare(remainder, divisor), 0) << what;

    // The remainder may take the place of either input.
    Digits inPlace;
    if (dividend.size() >= divisor.size()) {
        inPlace = dividend;
        BigDivide(quotient.data(), inPlace.data(), inPlace.data(), Len(dividend),
                  divisor.data(), Len(divisor));
        ASSERT_EQ(remainder, Digits(inPlace.begin(), inPlace.begin() + Len(divisor)))
            << what << ", remainder over the dividend";
    }
    inPlace = divisor;
    BigDivide(quotient.data(), inPlace.data(), dividend.data(), Len(dividend), inPlace.data(),
              Len(divisor));
    ASSERT_EQ(remainder, inPlace) << what << ", remainder over the divisor";
}

TEST(BigDivide, RandomLengths) {
    Random random(7);
    for (int i = 0; i < 1500; ++i) {
        uint32_t divisorLength = 1 + random.Below(kBigDigits);
        uint32_t dividendLength = 1 + random.Below(kBigProductDigits);
        Digits divisor = random.Number(divisorLength);
        if (BigSignificantLength(divisor.data(), divisorLength) == 0) {
            divisor[0] = 1;
        }
        ExpectDivision(random.Number(dividendLength), divisor);
    }
}

TEST(BigDivide, EveryEstimatePath) {
    // Top digits that normalise to all ones (estimate = high digit), into the
    // range where s's high half is 0xFFFF, to the smallest normalised top, and
    // all the shift counts in between; lower digits all zero, all ones or
    // random; dividends all ones (every quotient digit near the top) or random.
    const uint32_t tops[] = {1,          2,          3,          0x0000FFFF, 0x00010000,
                             0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFEFFFF, 0xFFFF0000,
                             0xFFFF0001, 0xFFFFFFFE, 0xFFFFFFFF};
    Random random(8);
    for (uint32_t top : tops) {
        for (uint32_t divisorLength : {1u, 2u, 5u, 32u, 33u}) {
            for (int lower = 0; lower < 3; ++lower) {
                Digits divisor(divisorLength);
                for (uint32_t& digit : divisor) {
                    digit = lower == 0 ? 0 : lower == 1 ? 0xFFFFFFFF : random.Digit();
                }
                divisor.back() = top;
                for (uint32_t dividendLength : {divisorLength, divisorLength + 1, 66u}) {
                    ExpectDivision(Digits(dividendLength, 0xFFFFFFFF), divisor);
                    ExpectDivision(random.Number(dividendLength), divisor);
                }
            }
        }
    }
}

TEST(BigDivide, DividendShorterThanDivisor) {
    ExpectDivision({5}, {1, 2, 3});
    ExpectDivision({0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 1});
    ExpectDivision({}, {7});
}

TEST(BigDivide, DivisorWithHighZeroDigits) {
    // The divisor's length is longer than its value; the remainder is written
    // over the whole length.
    ExpectDivision({0x12345678, 0x9ABCDEF0, 0x0FEDCBA9}, {0x10001, 0, 0, 0});
}

TEST(BigDivide, ZeroDivisorWritesNothing) {
    Digits dividend = {1, 2, 3};
    Digits divisor = {0, 0};
    Digits quotient(3, 0xDEADBEEF);
    Digits remainder(2, 0xDEADBEEF);
    BigDivide(quotient.data(), remainder.data(), dividend.data(), 3, divisor.data(), 2);
    EXPECT_EQ(Digits(3, 0xDEADBEEF), quotient);
    EXPECT_EQ(Digits(2, 0xDEADBEEF), remainder);
}

Digits RefModMultiply(const Digits& a, const Digits& b, const Digits& n) {
    Digits product = RefMultiply(a, b);
    product.resize(2 * n.size(), 0);
    Digits quotient(product.size());
    Digits remainder(n.size());
    BigDivide(quotient.data(), remainder.data(), product.data(), Len(product), n.data(), Len(n));
    return remainder;
}

TEST(BigModMultiply, IsTheRemainderOfTheProduct) {
    Random random(9);
    for (int i = 0; i < 500; ++i) {
        uint32_t length = 1 + random.Below(kBigDigits);
        Digits n = random.FullNumber(length);
        Digits a = random.Number(length);
        Digits b = random.Number(length);
        Digits expected = RefModMultiply(a, b, n);
        Digits result(length, 0xDEADBEEF);
        BigModMultiply(result.data(), a.data(), b.data(), n.data(), length);
        ASSERT_EQ(expected, result) << Text(a) << " * " << Text(b) << " mod " << Text(n);

        Digits inPlace = a;
        BigModMultiply(inPlace.data(), inPlace.data(), inPlace.data(), n.data(), length);
        ASSERT_EQ(RefModMultiply(a, a, n), inPlace) << "squaring in place";
        inPlace = n;
        BigModMultiply(inPlace.data(), a.data(), b.data(), inPlace.data(), length);
        ASSERT_EQ(expected, inPlace) << "result over n";
    }
}

// Right-to-left binary powering on top of BigModMultiply: another order of
// the same products than the 2-bit windows under test.
Digits RefModPower(Digits base, const Digits& exponent, const Digits& n) {
    uint32_t length = Len(n);
    Digits result(length, 0);
    result[0] = 1;
    for (uint32_t digit : exponent) {
        for (int bit = 0; bit < 32; ++bit) {
            if ((digit >> bit) & 1) {
                BigModMultiply(result.data(), result.data(), base.data(), n.data(), length);
            }
            BigModMultiply(base.data(), base.data(), base.data(), n.data(), length);
        }
    }
    return result;
}

Digits ModPower(const Digits& base, const Digits& exponent, const Digits& n) {
    Digits result(n.size(), 0xDEADBEEF);
    BigModPower(result.data(), base.data(), exponent.data(), Len(exponent), n.data(), Len(n));
    return result;
}

TEST(BigModPower, ExponentsOfChosenShape) {
    struct Row {
        const char* what;
        Digits exponent;
    };
    // Top digits with odd and even bit counts, zero digits below the top
    // (processed as 16 pairs of zeros), and high zero digits (skipped).
    const Row rows[] = {
        {"zero", {}},
        {"zero digits", {0, 0, 0}},
        {"one", {1}},
        {"two, one pair 10", {2}},
        {"three, one pair 11", {3}},
        {"four, pairs 01 00", {4}},
        {"top bit only", {0x80000000}},
        {"all ones", {0xFFFFFFFF}},
        {"2^32", {0, 1}},
        {"zero digits in the middle", {5, 0, 0, 1}},
        {"high zero digits", {0x10001, 0, 0}},
        {"65537", {65537}},
    };
    Random random(10);
    for (uint32_t length : {1u, 2u, 16u, 32u, 33u}) {
        Digits n = random.FullNumber(length);
        Digits base = RefModMultiply(random.Number(length), {1}, n);
        for (const Row& row : rows) {
            EXPECT_EQ(Text(RefModPower(base, row.exponent, n)),
                      Text(ModPower(base, row.exponent, n)))
                << row.what << ", " << length << "-digit modulus";
        }
    }
}

TEST(BigModPower, ZeroExponentGivesOne) {
    Digits n = {0x12345, 0x6789};
    Digits one = {1, 0};
    EXPECT_EQ(one, ModPower({5, 0}, {}, n));
    EXPECT_EQ(one, ModPower({5, 0}, {0, 0}, n));
    EXPECT_EQ(one, ModPower({0, 0}, {0}, n));
}

TEST(BigModPower, RandomOperands) {
    Random random(11);
    for (int i = 0; i < 40; ++i) {
        uint32_t length = 1 + random.Below(kBigDigits);
        Digits n = random.FullNumber(length);
        Digits base = RefModMultiply(random.Number(length), {1}, n);
        Digits exponent = random.Number(1 + random.Below(i < 30 ? 3 : kBigDigits));
        EXPECT_EQ(Text(RefModPower(base, exponent, n)), Text(ModPower(base, exponent, n)))
            << Text(base) << " ^ " << Text(exponent) << " mod " << Text(n);
    }
}

TEST(BigModPower, ResultOverTheBase) {
    Digits n = {0xFFFFFFFB, 0xFFFFFFFF, 7};
    Digits base = {0x1234, 0x5678, 3};
    Digits exponent = {0x10001};
    Digits expected = ModPower(base, exponent, n);
    Digits inPlace = base;
    BigModPower(inPlace.data(), inPlace.data(), exponent.data(), 1, n.data(), 3);
    EXPECT_EQ(expected, inPlace);
}

}  // namespace
