// zvsign: signs Zelvar modules in place, says why a module does not verify, and writes the
// key record the build compiles into the library.
#include "tools/zvsign/key_record.h"
#include "tools/zvsign/module_file.h"
#include "tools/zvsign/module_signing.h"
#include "tools/zvsign/rsa_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum ExitCode {
    kExitOk = 0,
    kExitFileFailed = 1,
    kExitUsage = 2,
    kExitKeyUnusable = 3,
};

const char kHelp[] =
    "usage: zvsign sign --key PRIVATE.pem FILE...\n"
    "       zvsign verify --key PUBLIC.pem FILE...\n"
    "       zvsign key-record --key PUBLIC.pem [--output FILE]\n"
    "       zvsign key-record --private --key PRIVATE.pem [--output FILE]\n"
    "       zvsign --help\n"
    "\n"
    "sign    writes the RSA signature of each module's leading part (the bytes before its\n"
    "        resource directory, with the checksum and the certificate-table entry taken\n"
    "        as zero) over its 128-byte RCDATA 864 placeholder, recomputes the PE checksum,\n"
    "        checks the result as the library does and replaces the file. A module the\n"
    "        check would not accept is left as it was.\n"
    "verify  prints \"FILE: ok\" for each module that verifies with the public key, and\n"
    "        \"FILE: \" and the reason for each one that does not. A warning names any\n"
    "        section stored after the resource directory: the signature does not cover it.\n"
    "key-record\n"
    "        writes the public key as the 258-byte record the library is built with: the\n"
    "        modulus length in bits (2 bytes, little-endian), then the modulus and the\n"
    "        public exponent, each big-endian and right-aligned in 128 bytes. With\n"
    "        --private the key is a private key, and its private exponent follows in 128\n"
    "        more bytes of the same form (386 in all): test builds sign with it. The bytes\n"
    "        go to FILE, or to standard output.\n"
    "\n"
    "Keys are PEM files: the private key as openssl genpkey writes it, the public key as\n"
    "openssl pkey -pubout writes it. The modulus must be 1017 to 1024 bits long.\n"
    "\n"
    "exit status:\n"
    "  0  every file was signed, or verifies; the record was written\n"
    "  1  a file could not be signed or does not verify; the record could not be written\n"
    "  2  usage error\n"
    "  3  the key cannot be read or is not usable\n";

struct Arguments {
    std::string command;
    std::string key;
    std::string output;        // key-record: the file, or empty for standard output
    bool withPrivate = false;  // key-record --private
    std::vector<std::string> files;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "zvsign: %s\n\n%s", problem.c_str(), kHelp);
    return kExitUsage;
}

bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

// The file after the option at argv[*i], which may be given once.
bool TakeFileOption(int argc, char** argv, int* i, std::string* value, std::string* problem) {
    const std::string option = argv[*i];
    if (*i + 1 == argc || !value->empty()) {
        *problem = option + (*i + 1 == argc ? " needs a file" : " given twice");
        return false;
    }
    *value = argv[++*i];
    return true;
}

// The command, then --key PATH and, for sign and verify, at least one file, in any order
// after the command; key-record takes --private and --output FILE instead of files.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one flat chain, a branch per option
bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* problem) {
    if (argc < 2) {
        *problem = "no command";
        return false;
    }
    arguments->command = argv[1];
    const bool keyRecord = arguments->command == "key-record";
    if (arguments->command != "sign" && arguments->command != "verify" && !keyRecord) {
        *problem = "unknown command '" + arguments->command + "'";
        return false;
    }
    bool onlyFiles = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!onlyFiles && argument == "--") {
            onlyFiles = true;
        } else if (!onlyFiles && argument == "--key") {
            if (!TakeFileOption(argc, argv, &i, &arguments->key, problem)) return false;
        } else if (!onlyFiles && keyRecord && argument == "--output") {
            if (!TakeFileOption(argc, argv, &i, &arguments->output, problem)) return false;
        } else if (!onlyFiles && keyRecord && argument == "--private") {
            arguments->withPrivate = true;
        } else if (!onlyFiles && argument.size() > 1 && argument[0] == '-') {
            *problem = "unknown option '" + argument + "'";
            return false;
        } else {
            arguments->files.push_back(argument);
        }
    }
    if (arguments->key.empty()) *problem = "no --key";
    if (keyRecord && !arguments->files.empty()) *problem = "key-record takes no file: '" + arguments->files[0] + "'";
    if (!keyRecord && arguments->files.empty()) *problem = "no file";
    return problem->empty();
}

void WarnAboutUnsignedSections(const std::string& path, const std::vector<uint8_t>& image) {
    for (const std::string& section : zvsign::SectionsOutsideTheSignedRange(image)) {
        std::fprintf(stderr, "warning: %s: section %s lies after the resource directory; the signature does not cover it\n",
                     path.c_str(), section.c_str());
    }
}

// The key and its public half as the library's record; says why on stderr when it fails.
bool LoadKey(zvsign::Pkey (*load)(const std::string&, std::string*), const std::string& path, zvsign::Pkey* key,
             RsaPublicKey* publicKey) {
    std::string error;
    *key = load(path, &error);
    if (*key && zvsign::PublicKeyRecord(key->get(), publicKey, &error)) return true;
    std::fprintf(stderr, "zvsign: %s\n", error.c_str());
    return false;
}

int Sign(const Arguments& arguments) {
    zvsign::Pkey key;
    RsaPublicKey publicKey;
    if (!LoadKey(zvsign::LoadPrivateKey, arguments.key, &key, &publicKey)) return kExitKeyUnusable;
    std::string error;
    int status = kExitOk;
    for (const std::string& path : arguments.files) {
        std::vector<uint8_t> image;
        if (!zvsign::ReadWholeFile(path, &image, &error) ||
            !zvsign::SignModuleImage(image, key.get(), publicKey, &error) ||
            !zvsign::ReplaceFile(path, image, &error)) {
            std::fprintf(stderr, "zvsign: %s: %s\n", path.c_str(), error.c_str());
            status = kExitFileFailed;
            continue;
        }
        WarnAboutUnsignedSections(path, image);
        std::printf("%s: signed\n", path.c_str());
    }
    return status;
}

int Verify(const Arguments& arguments) {
    zvsign::Pkey key;
    RsaPublicKey publicKey;
    if (!LoadKey(zvsign::LoadPublicKey, arguments.key, &key, &publicKey)) return kExitKeyUnusable;
    std::string error;
    int status = kExitOk;
    for (const std::string& path : arguments.files) {
        std::vector<uint8_t> image;
        if (!zvsign::ReadWholeFile(path, &image, &error)) {
            std::printf("%s: %s\n", path.c_str(), error.c_str());
            status = kExitFileFailed;
            continue;
        }
        const authenticity::Reason reason = zvsign::CheckModuleImage(image, publicKey);
        std::printf("%s: %s\n", path.c_str(), reason == authenticity::Reason::Ok ? "ok" : authenticity::ReasonText(reason));
        if (reason != authenticity::Reason::Ok) status = kExitFileFailed;
        WarnAboutUnsignedSections(path, image);
    }
    return status;
}

// Standard output when path is empty. A file left half written is removed.
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    FILE* file = path.empty() ? stdout : std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = (path.empty() ? std::fflush(file) : std::fclose(file)) == 0 && written;
    if (!written) {
        *error = "cannot write " + (path.empty() ? std::string("standard output") : path) + ": " + std::strerror(errno);
        if (!path.empty()) (void)std::remove(path.c_str());  // the error above is the one to report
    }
    return written;
}

int WriteKeyRecord(const Arguments& arguments) {
    zvsign::Pkey key;
    RsaPublicKey publicKey;
    if (!LoadKey(arguments.withPrivate ? zvsign::LoadPrivateKey : zvsign::LoadPublicKey, arguments.key, &key,
                 &publicKey)) {
        return kExitKeyUnusable;
    }
    std::vector<uint8_t> bytes = zvsign::KeyRecordBytes(publicKey);
    std::string error;
    if (arguments.withPrivate && !zvsign::AppendPrivateExponent(key.get(), &bytes, &error)) {
        std::fprintf(stderr, "zvsign: %s: %s\n", arguments.key.c_str(), error.c_str());
        return kExitKeyUnusable;
    }
    if (!WriteOutput(arguments.output, bytes, &error)) {
        std::fprintf(stderr, "zvsign: %s\n", error.c_str());
        return kExitFileFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    Arguments arguments;
    std::string problem;
    if (!ParseArguments(argc, argv, &arguments, &problem)) return Usage(problem);
    if (arguments.command == "key-record") return WriteKeyRecord(arguments);
    return arguments.command == "sign" ? Sign(arguments) : Verify(arguments);
}
