// zvsign: signs Zelvar modules, says why a module does not verify, prints a key's fingerprint
// and writes the key record the build compiles into the library.
#include "tools/zvsign/command_line.h"
#include "tools/zvsign/key_record.h"
#include "tools/zvsign/module_file.h"
#include "tools/zvsign/module_signing.h"
#include "tools/zvsign/rsa_keys.h"

#include <sys/stat.h>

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

// Every diagnostic: "zvsign: FILE: reason".
void Say(const std::string& subject, const std::string& reason) {
    std::fprintf(stderr, "zvsign: %s: %s\n", subject.c_str(), reason.c_str());
}

int Usage(const std::string& problem) {
    std::fprintf(stderr, "zvsign: %s\nTry 'zvsign --help'.\n", problem.c_str());
    return kExitUsage;
}

// Each section the signature does not cover, as a warning or, where that fails the file, as
// the reason.
void SayUncoveredSections(const std::string& path, const std::vector<std::string>& sections, bool asWarnings) {
    for (const std::string& section : sections) {
        Say(path, std::string(asWarnings ? "warning: " : "") + "section " + section +
                      " lies after the resource directory; the signature does not cover it");
    }
}

// The key and its public half as the library's record; says why when it fails.
bool LoadKey(const zvsign::KeySource& source, zvsign::KeyUse use, zvsign::Pkey* key, RsaPublicKey* publicKey) {
    std::string error;
    *key = zvsign::LoadKey(source, use, &error);
    if (*key && zvsign::PublicKeyRecord(key->get(), publicKey, &error)) return true;
    Say(source.path, error);
    return false;
}

bool SignOne(const zvsign::Arguments& arguments, const std::string& path, EVP_PKEY* key,
             const RsaPublicKey& publicKey) {
    zvsign::ModuleFile module;
    std::string error;
    if (!zvsign::ReadModuleFile(path, &module, &error)) {
        Say(path, error);
        return false;
    }
    const std::vector<std::string> uncovered = zvsign::SectionsOutsideTheSignedRange(module.bytes);
    if (!uncovered.empty() && !arguments.allowUnsignedSections) {
        SayUncoveredSections(path, uncovered, false);
        Say(path, "not signed: link those sections before .rsrc, or give --allow-unsigned-sections");
        return false;
    }
    std::vector<uint8_t> image = module.bytes;
    if (!zvsign::SignModuleImage(image, key, publicKey, &error)) {
        Say(path, error);
        return false;
    }
    const std::string& written = arguments.out.empty() ? path : arguments.out;
    if (!arguments.out.empty() && zvsign::NamesTheFile(arguments.out, module.status)) {
        Say(arguments.out, "is FILE itself: leave out --out to sign in place");
        return false;
    }
    const bool stored = arguments.out.empty()
                            ? zvsign::WriteSignedInPlace(module, image, &error)
                            : zvsign::WriteNewFile(arguments.out, image, module.status.st_mode & 0777, &error);
    if (!stored) {
        Say(written, error);
        return false;
    }
    SayUncoveredSections(written, uncovered, true);
    std::printf("%s: signed\n", written.c_str());
    return true;
}

int Sign(const zvsign::Arguments& arguments) {
    zvsign::Pkey key;
    RsaPublicKey publicKey;
    if (!LoadKey(arguments.key, zvsign::KeyUse::Sign, &key, &publicKey)) return kExitKeyUnusable;
    int status = kExitOk;
    for (const std::string& path : arguments.files) {
        if (!SignOne(arguments, path, key.get(), publicKey)) status = kExitFileFailed;
    }
    return status;
}

// The result line's text, and whether it is a pass; uncovered fails it only when strict.
bool Judge(const std::vector<uint8_t>& image, const RsaPublicKey& publicKey, bool strict,
           const std::vector<std::string>& uncovered, std::string* text) {
    const authenticity::Reason reason = zvsign::CheckModuleImage(image, publicKey);
    if (reason != authenticity::Reason::Ok) {
        *text = zvsign::HoldsOnlyThePlaceholder(image) ? "not signed" : authenticity::ReasonText(reason);
        return false;
    }
    if (strict && !uncovered.empty()) {
        *text = "sections lie outside the signature";
        return false;
    }
    *text = "ok";
    return true;
}

int Verify(const zvsign::Arguments& arguments) {
    zvsign::Pkey key;
    RsaPublicKey publicKey;
    if (!LoadKey(arguments.key, zvsign::KeyUse::PublicHalf, &key, &publicKey)) return kExitKeyUnusable;
    int status = kExitOk;
    for (const std::string& path : arguments.files) {
        zvsign::ModuleFile module;
        std::string error;
        if (!zvsign::ReadModuleFile(path, &module, &error)) {
            Say(path, error);
            status = kExitFileFailed;
            continue;
        }
        const std::vector<std::string> uncovered = zvsign::SectionsOutsideTheSignedRange(module.bytes);
        std::string text;
        if (!Judge(module.bytes, publicKey, arguments.strict, uncovered, &text)) status = kExitFileFailed;
        SayUncoveredSections(path, uncovered, !arguments.strict);
        std::printf("%s: %s\n", path.c_str(), text.c_str());
    }
    return status;
}

int Fingerprint(const zvsign::Arguments& arguments) {
    zvsign::Pkey key;
    RsaPublicKey publicKey;
    if (!LoadKey(arguments.key, zvsign::KeyUse::PublicHalf, &key, &publicKey)) return kExitKeyUnusable;
    std::string hex;
    std::string error;
    if (!zvsign::PublicKeyFingerprint(key.get(), &hex, &error)) {
        Say(arguments.key.path, error);
        return kExitKeyUnusable;
    }
    std::printf("%s\n", hex.c_str());
    return kExitOk;
}

// A new file gets what the umask leaves of 0666, as any file the caller creates.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int WriteKeyRecord(const zvsign::Arguments& arguments) {
    zvsign::Pkey key;
    RsaPublicKey publicKey;
    const zvsign::KeyUse use = arguments.withPrivate ? zvsign::KeyUse::Sign : zvsign::KeyUse::PublicOnly;
    if (!LoadKey(arguments.key, use, &key, &publicKey)) return kExitKeyUnusable;
    std::vector<uint8_t> bytes = zvsign::KeyRecordBytes(publicKey);
    std::string error;
    if (arguments.withPrivate && !zvsign::AppendPrivateExponent(key.get(), &bytes, &error)) {
        Say(arguments.key.path, error);
        return kExitKeyUnusable;
    }
    if (arguments.out.empty()) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            Say("standard output", std::string("cannot write: ") + std::strerror(errno));
            return kExitFileFailed;
        }
        return kExitOk;
    }
    if (!zvsign::WriteNewFile(arguments.out, bytes, NewFileMode(), &error)) {
        Say(arguments.out, error);
        return kExitFileFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    zvsign::Arguments arguments;
    std::string problem;
    if (!zvsign::ParseArguments(argc, argv, &arguments, &problem)) return Usage(problem);
    switch (arguments.command) {
        case zvsign::Command::Help: std::fputs(zvsign::kHelp, stdout); return kExitOk;
        case zvsign::Command::Version: std::printf("zvsign %s\n", ZVSIGN_VERSION); return kExitOk;
        case zvsign::Command::Sign: return Sign(arguments);
        case zvsign::Command::Verify: return Verify(arguments);
        case zvsign::Command::Fingerprint: return Fingerprint(arguments);
        case zvsign::Command::KeyRecord: return WriteKeyRecord(arguments);
    }
    return kExitUsage;
}
