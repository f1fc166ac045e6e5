#include "tools/zvsign/module_signing.h"

#include "authenticity/pe_format.h"
#include "tools/zvsign/pe_checksum.h"

#include <algorithm>
#include <cstdio>

namespace zvsign {
namespace {

using authenticity::Reason;

authenticity::ImageView View(const std::vector<uint8_t>& image) {
    return {image.data(), static_cast<uint32_t>(image.size())};
}

std::string Hex(uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%X", value);  // "0x" and at most eight digits fit
    return text;
}

}  // namespace

bool SignModuleImage(std::vector<uint8_t>& image, EVP_PKEY* privateKey, const RsaPublicKey& publicKey,
                     std::string* error) {
    const authenticity::ImageView view = View(image);
    authenticity::SignatureLayout layout = {};
    const Reason located = authenticity::LocateSignature(view, &layout);
    if (located != Reason::Ok) {
        *error = std::string("no place for a signature: ") + authenticity::ReasonText(located);
        return false;
    }
    if (layout.signature.size != authenticity::kSignatureSize) {
        *error = "RCDATA 864 holds " + std::to_string(layout.signature.size) + " bytes, not the 128-byte placeholder";
        return false;
    }
    // Written in place, the signature must not change the bytes it signs.
    if (layout.signatureOffset < layout.signedRange.size) {
        *error = "RCDATA 864 lies at " + Hex(layout.signatureOffset) + ", inside the signed range that ends at " +
                 Hex(layout.signedRange.size);
        return false;
    }

    // Authenticode covers the resources, so rewriting 864 would leave a broken signature.
    uint32_t certificateAddress = 0;
    uint32_t certificateSize = 0;
    authenticity::ReadU32(view, layout.certificateEntryOffset, 0, &certificateAddress);
    authenticity::ReadU32(view, layout.certificateEntryOffset, 4, &certificateSize);
    if (certificateAddress != 0 || certificateSize != 0) {
        *error = "the module already carries an Authenticode signature, which signing would break: "
                 "sign with zvsign first, then add the Authenticode signature";
        return false;
    }

    std::array<uint8_t, authenticity::kDigestSize> digest;
    authenticity::DigestView(layout.signedRange, digest.data());
    std::array<uint8_t, 128> signature;
    if (!SignDigest(privateKey, digest, &signature, error)) return false;

    std::vector<uint8_t> signedImage = image;
    std::copy(signature.begin(), signature.end(), signedImage.begin() + layout.signatureOffset);
    const uint32_t checksum = PeChecksum(signedImage, layout.checkSumOffset);
    for (uint32_t i = 0; i < 4; ++i) signedImage[layout.checkSumOffset + i] = static_cast<uint8_t>(checksum >> (8 * i));

    const Reason verified = CheckModuleImage(signedImage, publicKey);
    if (verified != Reason::Ok) {
        *error = std::string("the signed module does not verify: ") + authenticity::ReasonText(verified);
        return false;
    }
    image.swap(signedImage);
    return true;
}

Reason CheckModuleImage(const std::vector<uint8_t>& image, const RsaPublicKey& key) {
    return authenticity::CheckImageSignature(View(image), key);
}

bool HoldsOnlyThePlaceholder(const std::vector<uint8_t>& image) {
    authenticity::SignatureLayout layout = {};
    if (authenticity::LocateSignature(View(image), &layout) != Reason::Ok || layout.signature.size == 0) return false;
    for (uint32_t offset = 0; offset < layout.signature.size; ++offset) {
        uint8_t byte = 0;
        if (!authenticity::ReadBytes(layout.signature, offset, 0, 1, &byte) || byte != 0) return false;
    }
    return true;
}

std::vector<std::string> SectionsOutsideTheSignedRange(const std::vector<uint8_t>& image) {
    const authenticity::ImageView view = View(image);
    authenticity::SignatureLayout layout = {};
    std::vector<std::string> outside;
    if (authenticity::LocateSignature(view, &layout) != Reason::Ok) return outside;
    uint16_t numberOfSections = 0;
    authenticity::ReadU16(view, layout.headers, authenticity::nt_headers::NumberOfSections, &numberOfSections);
    const uint32_t end = layout.signedRange.size;
    for (uint32_t index = 0; index < numberOfSections; ++index) {
        authenticity::SectionHeader section = {};
        if (authenticity::ReadSectionHeader(view, layout.headers, static_cast<uint16_t>(index), &section) != Reason::Ok) {
            break;
        }
        // One starting at the resource directory is the section that holds it.
        const uint32_t start = section.PointerToRawData;
        if (section.SizeOfRawData == 0 || start <= end) continue;
        const char* name = reinterpret_cast<const char*>(section.Name);
        outside.push_back(std::string(name, std::find(name, name + 8, '\0')) + " at file offset " + Hex(start));
    }
    return outside;
}

}  // namespace zvsign
