// zvsign's command line: the command, its options in --name VALUE, --name=VALUE or -o VALUE
// form, and its files.
#pragma once

#include "tools/zvsign/rsa_keys.h"

#include <string>
#include <vector>

namespace zvsign {

enum class Command { Help, Version, Sign, Verify, Fingerprint, KeyRecord };

struct Arguments {
    Command command = Command::Help;
    KeySource key;
    std::string out;                      // sign: the signed copy; key-record: the record
    bool allowUnsignedSections = false;   // sign
    bool strict = false;                  // verify
    bool withPrivate = false;             // key-record
    std::vector<std::string> files;
};

extern const char kHelp[];

// False with *problem, one line, on a usage error.
bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* problem);

}  // namespace zvsign
