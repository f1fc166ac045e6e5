// Every PE file the Wine packages installed on this machine, none of them made here, through
// the signed-module check with the build's key and with a random one: none may crash (ASan
// and UBSan watch), none may verify. Prints how many files it read, why they fail, and the
// time taken.
//
// pe_sweep [--list] [FOLDER...]: without folders, every wine folder directly under /usr/lib
// and under /usr/lib/*; --list prints each file's reason.
#include "authenticity/built_in_settings.h"
#include "authenticity/signed_image.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using authenticity::Reason;

constexpr size_t kMinimumFiles = 100;
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;

std::vector<fs::path> WineFolders() {
    std::vector<fs::path> folders;
    std::error_code error;
    if (fs::is_directory("/usr/lib/wine", error)) folders.push_back("/usr/lib/wine");
    for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
        const fs::path wine = entry.path() / "wine";
        if (entry.is_directory(error) && fs::is_directory(wine, error)) folders.push_back(wine);
    }
    return folders;
}

bool StartsWithMz(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error || size > 0xFFFFFFFFu) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
    return bytes;
}

uint16_t Machine(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 64) return 0;
    uint32_t e_lfanew = 0;
    std::memcpy(&e_lfanew, bytes.data() + 60, 4);
    if (e_lfanew > bytes.size() || bytes.size() - e_lfanew < 6) return 0;
    return static_cast<uint16_t>(bytes[e_lfanew + 4] | bytes[e_lfanew + 5] << 8);
}

// A 1024-bit modulus of random bytes with e = 65537: no file here can carry a signature it
// verifies, the build's key aside.
RsaPublicKey RandomKey() {
    std::random_device device;
    RsaPublicKey key = {};
    key.bits = 1024;
    for (uint8_t& byte : key.modulus) byte = static_cast<uint8_t>(device());
    key.modulus[0] |= 0x80;
    key.exponent[125] = 0x01;
    key.exponent[127] = 0x01;
    return key;
}

Reason Check(const std::vector<uint8_t>& bytes, const RsaPublicKey& key) {
    return authenticity::CheckImageSignature({bytes.data(), static_cast<uint32_t>(bytes.size())}, key);
}

void PrintHistogram(const char* title, const std::map<Reason, size_t>& counts) {
    std::printf("%s\n", title);
    for (const auto& [reason, count] : counts) std::printf("  %6zu  %s\n", count, authenticity::ReasonText(reason));
}

}  // namespace

int main(int argc, char** argv) {
    bool list = false;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else {
            folders.push_back(argv[i]);
        }
    }
    const bool wineFolders = folders.empty();
    if (wineFolders) folders = WineFolders();

    const auto start = std::chrono::steady_clock::now();
    const RsaPublicKey randomKey = RandomKey();
    std::set<fs::path> seen;
    std::map<Reason, size_t> withBuildKey;
    std::map<Reason, size_t> withRandomKey;
    std::vector<std::string> verified;
    size_t files = 0;
    bool unreadable = false;
    size_t i386 = 0;
    size_t amd64 = 0;
    uintmax_t bytesRead = 0;

    for (const fs::path& folder : folders) {
        std::error_code error;
        std::vector<fs::path> paths;
        if (fs::is_regular_file(folder, error)) paths.push_back(folder);
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            if (it->is_regular_file(error)) paths.push_back(it->path());
        }
        for (const fs::path& path : paths) {
            const fs::path canonical = fs::weakly_canonical(path, error);
            if (!seen.insert(error ? path : canonical).second || !StartsWithMz(path)) continue;
            const std::vector<uint8_t> bytes = ReadFile(path);
            if (bytes.empty()) {
                std::printf("FAIL: cannot read %s\n", path.c_str());
                unreadable = true;
                continue;
            }
            ++files;
            bytesRead += bytes.size();
            const uint16_t machine = Machine(bytes);
            i386 += machine == kMachineI386;
            amd64 += machine == kMachineAmd64;

            const Reason reason = Check(bytes, authenticity::kBuiltInKey);
            const Reason randomReason = Check(bytes, randomKey);
            ++withBuildKey[reason];
            ++withRandomKey[randomReason];
            if (reason == Reason::Ok || randomReason == Reason::Ok) verified.push_back(path.string());
            if (list) std::printf("%s: %s\n", path.c_str(), authenticity::ReasonText(reason));
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("read %zu PE files (%zu i386, %zu x86-64, %zu other), %.1f MB, in %.2f s\n", files, i386, amd64,
                files - i386 - amd64, static_cast<double>(bytesRead) / 1e6, seconds);
    PrintHistogram("with the build's key:", withBuildKey);
    PrintHistogram("with a random key:", withRandomKey);

    int status = unreadable ? 1 : 0;
    if (wineFolders && files < kMinimumFiles) {
        std::printf("FAIL: only %zu PE files under the wine folders of /usr/lib, at least %zu expected: Wine's "
                    "files are missing here (make test installs wine and wine32:i386 first, through "
                    "scripts/install-deps.sh)\n", files, kMinimumFiles);
        status = 1;
    }
    for (const std::string& path : verified) {
        std::printf("FAIL: %s verifies, yet nothing here signed it\n", path.c_str());
        status = 1;
    }
    return status;
}
