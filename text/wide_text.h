// The few UTF-16 string routines the library needs. Ours, so behaviour does not depend on a
// C runtime or a locale: only the letters A to Z ever change case.
#pragma once

#include <cstdint>

namespace text {

// Length up to the terminating zero.
uint32_t Length(const char16_t* text);

// Compares unit by unit as unsigned 16-bit numbers, with A-Z folded to a-z. A text that ends
// where the other goes on sorts first. Negative, zero or positive.
int CompareFolded(const char16_t* left, const char16_t* right);

// Upper-cases a-z in place, up to the terminating zero.
void UpperCase(char16_t* text);

// The first place where needle occurs in haystack, or null. An empty needle matches at once.
const char16_t* Find(const char16_t* haystack, const char16_t* needle);

// Copies at most count units of source (stopping at its zero) and terminates the copy.
// destination holds at least count + 1 units.
void CopyBounded(char16_t* destination, const char16_t* source, uint32_t count);

// Appends source to the text in a buffer of capacity units, taking at most count units of
// source and never writing past the buffer; the result is always terminated.
void AppendBounded(char16_t* buffer, uint32_t capacity, const char16_t* source, uint32_t count);

// One value for a conversion: "%s" takes text, "%d" takes number (unsigned, decimal).
struct FormatArgument {
    const char16_t* text;
    uint32_t number;
};

// Fills format into buffer, which holds capacity units, replacing each conversion with the
// next argument in order. Writes at most capacity - 1 units and always terminates. A
// conversion without an argument left writes nothing.
void Format(char16_t* buffer, uint32_t capacity, const char16_t* format,
            const FormatArgument* arguments, uint32_t argumentCount);

}  // namespace text
