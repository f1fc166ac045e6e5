#include "tools/zvsign/passphrase.h"

#include "tools/zvsign/unique_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zvsign {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A descriptor number as fd:N gives it: decimal digits only.
bool ParseDescriptor(const std::string& digits, int* descriptor) {
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *descriptor = static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
    return true;
}

// Read a byte at a time, so nothing past the first line is taken from a shared descriptor.
bool ReadFirstLine(int descriptor, std::string* line) {
    line->clear();
    for (;;) {
        char byte;
        const ssize_t count = read(descriptor, &byte, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0 || byte == '\n') return true;
        line->push_back(byte);
    }
}

}  // namespace

bool IsPassphraseSource(const std::string& source) {
    int descriptor = 0;
    return StartsWith(source, "pass:") || StartsWith(source, "env:") || StartsWith(source, "file:") ||
           (StartsWith(source, "fd:") && ParseDescriptor(source.substr(3), &descriptor)) || source == "stdin";
}

bool ReadPassphrase(const std::string& source, std::string* passphrase, std::string* error) {
    if (StartsWith(source, "pass:")) {
        *passphrase = source.substr(5);
        return true;
    }
    if (StartsWith(source, "env:")) {
        const char* value = std::getenv(source.c_str() + 4);
        if (value == nullptr) {
            *error = "--passin: the environment variable " + source.substr(4) + " is not set";
            return false;
        }
        *passphrase = value;
        return true;
    }
    if (StartsWith(source, "file:")) {
        const UniqueDescriptor file(open(source.c_str() + 5, O_RDONLY | O_CLOEXEC));
        if (file.IsHeld() && ReadFirstLine(file.Get(), passphrase)) return true;
        *error = "--passin: cannot read " + source.substr(5) + ": " + std::strerror(errno);
        return false;
    }
    int descriptor = 0;
    if (source == "stdin" || (StartsWith(source, "fd:") && ParseDescriptor(source.substr(3), &descriptor))) {
        if (ReadFirstLine(descriptor, passphrase)) return true;
        *error = "--passin: cannot read " + source + ": " + std::strerror(errno);
        return false;
    }
    *error = "--passin: '" + source + "' is not pass:TEXT, env:VAR, file:PATH, fd:N or stdin";
    return false;
}

}  // namespace zvsign
