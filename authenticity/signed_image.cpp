#include "authenticity/signed_image.h"

#include "authenticity/pe_format.h"
#include "crypto/md5.h"

#include <cstring>

namespace authenticity {
namespace {

// What one level of the resource walk answers when its directory runs past the image, or
// has no entry with the number sought.
struct Level {
    Reason truncated;
    Reason missing;
};

constexpr Level kRootLevel = {Reason::RootDirectoryTruncated, Reason::NoSignatureType};
constexpr Level kTypeLevel = {Reason::TypeDirectoryTruncated, Reason::NoSignatureEntry};

// The directory at root + displacement: its file offset and entry count.
Reason OpenDirectory(const ImageView& image, uint32_t root, uint32_t displacement,
                     Reason truncated, uint32_t* directory, uint32_t* entryCount) {
    uint16_t named = 0;
    uint16_t numbered = 0;
    if (!LocateRange(image.size, root, displacement, resource_directory::kHeaderSize, directory) ||
        !ReadU16(image, *directory, resource_directory::NumberOfNamedEntries, &named) ||
        !ReadU16(image, *directory, resource_directory::NumberOfIdEntries, &numbered)) {
        return truncated;
    }
    *entryCount = static_cast<uint32_t>(named) + numbered;
    return Reason::Ok;
}

// The OffsetToData of the first numbered entry whose identifier is id, in the directory at
// root + displacement. Named entries are passed over wherever they stand.
Reason FindNumberedEntry(const ImageView& image, uint32_t root, uint32_t displacement,
                         uint32_t id, const Level& level, uint32_t* offsetToData) {
    uint32_t directory = 0;
    uint32_t entryCount = 0;
    const Reason opened = OpenDirectory(image, root, displacement, level.truncated, &directory, &entryCount);
    if (opened != Reason::Ok) return opened;
    for (uint32_t index = 0; index < entryCount; ++index) {
        const uint32_t entry = resource_directory::kEntries + index * resource_directory::kEntrySize;
        uint32_t name = 0;
        if (!ReadU32(image, directory, entry + resource_directory_entry::Name, &name)) {
            return level.truncated;
        }
        if ((name & kImageResourceNameIsString) != 0 || (name & kResourceIdMask) != id) continue;
        if (!ReadU32(image, directory, entry + resource_directory_entry::OffsetToData, offsetToData)) {
            return level.truncated;
        }
        return Reason::Ok;
    }
    return level.missing;
}

// From the identifier entry's OffsetToData to the data entry's displacement from the root:
// through the first entry of a language directory, or straight there.
Reason FindDataEntry(const ImageView& image, uint32_t root, uint32_t identifierOffset,
                     uint32_t* dataEntry) {
    if ((identifierOffset & kImageResourceDataIsDirectory) == 0) {
        *dataEntry = identifierOffset;
        return Reason::Ok;
    }
    uint32_t directory = 0;
    uint32_t entryCount = 0;
    const Reason opened = OpenDirectory(image, root, identifierOffset & ~kImageResourceDataIsDirectory,
                                        Reason::LanguageDirectoryTruncated, &directory, &entryCount);
    if (opened != Reason::Ok) return opened;
    if (entryCount == 0) return Reason::LanguageDirectoryEmpty;
    uint32_t languageOffset = 0;
    if (!ReadU32(image, directory, resource_directory::kEntries + resource_directory_entry::OffsetToData,
                 &languageOffset)) {
        return Reason::LanguageDirectoryTruncated;
    }
    if ((languageOffset & kImageResourceDataIsDirectory) != 0) return Reason::LanguageEntryIsDirectory;
    *dataEntry = languageOffset;
    return Reason::Ok;
}

// Lengths as the verification takes them, signed 32-bit: 2^31 and more count as negative.
bool AtLeast(uint32_t length, uint32_t minimum) {
    return static_cast<int32_t>(length) >= static_cast<int32_t>(minimum);
}

// RvaToFileOffset, naming the address when no section covers it.
Reason MapAddress(const ImageView& image, uint32_t headers, uint32_t rva, Reason unmapped,
                  uint32_t* fileOffset) {
    const Reason mapped = RvaToFileOffset(image, headers, rva, fileOffset);
    return mapped == Reason::AddressUnmapped ? unmapped : mapped;
}

}  // namespace

const char* ReasonText(Reason reason) {
    switch (reason) {
        case Reason::Ok: return "the signature verifies";
        case Reason::CannotOpen: return "the file cannot be opened for reading";
        case Reason::DosHeaderReadFailed: return "reading the DOS header failed";
        case Reason::NewHeaderSeekFailed: return "the file position cannot be set to e_lfanew";
        case Reason::PeHeadersReadFailed: return "reading the PE headers failed";
        case Reason::NoImageBuffer: return "no memory for the file image";
        case Reason::ImageReadFailed: return "reading the whole file failed";
        case Reason::DosHeaderTruncated: return "the file is shorter than a DOS header";
        case Reason::NotMz: return "the file does not start with MZ";
        case Reason::PeHeadersTruncated: return "the PE headers at e_lfanew run past the end of the file";
        case Reason::BadPeSignature: return "no PE signature at e_lfanew";
        case Reason::NoSections: return "the file has no sections";
        case Reason::NoResourceDirectory: return "the file has no resource directory";
        case Reason::SectionTableTruncated: return "the section table runs past the end of the file";
        case Reason::AddressUnmapped: return "no section covers the address";
        case Reason::ResourceDirectoryUnmapped: return "no section covers the resource directory's address";
        case Reason::RootDirectoryTruncated: return "the root resource directory runs past the end of the file";
        case Reason::NoSignatureType: return "no resource of type 10 (RCDATA)";
        case Reason::TypeDirectoryTruncated: return "the RCDATA directory runs past the end of the file";
        case Reason::NoSignatureEntry: return "no RCDATA resource 864";
        case Reason::LanguageDirectoryTruncated: return "the language directory of resource 864 runs past the end of the file";
        case Reason::LanguageDirectoryEmpty: return "the language directory of resource 864 is empty";
        case Reason::LanguageEntryIsDirectory: return "the first language entry of resource 864 is a directory";
        case Reason::DataEntryOutside: return "the data entry of resource 864 lies outside the file";
        case Reason::SignatureUnmapped: return "no section covers the signature's address";
        case Reason::SignatureOutside: return "the signature runs past the end of the file";
        case Reason::DigestRangeEmpty: return "the signed range is empty";
        case Reason::SignatureTooShort: return "the signature is shorter than 128 bytes";
        case Reason::SignatureTooLong: return "the signature is longer than the key's modulus";
        case Reason::SignatureBlockInvalid: return "the signature was not made with this key";
        case Reason::RecoveredLengthWrong: return "the signature does not hold a 16-byte digest";
        case Reason::DigestMismatch: return "the signature does not match the file";
    }
    return "unknown reason";
}

Reason ReadDosHeader(const ImageView& image, uint32_t* e_lfanew) {
    uint16_t e_magic = 0;
    if (!Contains(image, 0, 0, dos_header::kSize) ||
        !ReadU16(image, 0, dos_header::e_magic, &e_magic) ||
        !ReadU32(image, 0, dos_header::e_lfanew, e_lfanew)) {
        return Reason::DosHeaderTruncated;
    }
    return e_magic == kImageDosSignature ? Reason::Ok : Reason::NotMz;
}

Reason CheckPeHeaders(const ImageView& image, uint32_t headers, uint32_t* resourceDirectoryRva) {
    uint32_t signature = 0;
    uint16_t numberOfSections = 0;
    if (!Contains(image, headers, 0, nt_headers::kSize) ||
        !ReadU32(image, headers, nt_headers::Signature, &signature) ||
        !ReadU16(image, headers, nt_headers::NumberOfSections, &numberOfSections) ||
        !ReadU32(image, headers, nt_headers::ResourceDirectory, resourceDirectoryRva)) {
        return Reason::PeHeadersTruncated;
    }
    if (signature != kImageNtSignature) return Reason::BadPeSignature;
    if (numberOfSections == 0) return Reason::NoSections;
    if (*resourceDirectoryRva == 0) return Reason::NoResourceDirectory;
    return Reason::Ok;
}

Reason ReadSectionHeader(const ImageView& image, uint32_t headers, uint16_t index,
                         SectionHeader* section) {
    uint16_t sizeOfOptionalHeader = 0;
    if (!ReadU16(image, headers, nt_headers::SizeOfOptionalHeader, &sizeOfOptionalHeader)) {
        return Reason::PeHeadersTruncated;
    }
    uint32_t table = 0;
    if (!LocateRange(image.size, headers, nt_headers::OptionalHeader + sizeOfOptionalHeader, 0, &table)) {
        return Reason::SectionTableTruncated;
    }
    const uint32_t entry = static_cast<uint32_t>(index) * section_header::kSize;
    if (!ReadBytes(image, table, entry + section_header::Name, sizeof section->Name, section->Name) ||
        !ReadU32(image, table, entry + section_header::VirtualAddress, &section->VirtualAddress) ||
        !ReadU32(image, table, entry + section_header::SizeOfRawData, &section->SizeOfRawData) ||
        !ReadU32(image, table, entry + section_header::PointerToRawData, &section->PointerToRawData)) {
        return Reason::SectionTableTruncated;
    }
    return Reason::Ok;
}

Reason RvaToFileOffset(const ImageView& image, uint32_t headers, uint32_t rva,
                       uint32_t* fileOffset) {
    uint16_t numberOfSections = 0;
    uint32_t sizeOfImage = 0;
    if (!ReadU16(image, headers, nt_headers::NumberOfSections, &numberOfSections) ||
        !ReadU32(image, headers, nt_headers::SizeOfImage, &sizeOfImage)) {
        return Reason::PeHeadersTruncated;
    }
    if (numberOfSections == 0) return Reason::AddressUnmapped;
    SectionHeader section = {};
    Reason read = ReadSectionHeader(image, headers, 0, &section);
    if (read != Reason::Ok) return read;
    if (rva < section.VirtualAddress) {
        *fileOffset = rva;
        return Reason::Ok;
    }
    for (uint32_t index = 0; index < numberOfSections; ++index) {
        SectionHeader next = {};
        uint32_t end = sizeOfImage;
        if (index + 1 < numberOfSections) {
            read = ReadSectionHeader(image, headers, static_cast<uint16_t>(index + 1), &next);
            if (read != Reason::Ok) return read;
            end = next.VirtualAddress;
        }
        if (rva >= section.VirtualAddress && rva < end) {
            const uint32_t intoSection = rva - section.VirtualAddress;
            // Past 4 GiB there is no file offset: a wrapped sum would point back into the file.
            if (intoSection > 0xFFFFFFFFu - section.PointerToRawData) return Reason::AddressUnmapped;
            *fileOffset = section.PointerToRawData + intoSection;
            return Reason::Ok;
        }
        section = next;
    }
    return Reason::AddressUnmapped;
}

Reason LocateSignature(const ImageView& image, SignatureLayout* layout) {
    uint32_t headers = 0;
    Reason reason = ReadDosHeader(image, &headers);
    if (reason != Reason::Ok) return reason;
    uint32_t resourceRva = 0;
    reason = CheckPeHeaders(image, headers, &resourceRva);
    if (reason != Reason::Ok) return reason;

    uint32_t root = 0;
    reason = MapAddress(image, headers, resourceRva, Reason::ResourceDirectoryUnmapped, &root);
    if (reason != Reason::Ok) return reason;
    uint32_t typeOffset = 0;
    reason = FindNumberedEntry(image, root, 0, kRtRcdata, kRootLevel, &typeOffset);
    if (reason != Reason::Ok) return reason;
    uint32_t identifierOffset = 0;
    reason = FindNumberedEntry(image, root, typeOffset & ~kImageResourceDataIsDirectory,
                               kSignatureResourceId, kTypeLevel, &identifierOffset);
    if (reason != Reason::Ok) return reason;
    uint32_t dataEntryOffset = 0;
    reason = FindDataEntry(image, root, identifierOffset, &dataEntryOffset);
    if (reason != Reason::Ok) return reason;
    uint32_t dataEntry = 0;
    uint32_t signatureRva = 0;
    uint32_t signatureSize = 0;
    if (!LocateRange(image.size, root, dataEntryOffset, resource_data_entry::kReadSize, &dataEntry) ||
        !ReadU32(image, dataEntry, resource_data_entry::OffsetToData, &signatureRva) ||
        !ReadU32(image, dataEntry, resource_data_entry::Size, &signatureSize)) {
        return Reason::DataEntryOutside;
    }

    // Inside the header block CheckPeHeaders found.
    ImageView signedImage = image;
    if (!ZeroRange(&signedImage, headers + nt_headers::CheckSum, nt_headers::kCheckSumSize) ||
        !ZeroRange(&signedImage, headers + nt_headers::SecurityDirectory, nt_headers::kDataDirectorySize)) {
        return Reason::PeHeadersTruncated;
    }
    uint32_t signatureOffset = 0;
    reason = MapAddress(signedImage, headers, signatureRva, Reason::SignatureUnmapped, &signatureOffset);
    if (reason != Reason::Ok) return reason;
    ImageView signature = {};
    if (!SubView(signedImage, signatureOffset, signatureSize, &signature)) return Reason::SignatureOutside;
    // The root directory was read at root, so [0, root) lies inside the image too.
    ImageView signedRange = {};
    if (!SubView(signedImage, 0, root, &signedRange)) return Reason::RootDirectoryTruncated;

    layout->headers = headers;
    layout->checkSumOffset = headers + nt_headers::CheckSum;
    layout->certificateEntryOffset = headers + nt_headers::SecurityDirectory;
    layout->signatureOffset = signatureOffset;
    layout->signedRange = signedRange;
    layout->signature = signature;
    return Reason::Ok;
}

void DigestView(const ImageView& view, uint8_t digest[kDigestSize]) {
    ImagePiece pieces[kMaxImagePieces];
    const uint32_t count = SplitIntoPieces(view, pieces);
    Md5Context context;
    Md5Start(&context);
    for (uint32_t i = 0; i < count; ++i) Md5Update(&context, pieces[i].bytes, pieces[i].length);
    Md5Finish(&context, digest);
}

Reason VerifyDigestSignature(const ImageView& signedRange, const ImageView& signature,
                             const RsaPublicKey& key) {
    if (!AtLeast(signedRange.size, 1)) return Reason::DigestRangeEmpty;
    if (!AtLeast(signature.size, kSignatureSize)) return Reason::SignatureTooShort;

    // RsaPublicRecover reads the input only when it is no longer than the modulus, at most
    // kRsaMaxModulusBytes: those first bytes are all it can see of a longer one.
    static_assert(kSignatureSize == kRsaMaxModulusBytes, "a signature long enough is read whole");
    uint8_t signatureBytes[kRsaMaxModulusBytes];
    if (!ReadBytes(signature, 0, 0, sizeof signatureBytes, signatureBytes)) return Reason::SignatureOutside;
    RsaPublicKey workingKey;
    std::memcpy(&workingKey, &key, sizeof workingKey);
    uint8_t recovered[kRsaMaxModulusBytes];
    uint32_t recoveredLength = 0;
    const int status = RsaPublicRecover(recovered, &recoveredLength, signatureBytes, signature.size, &workingKey);
    if (status == kRsaBadLength) return Reason::SignatureTooLong;
    if (status != kRsaOk) return Reason::SignatureBlockInvalid;
    if (recoveredLength != kDigestSize) return Reason::RecoveredLengthWrong;

    uint8_t digest[kDigestSize];
    DigestView(signedRange, digest);
    return std::memcmp(recovered, digest, kDigestSize) == 0 ? Reason::Ok : Reason::DigestMismatch;
}

Reason CheckImageSignature(const ImageView& image, const RsaPublicKey& key) {
    SignatureLayout layout = {};
    const Reason located = LocateSignature(image, &layout);
    if (located != Reason::Ok) return located;
    return VerifyDigestSignature(layout.signedRange, layout.signature, key);
}

}  // namespace authenticity
