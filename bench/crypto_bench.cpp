// Times MD5 and the RSA public operation against OpenSSL on the same inputs,
// in one run. Numbers mean something only from an optimised build without
// sanitizers; the program says so when it is not one.

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/module_check_bench.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "tests/oracle/crypto_oracle.h"

namespace {

using bench::kRuns;
using bench::Median;
using bench::SecondsPerCall;

// Which build this is: the figures for 32-bit code are the ones the DLL gets.
void PrintArchitecture() {
#if defined(__x86_64__)
    std::printf("architecture=x86-64\n");
#elif defined(__i386__)
    std::printf("architecture=32-bit-x86\n");
#else
    std::printf("architecture=other\n");
#endif
}

void WarnAboutBuild() {
#if defined(__SANITIZE_ADDRESS__)
    std::printf("warning: built with AddressSanitizer, the numbers below are not meaningful\n");
#endif
#if !defined(__OPTIMIZE__)
    std::printf("warning: built without optimisation, the numbers below are not meaningful\n");
#endif
}

bool BenchMd5() {
    const Bytes data = OracleRandomBytes(1 << 20);
    const int calls = 40;

    uint8_t ours[16];
    uint8_t theirs[16];
    unsigned int theirsLength = 0;
    Md5Digest(data.data(), static_cast<uint32_t>(data.size()), ours);
    EVP_Digest(data.data(), data.size(), theirs, &theirsLength, EVP_md5(), nullptr);
    if (theirsLength != 16 || !std::equal(ours, ours + 16, theirs)) {
        std::printf("md5_1MiB error: digests differ\n");
        return false;
    }

    std::vector<double> oursTimes;
    std::vector<double> theirTimes;
    // Interleaved, so that drift in clock speed hits both alike.
    for (int run = 0; run < kRuns; ++run) {
        oursTimes.push_back(SecondsPerCall(calls, [&] {
            Md5Digest(data.data(), static_cast<uint32_t>(data.size()), ours);
            bench::sink = ours[0];
        }));
        theirTimes.push_back(SecondsPerCall(calls, [&] {
            EVP_Digest(data.data(), data.size(), theirs, &theirsLength, EVP_md5(), nullptr);
            bench::sink = theirs[0];
        }));
    }
    double mebibytes = static_cast<double>(data.size()) / (1 << 20);
    double oursRate = mebibytes / Median(oursTimes);
    double theirRate = mebibytes / Median(theirTimes);
    std::printf("md5_1MiB ours_MiB_per_s=%.1f openssl_MiB_per_s=%.1f\n", oursRate, theirRate);
    std::printf("md5_1MiB ratio_ours_over_openssl_throughput=%.3f\n", oursRate / theirRate);
    return true;
}

bool BenchRsa(const char* name, OracleExponent exponent, int calls) {
    OracleKey key;
    std::string error;
    Bytes signature;
    if (!GenerateOracleKey(1024, exponent, &key, &error) ||
        !OraclePrivate(key, RSA_PKCS1_PADDING, OracleRandomBytes(16), &signature, &error)) {
        std::printf("%s error: %s\n", name, error.c_str());
        return false;
    }

    uint8_t output[128];
    uint32_t outputLength = 0;
    if (RsaPublicRecover(output, &outputLength, signature.data(),
                         static_cast<uint32_t>(signature.size()), &key.record) != kRsaOk ||
        outputLength != 16) {
        std::printf("%s error: the signature does not verify\n", name);
        return false;
    }

    // OpenSSL's raw public operation, its context made once as a caller
    // verifying many signatures would.
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
        EVP_PKEY_CTX_new(key.pkey.get(), nullptr), EVP_PKEY_CTX_free);
    uint8_t raw[128];
    size_t rawLength = sizeof raw;
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(ctx.get(), raw, &rawLength, signature.data(), signature.size()) <=
            0) {
        std::printf("%s error: OpenSSL's raw public operation failed\n", name);
        return false;
    }

    std::vector<double> oursTimes;
    std::vector<double> theirTimes;
    for (int run = 0; run < kRuns; ++run) {
        oursTimes.push_back(SecondsPerCall(calls, [&] {
            RsaPublicRecover(output, &outputLength, signature.data(),
                             static_cast<uint32_t>(signature.size()), &key.record);
            bench::sink = output[0];
        }));
        theirTimes.push_back(SecondsPerCall(calls, [&] {
            rawLength = sizeof raw;
            EVP_PKEY_verify_recover(ctx.get(), raw, &rawLength, signature.data(),
                                    signature.size());
            bench::sink = raw[0];
        }));
    }
    double ours = Median(oursTimes);
    double theirs = Median(theirTimes);
    std::printf("%s ours_us_per_call=%.1f openssl_us_per_call=%.1f\n", name, ours * 1e6,
                theirs * 1e6);
    std::printf("%s ratio_ours_over_openssl_time=%.2f\n", name, ours / theirs);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    PrintArchitecture();
    WarnAboutBuild();
    bool ok = BenchMd5();
    ok = BenchRsa("rsa1024_e65537", OracleExponent::kF4, 400) && ok;
    ok = BenchRsa("rsa1024_efull", OracleExponent::kRandomFullWidth, 10) && ok;
    ok = BenchModuleCheck(argc > 1 ? argv[1] : ".") && ok;
    return ok ? 0 : 1;
}
