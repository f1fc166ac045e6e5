// A reader for the PE32 files the build makes, for checking their layout. Every read is
// bounded by the file; a read outside it throws std::runtime_error naming what was read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

constexpr uint16_t kDosSignature = 0x5A4D;         // "MZ"
constexpr uint32_t kNtSignature = 0x00004550;      // "PE\0\0"
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kOptionalMagicPe32 = 0x010B;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint32_t kDirectoryExport = 0;
constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryResource = 2;
constexpr uint32_t kResourceSubdirectory = 0x80000000u;
constexpr uint32_t kResourceNamed = 0x80000000u;
constexpr uint32_t kTypeVersion = 16;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// Fields of VS_FIXEDFILEINFO, from its start.
constexpr uint32_t kFileVersionMs = 8;
constexpr uint32_t kFileVersionLs = 12;
constexpr uint32_t kProductVersionMs = 16;
constexpr uint32_t kProductVersionLs = 20;

struct Section {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

struct DataDirectory {
    uint32_t virtualAddress = 0;
    uint32_t size = 0;
};

struct ExportedName {
    std::string name;
    uint32_t ordinal = 0;  // biased by the directory's base
    uint32_t functionRva = 0;
};

struct Exports {
    std::string libraryName;
    uint32_t base = 0;
    uint32_t functionCount = 0;
    std::vector<ExportedName> names;  // in the order of the name table
};

struct ResourceData {
    uint32_t rva = 0;
    uint32_t size = 0;
};

class PeFile {
public:
    explicit PeFile(std::vector<uint8_t> bytes);

    uint16_t Machine() const { return U16(fileHeader_ + 0); }
    uint16_t Characteristics() const { return U16(fileHeader_ + 18); }
    uint16_t OptionalMagic() const { return U16(optionalHeader_); }
    uint32_t ChecksumOffset() const { return optionalHeader_ + 64; }
    DataDirectory Directory(uint32_t index) const;
    const std::vector<Section>& Sections() const { return sections_; }
    // The file offset of rva: inside a section's raw data, or in the headers below them.
    uint32_t FileOffset(uint32_t rva) const;

    Exports ReadExports() const;
    std::vector<std::string> ImportedLibraries() const;
    // Type and identifier by number; the first language. Nothing when either is absent.
    std::optional<ResourceData> FindResourceEntry(uint32_t type, uint32_t id) const;
    // The file offset of the version resource's VS_FIXEDFILEINFO; throws when there is no
    // version resource or its block is not VS_VERSION_INFO.
    uint32_t FixedFileInfoOffset() const;

    uint16_t U16(uint32_t offset) const;
    uint32_t U32(uint32_t offset) const;
    std::string CString(uint32_t offset) const;

private:
    void Need(uint32_t offset, uint32_t width, const char* what) const;
    // The entry of a resource directory whose identifier is id, or nothing.
    std::optional<uint32_t> ResourceEntry(uint32_t directory, uint32_t id) const;

    std::vector<uint8_t> bytes_;
    uint32_t fileHeader_ = 0;
    uint32_t optionalHeader_ = 0;
    std::vector<Section> sections_;
};

std::vector<uint8_t> ReadWholeFile(const std::wstring& path);

// "a.b.c.d" from the two words of a version in VS_FIXEDFILEINFO.
std::string VersionText(uint32_t mostSignificant, uint32_t leastSignificant);

}  // namespace e2e
