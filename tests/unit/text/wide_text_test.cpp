// The UTF-16 routines on their own, at the edges the library's fixed texts never reach: the
// ends of A-Z and a-z, full and empty buffers, conversions without arguments.
#include "text/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Show(const std::u16string& text) {
    std::string shown;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            shown += static_cast<char>(unit);
        } else {
            shown += "\\u" + std::to_string(static_cast<unsigned>(unit));
        }
    }
    return shown;
}

int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

TEST(WideText, ComparesWithOnlyAToZFolded) {
    struct Row {
        const char16_t* left;
        const char16_t* right;
        int expected;
    };
    const Row rows[] = {
        {u"", u"", 0},
        {u"abc", u"ABC", 0},
        {u"AZ", u"az", 0},                  // both ends of the range fold
        {u"@", u"`", -1},                   // the units just outside A-Z and a-z do not
        {u"[", u"{", -1},
        {u"[", u"z", -1},                   // '[' (0x5B) stays below 'z'
        {u"Z", u"[", 1},                    // 'Z' folds to 'z', above '['
        {u"A", u"`", 1},                    // 'A' folds to 'a', above '`'
        {u"\u00C0", u"\u00E0", -1},         // no other letter changes
        {u"1.3.0.1001", u"1.3.0.999", -1},  // text, not numbers
        {u"1.3", u"1.3.0", -1},             // ending first sorts first
        {u"1.3.0", u"1.3", 1},
        {u"\uFFFF", u"a", 1},               // unsigned 16-bit units
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Sign(text::CompareFolded(row.left, row.right)), row.expected)
            << Show(row.left) << " vs " << Show(row.right);
    }
}

TEST(WideText, UpperCasesOnlyAToZ) {
    std::u16string text = u"`az{@AZ[\u00E0\u0101";
    text::UpperCase(&text[0]);
    EXPECT_EQ(Show(text), Show(u"`AZ{@AZ[\u00E0\u0101"));
    EXPECT_EQ(text::Length(u""), 0u);
    EXPECT_EQ(text::Length(u"zvcom.dll"), 9u);
}

TEST(WideText, FindsTheFirstOccurrence) {
    struct Row {
        const char16_t* haystack;
        const char16_t* needle;
        int at;  // -1: not found
    };
    const Row rows[] = {
        {u"ZVCOM.DLL", u"ZVCOM.DLL", 0}, {u"X\\ZVCOM.DLL.TMP", u"ZVCOM.DLL", 2}, {u"ZVCOM.DL", u"ZVCOM.DLL", -1},
        {u"ZZVCOM.DLL", u"ZVCOM.DLL", 1}, {u"abc", u"", 0}, {u"", u"", 0}, {u"", u"a", -1},
        {u"aab", u"ab", 1}, {u"ab", u"b", 1}, {u"ab", u"c", -1},
    };
    for (const Row& row : rows) {
        const char16_t* found = text::Find(row.haystack, row.needle);
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - row.haystack), row.at)
            << Show(row.needle) << " in " << Show(row.haystack);
    }
}

TEST(WideText, CopiesAndAppendsWithinTheirBounds) {
    struct CopyRow {
        const char16_t* source;
        uint32_t count;
        const char16_t* expected;
    };
    const CopyRow copies[] = {
        {u"zvcom.dll", 20, u"zvcom.dll"}, {u"zvcom.dll", 9, u"zvcom.dll"}, {u"zvcom.dll", 5, u"zvcom"},
        {u"zvcom.dll", 0, u""},           {u"", 4, u""},
    };
    for (const CopyRow& row : copies) {
        std::vector<char16_t> out(12, u'#');
        out.back() = 0;  // so that a copy left unterminated still reads as a text
        text::CopyBounded(out.data(), row.source, row.count);
        EXPECT_EQ(Show(out.data()), Show(row.expected)) << Show(row.source) << ", at most " << row.count;
        EXPECT_EQ(out[std::u16string(row.expected).size() + 1], u'#') << "nothing written after the terminator";
    }

    struct AppendRow {
        const char16_t* start;
        uint32_t capacity;
        const char16_t* source;
        uint32_t count;
        const char16_t* expected;
    };
    const AppendRow appends[] = {
        {u"ab", 8, u"cd", 8, u"abcd"},
        {u"ab", 5, u"cdef", 8, u"abcd"},   // capacity 5: four units and the terminator
        {u"ab", 8, u"cdef", 1, u"abc"},    // at most count units of the source
        {u"abcd", 3, u"x", 8, u"ab"},      // a text already too long is cut to the buffer
        {u"ab", 1, u"cd", 8, u""},
    };
    for (const AppendRow& row : appends) {
        std::vector<char16_t> buffer(10, u'#');
        buffer.back() = 0;
        std::u16string start = row.start;
        std::copy(start.begin(), start.end(), buffer.begin());
        buffer[start.size()] = 0;
        text::AppendBounded(buffer.data(), row.capacity, row.source, row.count);
        EXPECT_EQ(Show(buffer.data()), Show(row.expected))
            << Show(row.start) << " + " << Show(row.source) << " in " << row.capacity;
        EXPECT_EQ(buffer[row.capacity], row.capacity < start.size() + 1 ? start[row.capacity] : u'#')
            << Show(row.start) << " + " << Show(row.source) << ": nothing written past the capacity";
    }
    std::vector<char16_t> untouched = {u'#', u'#'};
    text::AppendBounded(untouched.data(), 0, u"x", 1);
    EXPECT_EQ(untouched[0], u'#') << "a buffer of no units is not written";
}

TEST(WideText, FormatsTextAndNumbersWithinTheBuffer) {
    const text::FormatArgument fields[] = {{nullptr, 1}, {nullptr, 65535}, {nullptr, 0}, {nullptr, 4294967295u}};
    const text::FormatArgument names[] = {{u"zvcom.dll", 0}, {nullptr, 0}};
    struct Row {
        const char* name;
        uint32_t capacity;
        const char16_t* format;
        const text::FormatArgument* arguments;
        uint32_t count;
        const char16_t* expected;
    };
    const Row rows[] = {
        {"numbers", 64, u"%d.%d.%d.%d", fields, 4, u"1.65535.0.4294967295"},
        {"text, then no text", 64, u"[%s][%s]", names, 2, u"[zvcom.dll][]"},
        {"more conversions than arguments", 64, u"%d-%d-%d", fields, 2, u"1-65535-"},
        {"no arguments", 64, u"a%sb%dc", nullptr, 0, u"abc"},
        {"a % that is not a conversion", 64, u"100% %x %", fields, 1, u"100% %x %"},
        {"cut to the buffer: four units and the terminator", 5, u"%d.%d", fields, 2, u"1.65"},
        {"one unit: only the terminator", 1, u"abc", nullptr, 0, u""},
        {"an empty format", 8, u"", nullptr, 0, u""},
    };
    for (const Row& row : rows) {
        std::vector<char16_t> buffer(66, u'#');
        buffer.back() = 0;
        text::Format(buffer.data(), row.capacity, row.format, row.arguments, row.count);
        EXPECT_EQ(Show(buffer.data()), Show(row.expected)) << row.name;
        EXPECT_EQ(buffer[row.capacity], u'#') << row.name << ": nothing written past the capacity";
    }
    std::vector<char16_t> untouched = {u'#', u'#'};
    text::Format(untouched.data(), 0, u"abc", nullptr, 0);
    EXPECT_EQ(untouched[0], u'#') << "a buffer of no units is not written";
}

}  // namespace
