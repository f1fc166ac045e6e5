// Times the whole signed-module check on module files of several sizes: open, read, walk,
// digest, verify. Beside it the same work with OpenSSL's MD5 and RSA verify, on the same
// file read the same way and walked by the same code, so the ratio is the cost of our crypto.
#include "bench/module_check_bench.h"

#include "bench/bench_timing.h"

#include "authenticity/signed_image.h"
#include "tests/oracle/crypto_oracle.h"
#include "tests/unit/support/pe_image_builder.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::BuildImage;
using testing_support::ImagePlan;

// The default test image with its code section grown so the file is about size bytes.
std::vector<uint8_t> UnsignedModule(uint32_t size) {
    ImagePlan plan = testing_support::DefaultImagePlan();
    const uint32_t code = size > 0x2000 ? size - 0x1000 : 0x1000;
    const uint32_t codeSpan = (code + 0xFFF) & ~0xFFFu;
    plan.sections[0].contents = testing_support::Pattern(code, 0x11);
    for (size_t i = 1; i < plan.sections.size(); ++i) plan.sections[i].virtualAddress += codeSpan;
    return BuildImage(plan).bytes;
}

authenticity::ImageView View(const std::vector<uint8_t>& image) {
    return {image.data(), static_cast<uint32_t>(image.size())};
}

bool SignModule(std::vector<uint8_t>& image, const OracleKey& key, std::string* error) {
    authenticity::SignatureLayout layout = {};
    if (authenticity::LocateSignature(View(image), &layout) != authenticity::Reason::Ok) {
        *error = "the benchmark module has no signature resource";
        return false;
    }
    Bytes digest(authenticity::kDigestSize);
    authenticity::DigestView(layout.signedRange, digest.data());
    Bytes signature;
    if (!OraclePrivate(key, RSA_PKCS1_PADDING, digest, &signature, error)) return false;
    std::memcpy(image.data() + layout.signatureOffset, signature.data(), signature.size());
    return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    return file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

// Open and read the whole file into a fresh buffer, as the check does on every bind.
std::vector<uint8_t> ReadModule(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return bytes;
    std::fseek(file.get(), 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(file.get())));
    std::fseek(file.get(), 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) bytes.clear();
    return bytes;
}

bool OurCheck(const std::string& path, const RsaPublicKey& key) {
    const std::vector<uint8_t> image = ReadModule(path);
    return authenticity::CheckImageSignature(View(image), key) == authenticity::Reason::Ok;
}

// OpenSSL's MD5 over the signed range as the check reads it.
bool OpenSslDigest(const authenticity::ImageView& signedRange, uint8_t digest[authenticity::kDigestSize]) {
    authenticity::ImagePiece pieces[authenticity::kMaxImagePieces];
    const uint32_t count = authenticity::SplitIntoPieces(signedRange, pieces);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    for (uint32_t i = 0; ok && i < count; ++i) ok = EVP_DigestUpdate(context.get(), pieces[i].bytes, pieces[i].length) == 1;
    return ok && EVP_DigestFinal_ex(context.get(), digest, nullptr) == 1;
}

bool OpenSslCheck(const std::string& path, EVP_PKEY_CTX* verify) {
    const std::vector<uint8_t> image = ReadModule(path);
    authenticity::SignatureLayout layout = {};
    uint8_t signature[authenticity::kSignatureSize];
    uint8_t digest[authenticity::kDigestSize];
    if (authenticity::LocateSignature(View(image), &layout) != authenticity::Reason::Ok ||
        layout.signature.size != sizeof signature ||
        !authenticity::ReadBytes(layout.signature, 0, 0, sizeof signature, signature) ||
        !OpenSslDigest(layout.signedRange, digest)) {
        return false;
    }
    uint8_t recovered[128];
    size_t recoveredLength = sizeof recovered;
    return EVP_PKEY_verify_recover(verify, recovered, &recoveredLength, signature, sizeof signature) > 0 &&
           recoveredLength == sizeof digest && std::memcmp(recovered, digest, sizeof digest) == 0;
}

}  // namespace

bool BenchModuleCheck(const std::string& folder) {
    OracleKey key;
    std::string error;
    if (!GenerateOracleKey(1024, OracleExponent::kF4, &key, &error)) {
        std::printf("module_check error: %s\n", error.c_str());
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> verify(
        EVP_PKEY_CTX_new(key.pkey.get(), nullptr), EVP_PKEY_CTX_free);
    if (!verify || EVP_PKEY_verify_recover_init(verify.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(verify.get(), RSA_PKCS1_PADDING) <= 0) {
        std::printf("module_check error: OpenSSL's verify context\n");
        return false;
    }

    struct Size {
        const char* name;
        uint32_t bytes;
        int calls;
    };
    const Size sizes[] = {{"64KiB", 64u << 10, 200}, {"1MiB", 1u << 20, 20}, {"16MiB", 16u << 20, 2}};
    double perMiB[3] = {};
    bool ok = true;
    for (size_t i = 0; i < 3; ++i) {
        const Size& size = sizes[i];
        std::vector<uint8_t> module = UnsignedModule(size.bytes);
        const std::string path = folder + "/bench-module-" + size.name + ".dll";
        if (!SignModule(module, key, &error) || !WriteFile(path, module)) {
            std::printf("module_check_%s error: cannot make the module: %s\n", size.name, error.c_str());
            return false;
        }
        if (!OurCheck(path, key.record) || !OpenSslCheck(path, verify.get())) {
            std::printf("module_check_%s error: the module does not verify\n", size.name);
            ok = false;
            continue;
        }
        std::vector<double> oursTimes;
        std::vector<double> theirTimes;
        for (int run = 0; run < bench::kRuns; ++run) {
            oursTimes.push_back(bench::SecondsPerCall(size.calls, [&] { bench::sink = OurCheck(path, key.record); }));
            theirTimes.push_back(bench::SecondsPerCall(size.calls, [&] { bench::sink = OpenSslCheck(path, verify.get()); }));
        }
        const double ours = bench::Median(oursTimes);
        const double theirs = bench::Median(theirTimes);
        const double mebibytes = static_cast<double>(module.size()) / (1 << 20);
        perMiB[i] = ours / mebibytes;
        std::printf("module_check_%s file_bytes=%zu ours_ms=%.3f openssl_ms=%.3f ours_ms_per_MiB=%.3f\n",
                    size.name, module.size(), ours * 1e3, theirs * 1e3, perMiB[i] * 1e3);
        std::printf("module_check_%s ratio_ours_over_openssl_time=%.3f\n", size.name, ours / theirs);
        std::remove(path.c_str());
    }
    // Linear when the cost per MiB stays put from 1 MiB to 16 MiB (64 KiB still carries the
    // fixed cost of the RSA step).
    if (ok) std::printf("module_check linearity_16MiB_over_1MiB_per_MiB=%.3f\n", perMiB[2] / perMiB[1]);
    return ok;
}
