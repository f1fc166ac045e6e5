// The passphrase of an encrypted key, from a source named as openssl's -passin names one.
#pragma once

#include <string>

namespace zvsign {

// Whether source has one of the forms pass:TEXT, env:VAR, file:PATH, fd:N or stdin.
bool IsPassphraseSource(const std::string& source);

// The passphrase source names: TEXT itself, the variable's value, or the first line of the
// file, descriptor or standard input, without its newline. False with *error when it cannot
// be had.
bool ReadPassphrase(const std::string& source, std::string* passphrase, std::string* error);

}  // namespace zvsign
