// The signed-module check on arbitrary file bytes: LocateSignature and CheckImageSignature
// must neither crash nor read outside the image, the layout must lie inside it and read with
// the two unsigned fields as zeros, and wherever a signature is reached, the verdict must be
// OpenSSL's over the same range.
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

// A copy of the input with the two fields zeroed, from the file's own e_lfanew: the bytes as
// the digest and the signature must see them.
std::unique_ptr<uint8_t[]> ZeroedCopy(const uint8_t* data, uint32_t size, uint32_t headers) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    std::memset(copy.get() + headers + kCheckSum, 0, 4);
    std::memset(copy.get() + headers + kCertificateEntry, 0, 8);
    return copy;
}

// Reasons the walk to the signature gives; the rest belong to the file steps or the verification.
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

// Every byte of view as it reads, through the pieces and through ReadBytes, against expected.
void CheckViewReads(const authenticity::ImageView& view, const uint8_t* expected, const char* what) {
    authenticity::ImagePiece pieces[authenticity::kMaxImagePieces];
    const uint32_t count = authenticity::SplitIntoPieces(view, pieces);
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (pieces[i].length == 0 || std::memcmp(pieces[i].bytes, expected + at, pieces[i].length) != 0) {
            Fail("%s: piece %u of %u (%u bytes at %llu) does not read as the zeroed copy", what, i, count,
                 pieces[i].length, static_cast<unsigned long long>(at));
        }
        at += pieces[i].length;
    }
    if (at != view.size) Fail("%s: the pieces cover %llu bytes of %u", what, static_cast<unsigned long long>(at), view.size);
    std::vector<uint8_t> bytes(view.size);
    if (!authenticity::ReadBytes(view, 0, 0, view.size, bytes.data()) ||
        (view.size != 0 && std::memcmp(bytes.data(), expected, view.size) != 0)) {
        Fail("%s: ReadBytes does not read it as the zeroed copy", what);
    }
}

void CheckLayout(const uint8_t* data, uint32_t size, const SignatureLayout& layout) {
    const uint32_t e_lfanew = LoadU32(data + 60);
    if (layout.headers != e_lfanew || layout.checkSumOffset != uint64_t{e_lfanew} + kCheckSum ||
        layout.certificateEntryOffset != uint64_t{e_lfanew} + kCertificateEntry ||
        uint64_t{e_lfanew} + kHeaderBlock > size) {
        Fail("layout headers %u, checksum at %u, certificate entry at %u; e_lfanew %u, size %u", layout.headers,
             layout.checkSumOffset, layout.certificateEntryOffset, e_lfanew, size);
    }
    if (uint64_t{layout.signedRange.size} + kDirectoryHeader > size || layout.signedRange.bytes != data) {
        Fail("the signed range of %u bytes runs past the image of %u bytes or is not where it says",
             layout.signedRange.size, size);
    }
    if (uint64_t{layout.signatureOffset} + layout.signature.size > size ||
        layout.signature.bytes != data + layout.signatureOffset) {
        Fail("the signature at %u, %u bytes, runs past the image of %u bytes or is not where it says",
             layout.signatureOffset, layout.signature.size, size);
    }
}

void CheckWithKey(const authenticity::ImageView& image, const RsaPublicKey& key, const char* keyName,
                  Reason located, const SignatureLayout& layout, const uint8_t* zeroed) {
    const Reason checked = authenticity::CheckImageSignature(image, key);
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
    const bool expected = OpenSslVerifies(zeroed, layout.signedRange.size, zeroed + layout.signatureOffset,
                                          layout.signature.size, key);
    if ((checked == Reason::Ok) != expected) {
        Fail("with the %s, CheckImageSignature says \"%s\", OpenSSL %s; signed range %u bytes, signature %s",
             keyName, authenticity::ReasonText(checked), expected ? "verifies" : "does not verify",
             layout.signedRange.size, Hex(zeroed + layout.signatureOffset, layout.signature.size).c_str());
    }
}

}  // namespace

// libFuzzer hands over a copy exactly as long as the input, so ASan sees any read past it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size64) {
    if (size64 > 0xFFFFFFFFu) return 0;
    const uint32_t size = static_cast<uint32_t>(size64);
    const authenticity::ImageView image = {data, size};

    SignatureLayout layout = {};
    const Reason reason = authenticity::LocateSignature(image, &layout);
    if (reason != Reason::Ok && !IsWalkReason(reason)) {
        Fail("LocateSignature gave \"%s\"", authenticity::ReasonText(reason));
    }

    std::unique_ptr<uint8_t[]> zeroed;
    if (reason == Reason::Ok) {
        CheckLayout(data, size, layout);
        zeroed = ZeroedCopy(data, size, layout.headers);
        CheckViewReads(layout.signedRange, zeroed.get(), "the signed range");
        CheckViewReads(layout.signature, zeroed.get() + layout.signatureOffset, "the signature");
    }

    CheckWithKey(image, testing_support::kTestKey.publicKey, "fuzz key", reason, layout, zeroed.get());
    CheckWithKey(image, fuzzing::kBuildKey, "build's key", reason, layout, zeroed.get());
    return 0;
}
