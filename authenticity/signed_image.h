// The signed-module check on a file image in memory: the walk from the headers to the
// signature resource, and the verification of the signature over the bytes before the
// resource directory. No system calls: zvsign links this too.
#pragma once

#include "authenticity/image_reader.h"
#include "authenticity/pe_format.h"
#include "crypto/rsa.h"

#include <cstdint>

namespace authenticity {

// Why a module does not verify; Ok when it does.
enum class Reason {
    Ok,
    // Reading the module file.
    CannotOpen,
    DosHeaderReadFailed,
    NewHeaderSeekFailed,
    PeHeadersReadFailed,
    NoImageBuffer,
    ImageReadFailed,
    // The headers.
    DosHeaderTruncated,
    NotMz,
    PeHeadersTruncated,
    BadPeSignature,
    NoSections,
    NoResourceDirectory,
    // Mapping an address to a file offset.
    SectionTableTruncated,
    AddressUnmapped,  // RvaToFileOffset's answer; the walk says which address it was
    ResourceDirectoryUnmapped,
    // The resource tree.
    RootDirectoryTruncated,
    NoSignatureType,
    TypeDirectoryTruncated,
    NoSignatureEntry,
    LanguageDirectoryTruncated,
    LanguageDirectoryEmpty,
    LanguageEntryIsDirectory,
    DataEntryOutside,
    SignatureUnmapped,
    SignatureOutside,
    // The verification.
    DigestRangeEmpty,
    SignatureTooShort,
    SignatureTooLong,
    SignatureBlockInvalid,
    RecoveredLengthWrong,
    DigestMismatch,
};

// The reason in a few words, for people: "the signature does not match the file" and so on.
const char* ReasonText(Reason reason);

// The DOS header at the start of image: MZ, and e_lfanew.
Reason ReadDosHeader(const ImageView& image, uint32_t* e_lfanew);

// The PE32 header block at headers: its signature, a section count other than 0, and a
// resource directory address other than 0, which is returned.
Reason CheckPeHeaders(const ImageView& image, uint32_t headers, uint32_t* resourceDirectoryRva);

struct SectionHeader {
    uint8_t Name[8];
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
};

// Section index of the table that follows the optional header. Does not look at the count.
Reason ReadSectionHeader(const ImageView& image, uint32_t headers, uint16_t index,
                         SectionHeader* section);

// The file offset of rva. Sections are taken in table order, each covering from its own
// address up to the next one's (the last up to SizeOfImage), whatever its sizes say, so a
// section whose successor starts lower covers nothing. An address below the first section's
// maps to itself (the headers sit at the same offsets in file and memory). AddressUnmapped
// when no section covers rva, or the offset would not fit in 32 bits; SectionTableTruncated
// when a section header it has to read lies outside the image.
Reason RvaToFileOffset(const ImageView& image, uint32_t headers, uint32_t rva,
                       uint32_t* fileOffset);

// Where a module keeps what the signature is about, found by LocateSignature in an image.
struct SignatureLayout {
    uint32_t headers;                  // e_lfanew
    uint32_t checkSumOffset;           // 4 bytes
    uint32_t certificateEntryOffset;   // 8 bytes: address and size
    uint32_t signatureOffset;
    // The signed range, [0, the resource directory's file offset), and the signature, as many
    // bytes as the resource's data entry says; both in the image, reading the checksum and the
    // certificate-table entry as zeros.
    ImageView signedRange;
    ImageView signature;
};

// Walks image to the first language entry of resource 864 of type 10 (RCDATA). From the data
// entry on, the walk reads the checksum and the certificate-table entry as zeros, as the
// digest sees them: the signature's address is mapped and its bytes are read that way, even
// where a file's section table or signature lies over those fields. image is only read.
Reason LocateSignature(const ImageView& image, SignatureLayout* layout);

// MD5 over the view as it reads. The signature is over DigestView(layout.signedRange).
void DigestView(const ImageView& view, uint8_t digest[kDigestSize]);

// Recovers the digest from signature with key (a PKCS #1 v1.5 type 01 block holding exactly
// the 16 bytes of MD5) and compares it with DigestView(signedRange). Ok only then. Both
// lengths are taken as signed 32-bit numbers: 2^31 bytes or more count as too short.
Reason VerifyDigestSignature(const ImageView& signedRange, const ImageView& signature,
                             const RsaPublicKey& key);

// LocateSignature, then VerifyDigestSignature over what it found.
Reason CheckImageSignature(const ImageView& image, const RsaPublicKey& key);

}  // namespace authenticity
