#include "tools/zvsign/command_line.h"

#include "tools/zvsign/passphrase.h"

#include <getopt.h>

#include <cctype>
#include <cstring>

namespace zvsign {

const char kHelp[] =
    "usage: zvsign sign [--allow-unsigned-sections] [-o OUT] --key KEY FILE...\n"
    "       zvsign verify [--strict] --key KEY FILE...\n"
    "       zvsign fingerprint --key KEY\n"
    "       zvsign key-record [--private] [-o OUT] --key KEY\n"
    "       zvsign --help | --version\n"
    "\n"
    "commands:\n"
    "  sign         writes the RSA signature of each module's leading part (the bytes before\n"
    "               its resource directory, with the checksum and the certificate-table entry\n"
    "               taken as zero) over its 128-byte RCDATA 864 placeholder, recomputes the PE\n"
    "               checksum, checks the result as the library does and puts it in place (see\n"
    "               \"files\"). Prints \"FILE: signed\". A module it cannot sign is left as it was.\n"
    "               It refuses a module with sections stored after the resource directory:\n"
    "               the signature would not cover them.\n"
    "  verify       prints \"FILE: ok\" for each module that verifies with KEY, \"FILE: not\n"
    "               signed\" for one that still holds the all-zero placeholder, and \"FILE: \"\n"
    "               and the reason for any other. It warns about each section stored after\n"
    "               the resource directory.\n"
    "  fingerprint  prints the SHA-256 of KEY's public half (its DER SubjectPublicKeyInfo) as\n"
    "               64 lowercase hex digits and a newline: the figure\n"
    "               `openssl pkey -pubin -outform DER | sha256sum` prints for the public key.\n"
    "  key-record   writes the public key as the 258-byte record the library is built with:\n"
    "               the modulus length in bits (2 bytes, little-endian), then the modulus and\n"
    "               the public exponent, each big-endian and right-aligned in 128 bytes. With\n"
    "               --private KEY is a private key, and its private exponent follows in 128\n"
    "               more bytes of the same form (386 in all): test builds sign with it. The\n"
    "               bytes go to OUT, or to standard output.\n"
    "\n"
    "options (a value may also follow an equals sign, as in --key=KEY):\n"
    "  --key KEY            the key: RSA, 1017 to 1024 bits, in PEM or DER. sign needs the\n"
    "                       private key; verify and fingerprint take a public key or a private\n"
    "                       one (its public half); key-record a public key, or with --private\n"
    "                       a private one.\n"
    "  --keyform PEM|DER    how KEY is written; without it zvsign tells by the content.\n"
    "  --passin SOURCE      where the passphrase of an encrypted KEY comes from, as for openssl:\n"
    "                       pass:TEXT (seen by other users in the process list), env:VAR,\n"
    "                       file:PATH or fd:N (the first line), or stdin. Without it zvsign\n"
    "                       asks at a terminal; elsewhere an encrypted key is refused (exit 3).\n"
    "  -o, --out OUT        sign: writes the signed module to OUT and leaves FILE unchanged (one\n"
    "                       FILE only). OUT gets FILE's permission bits; whatever OUT named\n"
    "                       before, a link included, is replaced, not written through.\n"
    "                       key-record: writes the record to OUT. --output is the same.\n"
    "  --allow-unsigned-sections\n"
    "                       sign: signs a module with sections after the resource directory\n"
    "                       all the same, with a warning for each.\n"
    "  --strict             verify: a module with sections after the resource directory fails.\n"
    "  --private            key-record: KEY is a private key; append its private exponent.\n"
    "  -h, --help           prints this text.\n"
    "  --version            prints zvsign's version.\n"
    "\n"
    "files (sign without --out):\n"
    "  A complete copy is written beside the file as .NAME.zvsign-XXXXXX, synced and read back,\n"
    "  and the folder is synced; then the copy is renamed over the file and the folder synced\n"
    "  again. The file keeps its mode and owner; a read-only file is signed too. A symbolic\n"
    "  link signs the file it points to and stays a link. A file with more than one hard link,\n"
    "  or whose owner zvsign could not give a new file (not root, another user's file), is\n"
    "  written into instead, after the copy is complete, so every name sees the signed module;\n"
    "  such a file must be writable. A folder zvsign cannot write in fails (exit 1) and the\n"
    "  file is left as it was: sign with --out elsewhere. The copy is removed on every error\n"
    "  and on SIGINT, SIGTERM and SIGHUP: nothing is left beside the file.\n"
    "\n"
    "output:\n"
    "  Results go to standard output, one line per file. Every diagnostic goes to standard\n"
    "  error as \"zvsign: FILE: reason\", warnings as \"zvsign: FILE: warning: ...\".\n"
    "\n"
    "exit status:\n"
    "  0  every file was signed, or verifies; the fingerprint or the record was written\n"
    "  1  a file could not be signed or does not verify; the record could not be written\n"
    "  2  usage error\n"
    "  3  the key cannot be read or is not usable\n";

namespace {

enum Option {
    kKey = 'k',
    kOut = 'o',
    kHelpOption = 'h',
    kKeyForm = 256,
    kPassin,
    kAllowUnsignedSections,
    kStrict,
    kPrivate,
    kVersion,
};

const struct option kOptions[] = {
    {"key", required_argument, nullptr, kKey},
    {"keyform", required_argument, nullptr, kKeyForm},
    {"passin", required_argument, nullptr, kPassin},
    {"out", required_argument, nullptr, kOut},
    {"output", required_argument, nullptr, kOut},
    {"allow-unsigned-sections", no_argument, nullptr, kAllowUnsignedSections},
    {"strict", no_argument, nullptr, kStrict},
    {"private", no_argument, nullptr, kPrivate},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Leading '-': files come back in order as option 1, whatever POSIXLY_CORRECT says; ':' makes
// a missing value its own answer.
const char kShortOptions[] = "-:ho:";

struct CommandName {
    const char* name;
    Command command;
};

const CommandName kCommands[] = {
    {"sign", Command::Sign},
    {"verify", Command::Verify},
    {"fingerprint", Command::Fingerprint},
    {"key-record", Command::KeyRecord},
};

// The option as the user wrote it, for messages.
std::string Written(const char* argument) {
    const std::string text = argument;
    return text.substr(0, text.find('='));
}

bool TakeOnce(std::string* value, const char* option, std::string* problem) {
    if (!value->empty()) {
        *problem = std::string(option) + " given twice";
        return false;
    }
    const std::string given = optarg;
    if (given.empty()) {
        *problem = std::string(option) + " needs a value";
        return false;
    }
    *value = given;
    return true;
}

// The one command an option belongs to, or no command when every one takes it.
bool OptionFits(int option, Command command) {
    switch (option) {
        case kAllowUnsignedSections: return command == Command::Sign;
        case kStrict: return command == Command::Verify;
        case kPrivate: return command == Command::KeyRecord;
        case kOut: return command == Command::Sign || command == Command::KeyRecord;
        default: return true;
    }
}

bool TakeOption(int option, const char* written, Arguments* arguments, std::string* problem) {
    if (!OptionFits(option, arguments->command)) {
        *problem = std::string(written) + " does not go with this command";
        return false;
    }
    switch (option) {
        case 1: arguments->files.push_back(optarg); return true;
        case kKey: return TakeOnce(&arguments->key.path, "--key", problem);
        case kOut: return TakeOnce(&arguments->out, "--out", problem);
        case kKeyForm:
            if (!TakeOnce(&arguments->key.form, "--keyform", problem)) return false;
            for (char& c : arguments->key.form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (arguments->key.form == "PEM" || arguments->key.form == "DER") return true;
            *problem = "--keyform takes PEM or DER, not '" + std::string(optarg) + "'";
            return false;
        case kPassin:
            if (!TakeOnce(&arguments->key.passin, "--passin", problem)) return false;
            if (IsPassphraseSource(arguments->key.passin)) return true;
            *problem = "--passin takes pass:TEXT, env:VAR, file:PATH, fd:N or stdin, not '" +
                       arguments->key.passin + "'";
            return false;
        case kAllowUnsignedSections: arguments->allowUnsignedSections = true; return true;
        case kStrict: arguments->strict = true; return true;
        case kPrivate: arguments->withPrivate = true; return true;
        default: *problem = "unknown option '" + std::string(written) + "'"; return false;
    }
}

// --help and --version anywhere before "--" win over everything else.
bool FindsHelpOrVersion(int argc, char** argv, Arguments* arguments) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            arguments->command = Command::Help;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            arguments->command = Command::Version;
            return true;
        }
    }
    return false;
}

bool ParseCommand(const char* name, Command* command, std::string* problem) {
    for (const CommandName& entry : kCommands) {
        if (std::strcmp(name, entry.name) == 0) {
            *command = entry.command;
            return true;
        }
    }
    *problem = name[0] == '-' ? "the command comes first, before '" + std::string(name) + "'"
                              : "unknown command '" + std::string(name) + "'";
    return false;
}

bool CheckCombination(const Arguments& arguments, std::string* problem) {
    const bool takesFiles = arguments.command == Command::Sign || arguments.command == Command::Verify;
    if (arguments.key.path.empty()) {
        *problem = "no --key";
    } else if (takesFiles && arguments.files.empty()) {
        *problem = "no file";
    } else if (!takesFiles && !arguments.files.empty()) {
        *problem = "this command takes no file: '" + arguments.files[0] + "'";
    } else if (arguments.command == Command::Sign && !arguments.out.empty() && arguments.files.size() > 1) {
        *problem = "--out takes one FILE, not " + std::to_string(arguments.files.size());
    }
    return problem->empty();
}

}  // namespace

bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* problem) {
    if (FindsHelpOrVersion(argc, argv, arguments)) return true;
    if (argc < 2) {
        *problem = "no command";
        return false;
    }
    if (!ParseCommand(argv[1], &arguments->command, problem)) return false;
    // The command stands where getopt expects the program's name.
    const int count = argc - 1;
    char** words = argv + 1;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int before = optind;
        const int option = getopt_long(count, words, kShortOptions, kOptions, nullptr);
        if (option == -1) break;
        const char* written = before < count ? words[before] : "";
        if (option == '?') {
            // A known long option given a value it does not take still has its code in optopt.
            if (std::strncmp(written, "--", 2) != 0) {
                *problem = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
            } else {
                *problem = optopt != 0 ? Written(written) + " takes no value" : "unknown option '" + Written(written) + "'";
            }
            return false;
        }
        if (option == ':') {
            *problem = Written(written) + " needs a value";
            return false;
        }
        if (!TakeOption(option, written, arguments, problem)) return false;
    }
    for (int i = optind; i < count; ++i) arguments->files.push_back(words[i]);
    return CheckCombination(*arguments, problem);
}

}  // namespace zvsign
