// The signed-module check on arbitrary file bytes: LocateSignature and CheckImageSignature
// must neither crash nor read outside the image, the layout must lie inside it, and wherever
// a signature is reached, the verdict must be OpenSSL's over the same range.
#include "authenticity/signed_image.h"
#include "fuzz/fuzz_keys.h"
#include "fuzz/fuzz_support.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using authenticity::Reason;
using authenticity::SignatureLayout;
using fuzzing::Fail;
using fuzzing::Hex;
using fuzzing::LoadU32;

// Where the PE32 header block keeps the two fields the digest sees as zero.
constexpr uint32_t kCheckSum = 88;
constexpr uint32_t kCertificateEntry = 152;
constexpr uint32_t kHeaderBlock = 248;
constexpr uint32_t kDirectoryHeader = 16;
constexpr uint32_t kSignatureSize = 128;
constexpr uint32_t kDigestSize = 16;

// Exactly as long as the input, on the heap, so ASan sees any access past it.
std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    return copy;
}

bool InZeroedFields(uint64_t offset, uint32_t headers) {
    return (offset >= headers + uint64_t{kCheckSum} && offset < headers + uint64_t{kCheckSum} + 4) ||
           (offset >= headers + uint64_t{kCertificateEntry} && offset < headers + uint64_t{kCertificateEntry} + 8);
}

// Whatever the walk answers, it changes nothing but those two fields, and only to zero.
void ExpectOnlyFieldsZeroed(const uint8_t* original, const uint8_t* walked, uint32_t size, const char* who) {
    const uint32_t headers = size >= 64 ? LoadU32(original + 60) : 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (walked[i] == original[i]) continue;
        if (walked[i] != 0 || !InZeroedFields(i, headers)) {
            Fail("%s changed byte %u from %02x to %02x (e_lfanew %u)", who, i, original[i], walked[i], headers);
        }
    }
}

// Reasons the walk to the signature gives; the rest belong to the file steps or the record.
bool IsWalkReason(Reason reason) {
    return reason >= Reason::DosHeaderTruncated && reason <= Reason::SignatureOutside;
}

bool IsVerificationReason(Reason reason) {
    switch (reason) {
        case Reason::Ok:
        case Reason::DigestRangeEmpty:
        case Reason::SignatureTooShort:
        case Reason::SignatureTooLong:
        case Reason::SignatureBlockInvalid:
        case Reason::RecoveredLengthWrong:
        case Reason::DigestMismatch:
            return true;
        default:
            return false;
    }
}

void Md5(const uint8_t* data, size_t size, uint8_t digest[kDigestSize]) {
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1 || length != kDigestSize) {
        Fail("EVP_Digest failed");
    }
}

// Whether signature verifies over [0, signedLength) of zeroed, by OpenSSL: a number below
// the modulus whose public power is 00 01, at least eight FF, 00 and the 16-byte MD5.
bool OpenSslVerifies(const uint8_t* zeroed, uint32_t signedLength, const uint8_t* signature,
                     uint32_t signatureLength, const RsaPublicKey& key) {
    const uint32_t k = (key.bits + 7u) / 8u;
    if (signedLength < 1 || signedLength > 0x7FFFFFFFu) return false;
    if (signatureLength < kSignatureSize || signatureLength > k) return false;

    BIGNUM* s = BN_bin2bn(signature, static_cast<int>(signatureLength), nullptr);
    BIGNUM* n = BN_bin2bn(key.modulus, sizeof key.modulus, nullptr);
    BIGNUM* e = BN_bin2bn(key.exponent, sizeof key.exponent, nullptr);
    BIGNUM* c = BN_new();
    BN_CTX* context = BN_CTX_new();
    if (s == nullptr || n == nullptr || e == nullptr || c == nullptr || context == nullptr) Fail("BN_new failed");
    std::vector<uint8_t> block(k);
    const bool below = BN_cmp(s, n) < 0;
    if (below && (BN_mod_exp(c, s, e, n, context) != 1 ||
                  BN_bn2binpad(c, block.data(), static_cast<int>(k)) != static_cast<int>(k))) {
        Fail("BN_mod_exp or BN_bn2binpad failed");
    }
    BN_free(s);
    BN_free(n);
    BN_free(e);
    BN_free(c);
    BN_CTX_free(context);
    if (!below) return false;

    const uint32_t separator = k - kDigestSize - 1;
    if (block[0] != 0x00 || block[1] != 0x01 || block[separator] != 0x00 || separator < 10) return false;
    for (uint32_t i = 2; i < separator; ++i) {
        if (block[i] != 0xFF) return false;
    }
    uint8_t digest[kDigestSize];
    Md5(zeroed, signedLength, digest);
    return std::memcmp(block.data() + separator + 1, digest, kDigestSize) == 0;
}

void CheckLayout(const uint8_t* original, const uint8_t* image, uint32_t size, const SignatureLayout& layout) {
    const uint32_t e_lfanew = LoadU32(original + 60);
    if (layout.headers != e_lfanew || layout.checkSumOffset != uint64_t{e_lfanew} + kCheckSum ||
        layout.certificateEntryOffset != uint64_t{e_lfanew} + kCertificateEntry ||
        uint64_t{e_lfanew} + kHeaderBlock > size) {
        Fail("layout headers %u, checksum at %u, certificate entry at %u; e_lfanew %u, size %u", layout.headers,
             layout.checkSumOffset, layout.certificateEntryOffset, e_lfanew, size);
    }
    if (uint64_t{layout.resourceDirectoryOffset} + kDirectoryHeader > size) {
        Fail("the resource directory at %u runs past the image of %u bytes", layout.resourceDirectoryOffset, size);
    }
    if (uint64_t{layout.signatureOffset} + layout.signatureSize > size ||
        layout.signature != image + layout.signatureOffset) {
        Fail("the signature at %u, %u bytes, runs past the image of %u bytes or is not where it says",
             layout.signatureOffset, layout.signatureSize, size);
    }
}

void CheckWithKey(const uint8_t* data, uint32_t size, const RsaPublicKey& key, const char* keyName,
                  Reason located, const SignatureLayout& layout, const uint8_t* zeroed) {
    std::unique_ptr<uint8_t[]> image = Copy(data, size);
    const Reason checked = authenticity::CheckImageSignature(image.get(), size, &key);
    ExpectOnlyFieldsZeroed(data, image.get(), size, "CheckImageSignature");
    if (located != Reason::Ok) {
        if (checked != located) {
            Fail("with the %s, CheckImageSignature says \"%s\", LocateSignature \"%s\"", keyName,
                 authenticity::ReasonText(checked), authenticity::ReasonText(located));
        }
        return;
    }
    if (!IsVerificationReason(checked)) {
        Fail("with the %s, a located signature gave \"%s\"", keyName, authenticity::ReasonText(checked));
    }
    const bool expected = OpenSslVerifies(zeroed, layout.resourceDirectoryOffset, zeroed + layout.signatureOffset,
                                          layout.signatureSize, key);
    if ((checked == Reason::Ok) != expected) {
        Fail("with the %s, CheckImageSignature says \"%s\", OpenSSL %s; signed range %u bytes, signature %s",
             keyName, authenticity::ReasonText(checked), expected ? "verifies" : "does not verify",
             layout.resourceDirectoryOffset, Hex(layout.signature, layout.signatureSize).c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size64) {
    if (size64 > 0xFFFFFFFFu) return 0;
    const uint32_t size = static_cast<uint32_t>(size64);

    std::unique_ptr<uint8_t[]> located = Copy(data, size);
    SignatureLayout layout = {};
    const Reason reason = authenticity::LocateSignature(located.get(), size, &layout);
    ExpectOnlyFieldsZeroed(data, located.get(), size, "LocateSignature");
    if (reason != Reason::Ok && !IsWalkReason(reason)) {
        Fail("LocateSignature gave \"%s\"", authenticity::ReasonText(reason));
    }

    // The signed range as the digest must see it, zeroed here from the file's own e_lfanew.
    std::unique_ptr<uint8_t[]> zeroed;
    if (reason == Reason::Ok) {
        CheckLayout(data, located.get(), size, layout);
        zeroed = Copy(data, size);
        std::memset(zeroed.get() + layout.headers + kCheckSum, 0, 4);
        std::memset(zeroed.get() + layout.headers + kCertificateEntry, 0, 8);
        // LocateSignature's copy is exactly that.
        if (std::memcmp(zeroed.get(), located.get(), size) != 0) Fail("LocateSignature left the fields as they were");
    }

    CheckWithKey(data, size, testing_support::kTestKey.publicKey, "fuzz key", reason, layout, zeroed.get());
    CheckWithKey(data, size, fuzzing::kBuildKey, "build's key", reason, layout, zeroed.get());
    return 0;
}
