// zvsign: signs Zelvar modules in place, and says why a module does not verify.
#include "tools/zvsign/module_file.h"
#include "tools/zvsign/module_signing.h"
#include "tools/zvsign/rsa_keys.h"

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
    "\n"
    "Keys are PEM files: the private key as openssl genpkey writes it, the public key as\n"
    "openssl pkey -pubout writes it. The modulus must be 1017 to 1024 bits long.\n"
    "\n"
    "exit status:\n"
    "  0  every file was signed, or verifies\n"
    "  1  a file could not be signed, or does not verify\n"
    "  2  usage error\n"
    "  3  the key cannot be read or is not usable\n";

struct Arguments {
    std::string command;
    std::string key;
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

// "sign" or "verify", then --key PATH and at least one file, in any order after the command.
bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* problem) {
    if (argc < 2) {
        *problem = "no command";
        return false;
    }
    arguments->command = argv[1];
    if (arguments->command != "sign" && arguments->command != "verify") {
        *problem = "unknown command '" + arguments->command + "'";
        return false;
    }
    bool onlyFiles = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!onlyFiles && argument == "--") {
            onlyFiles = true;
        } else if (!onlyFiles && argument == "--key") {
            if (i + 1 == argc || !arguments->key.empty()) {
                *problem = i + 1 == argc ? "--key needs a file" : "--key given twice";
                return false;
            }
            arguments->key = argv[++i];
        } else if (!onlyFiles && argument.size() > 1 && argument[0] == '-') {
            *problem = "unknown option '" + argument + "'";
            return false;
        } else {
            arguments->files.push_back(argument);
        }
    }
    if (arguments->key.empty()) *problem = "no --key";
    if (arguments->files.empty()) *problem = "no file";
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

}  // namespace

int main(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    Arguments arguments;
    std::string problem;
    if (!ParseArguments(argc, argv, &arguments, &problem)) return Usage(problem);
    return arguments.command == "sign" ? Sign(arguments) : Verify(arguments);
}
