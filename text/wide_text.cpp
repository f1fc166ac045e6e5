#include "text/wide_text.h"

namespace text {
namespace {

char16_t FoldToLower(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Appends one unit while there is room for it and the terminator.
void Put(char16_t* buffer, uint32_t capacity, uint32_t* used, char16_t unit) {
    if (*used + 1 < capacity) {
        buffer[(*used)++] = unit;
        buffer[*used] = 0;
    }
}

void PutText(char16_t* buffer, uint32_t capacity, uint32_t* used, const char16_t* source) {
    for (; source != nullptr && *source != 0; ++source) Put(buffer, capacity, used, *source);
}

void PutDecimal(char16_t* buffer, uint32_t capacity, uint32_t* used, uint32_t number) {
    char16_t digits[10];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) Put(buffer, capacity, used, digits[--count]);
}

}  // namespace

uint32_t Length(const char16_t* text) {
    uint32_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

int CompareFolded(const char16_t* left, const char16_t* right) {
    for (;; ++left, ++right) {
        const char16_t a = FoldToLower(*left);
        const char16_t b = FoldToLower(*right);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

void UpperCase(char16_t* text) {
    for (; *text != 0; ++text) {
        if (*text >= u'a' && *text <= u'z') *text = static_cast<char16_t>(*text - u'a' + u'A');
    }
}

const char16_t* Find(const char16_t* haystack, const char16_t* needle) {
    for (; ; ++haystack) {
        uint32_t matched = 0;
        while (needle[matched] != 0 && haystack[matched] == needle[matched]) ++matched;
        if (needle[matched] == 0) return haystack;
        if (*haystack == 0) return nullptr;
    }
}

void CopyBounded(char16_t* destination, const char16_t* source, uint32_t count) {
    uint32_t copied = 0;
    for (; copied < count && source[copied] != 0; ++copied) destination[copied] = source[copied];
    destination[copied] = 0;
}

void AppendBounded(char16_t* buffer, uint32_t capacity, const char16_t* source, uint32_t count) {
    if (capacity == 0) return;
    uint32_t used = 0;
    while (used + 1 < capacity && buffer[used] != 0) ++used;
    buffer[used] = 0;
    for (uint32_t taken = 0; taken < count && source[taken] != 0; ++taken) {
        Put(buffer, capacity, &used, source[taken]);
    }
}

void Format(char16_t* buffer, uint32_t capacity, const char16_t* format,
            const FormatArgument* arguments, uint32_t argumentCount) {
    if (capacity == 0) return;
    uint32_t used = 0;
    uint32_t next = 0;
    buffer[0] = 0;
    for (; *format != 0; ++format) {
        const bool conversion = format[0] == u'%' && (format[1] == u's' || format[1] == u'd');
        if (!conversion) {
            Put(buffer, capacity, &used, *format);
            continue;
        }
        ++format;
        if (next == argumentCount) continue;
        const FormatArgument& argument = arguments[next++];
        if (*format == u's') {
            PutText(buffer, capacity, &used, argument.text);
        } else {
            PutDecimal(buffer, capacity, &used, argument.number);
        }
    }
}

}  // namespace text
