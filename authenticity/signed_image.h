// The signed-module check on a file image in memory: the walk from the headers to the
// signature resource, and the verification of the signature over the bytes before the
// resource directory. No system calls: zvsign links this too.
#pragma once

#include "authenticity/image_reader.h"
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
    // The verification record and the signature.
    RecordMissing,
    RecordSizeWrong,
    NoSignedData,
    DigestRangeEmpty,
    NoSignature,
    SignatureTooShort,
    NoKey,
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

// Where a module keeps what the signature is about. The signed range is [0,
// resourceDirectoryOffset), with the checksum and the certificate-table entry read as zero.
struct SignatureLayout {
    uint32_t headers;                  // e_lfanew
    uint32_t checkSumOffset;           // 4 bytes
    uint32_t certificateEntryOffset;   // 8 bytes: address and size
    uint32_t resourceDirectoryOffset;  // the end of the signed range
    uint32_t signatureOffset;
    uint32_t signatureSize;            // as the resource's data entry says
    const uint8_t* signature;          // image + signatureOffset, all signatureSize bytes inside
};

// Walks image to the first language entry of resource 864 of type 10 (RCDATA). On the way
// sets the checksum and the certificate-table entry in image to zero, as the digest sees
// them, before it maps the signature's address: pass a copy where the file must stay as it
// is.
Reason LocateSignature(uint8_t* image, uint32_t size, SignatureLayout* layout);

// What the verification is handed. size is the record's own size, 24 where pointers are 32
// bits wide; the lengths are signed as the verification expects.
struct VerifyRecord {
    uint32_t size;
    const uint8_t* data;
    int32_t dataLength;
    const RsaPublicKey* key;
    const uint8_t* signature;
    int32_t signatureLength;
};
static_assert(sizeof(void*) != 4 || sizeof(VerifyRecord) == 24, "the 32-bit record");

// Recovers the digest from the signature with the key (a PKCS #1 v1.5 type 01 block holding
// exactly the 16 bytes of MD5) and compares it with MD5 over data. Ok only then.
Reason VerifyDigestSignature(const VerifyRecord* record);

// LocateSignature, then VerifyDigestSignature over the signed range with key.
Reason CheckImageSignature(uint8_t* image, uint32_t size, const RsaPublicKey* key);

}  // namespace authenticity
