// The parts of the PE32 format the signed-module check reads. Field offsets are named as in
// winnt.h and counted from the start of the structure they belong to.
#pragma once

#include <cstdint>

namespace authenticity {

constexpr uint16_t kImageDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kImageNtSignature = 0x00004550;  // "PE\0\0"

// IMAGE_DOS_HEADER.
namespace dos_header {
constexpr uint32_t e_magic = 0;
constexpr uint32_t e_lfanew = 60;
constexpr uint32_t kSize = 64;
}  // namespace dos_header

// IMAGE_NT_HEADERS32: the signature, IMAGE_FILE_HEADER and IMAGE_OPTIONAL_HEADER32 with its
// sixteen data directories.
namespace nt_headers {
constexpr uint32_t Signature = 0;
constexpr uint32_t NumberOfSections = 4 + 2;
constexpr uint32_t SizeOfOptionalHeader = 4 + 16;
constexpr uint32_t OptionalHeader = 4 + 20;
constexpr uint32_t SizeOfImage = OptionalHeader + 56;
constexpr uint32_t CheckSum = OptionalHeader + 64;
constexpr uint32_t kCheckSumSize = 4;
// DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE], then [IMAGE_DIRECTORY_ENTRY_SECURITY]: the
// certificate table, which is appended to the file and so cannot be covered by the digest.
constexpr uint32_t ResourceDirectory = OptionalHeader + 96 + 2 * 8;
constexpr uint32_t SecurityDirectory = OptionalHeader + 96 + 4 * 8;
constexpr uint32_t kDataDirectorySize = 8;  // VirtualAddress, Size
constexpr uint32_t kSize = OptionalHeader + 224;
}  // namespace nt_headers

// IMAGE_SECTION_HEADER.
namespace section_header {
constexpr uint32_t Name = 0;
constexpr uint32_t VirtualAddress = 12;
constexpr uint32_t SizeOfRawData = 16;
constexpr uint32_t PointerToRawData = 20;
constexpr uint32_t kSize = 40;
}  // namespace section_header

// IMAGE_RESOURCE_DIRECTORY and the IMAGE_RESOURCE_DIRECTORY_ENTRY records after it.
namespace resource_directory {
constexpr uint32_t NumberOfNamedEntries = 12;
constexpr uint32_t NumberOfIdEntries = 14;
constexpr uint32_t kEntries = 16;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kEntrySize = 8;
}  // namespace resource_directory

namespace resource_directory_entry {
constexpr uint32_t Name = 0;
constexpr uint32_t OffsetToData = 4;
}  // namespace resource_directory_entry

// IMAGE_RESOURCE_DATA_ENTRY.
namespace resource_data_entry {
constexpr uint32_t OffsetToData = 0;
constexpr uint32_t Size = 4;
constexpr uint32_t kSize = 16;
constexpr uint32_t kReadSize = 8;  // OffsetToData and Size; CodePage is not looked at
}  // namespace resource_data_entry

constexpr uint32_t kImageResourceNameIsString = 0x80000000;
constexpr uint32_t kImageResourceDataIsDirectory = 0x80000000;
constexpr uint32_t kResourceIdMask = 0xFFFF;

constexpr uint32_t kRtRcdata = 10;
constexpr uint32_t kSignatureResourceId = 864;
// The signature resource: 128 bytes, a PKCS #1 v1.5 type 01 block under the key whose
// payload is the raw MD5 digest of the signed range, with no algorithm identifier.
constexpr uint32_t kSignatureSize = 128;
constexpr uint32_t kDigestSize = 16;

}  // namespace authenticity
