#include "tests/e2e/driver/pe_file.h"

#include "tests/e2e/driver/harness.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace e2e {

PeFile::PeFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    if (U16(0) != kDosSignature) throw std::runtime_error("no MZ signature");
    const uint32_t newHeader = U32(60);
    if (U32(newHeader) != kNtSignature) throw std::runtime_error("no PE signature at e_lfanew");
    fileHeader_ = newHeader + 4;
    optionalHeader_ = fileHeader_ + 20;
    const uint32_t numberOfSections = U16(fileHeader_ + 2);
    const uint32_t table = optionalHeader_ + U16(fileHeader_ + 16);
    for (uint32_t i = 0; i < numberOfSections; ++i) {
        const uint32_t header = table + 40 * i;
        Need(header, 40, "a section header");
        Section section;
        section.name = std::string(reinterpret_cast<const char*>(&bytes_[header]), 8).c_str();
        section.virtualSize = U32(header + 8);
        section.virtualAddress = U32(header + 12);
        section.rawSize = U32(header + 16);
        section.rawOffset = U32(header + 20);
        sections_.push_back(section);
    }
}

DataDirectory PeFile::Directory(uint32_t index) const {
    if (index >= U32(optionalHeader_ + 92)) throw std::runtime_error("no data directory " + std::to_string(index));
    return {U32(optionalHeader_ + 96 + 8 * index), U32(optionalHeader_ + 100 + 8 * index)};
}

uint32_t PeFile::FileOffset(uint32_t rva) const {
    if (!sections_.empty() && rva < sections_.front().virtualAddress) return rva;
    for (const Section& section : sections_) {
        const uint64_t extent = std::max(section.virtualSize, section.rawSize);
        if (rva >= section.virtualAddress && rva < section.virtualAddress + extent) {
            return rva - section.virtualAddress + section.rawOffset;
        }
    }
    throw std::runtime_error("no section holds address " + std::to_string(rva));
}

Exports PeFile::ReadExports() const {
    const uint32_t directory = FileOffset(Directory(kDirectoryExport).virtualAddress);
    Exports exports;
    exports.libraryName = CString(FileOffset(U32(directory + 12)));
    exports.base = U32(directory + 16);
    exports.functionCount = U32(directory + 20);
    const uint32_t nameCount = U32(directory + 24);
    const uint32_t functions = FileOffset(U32(directory + 28));
    const uint32_t names = FileOffset(U32(directory + 32));
    const uint32_t ordinals = FileOffset(U32(directory + 36));
    for (uint32_t i = 0; i < nameCount; ++i) {
        ExportedName entry;
        entry.name = CString(FileOffset(U32(names + 4 * i)));
        const uint32_t index = U16(ordinals + 2 * i);
        entry.ordinal = exports.base + index;
        if (index >= exports.functionCount) throw std::runtime_error("an ordinal past the function table");
        entry.functionRva = U32(functions + 4 * index);
        exports.names.push_back(entry);
    }
    return exports;
}

std::vector<std::string> PeFile::ImportedLibraries() const {
    std::vector<std::string> libraries;
    const DataDirectory imports = Directory(kDirectoryImport);
    if (imports.virtualAddress == 0) return libraries;
    // Descriptors of 20 bytes, up to one whose name and address table are both zero.
    for (uint32_t descriptor = FileOffset(imports.virtualAddress);; descriptor += 20) {
        const uint32_t name = U32(descriptor + 12);
        if (name == 0 && U32(descriptor + 16) == 0) break;
        libraries.push_back(CString(FileOffset(name)));
    }
    return libraries;
}

std::optional<uint32_t> PeFile::ResourceEntry(uint32_t directory, uint32_t id) const {
    const uint32_t count = U16(directory + 12) + U16(directory + 14);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t name = U32(directory + 16 + 8 * i);
        if ((name & kResourceNamed) == 0 && (name & 0xFFFF) == id) return U32(directory + 20 + 8 * i);
    }
    return std::nullopt;
}

std::optional<ResourceData> PeFile::FindResourceEntry(uint32_t type, uint32_t id) const {
    const uint32_t root = FileOffset(Directory(kDirectoryResource).virtualAddress);
    const std::optional<uint32_t> typeEntry = ResourceEntry(root, type);
    if (!typeEntry || (*typeEntry & kResourceSubdirectory) == 0) return std::nullopt;
    std::optional<uint32_t> entry = ResourceEntry(root + (*typeEntry & ~kResourceSubdirectory), id);
    if (!entry) return std::nullopt;
    if (*entry & kResourceSubdirectory) {
        const uint32_t languages = root + (*entry & ~kResourceSubdirectory);
        if (U16(languages + 12) + U16(languages + 14) == 0) return std::nullopt;
        entry = U32(languages + 20);
        if (*entry & kResourceSubdirectory) return std::nullopt;
    }
    return ResourceData{U32(root + *entry), U32(root + *entry + 4)};
}

uint32_t PeFile::FixedFileInfoOffset() const {
    const std::optional<ResourceData> version = FindResourceEntry(kTypeVersion, 1);
    if (!version) throw std::runtime_error("no version resource");
    const uint32_t block = FileOffset(version->rva);
    std::string key;
    for (uint32_t at = block + 6; U16(at) != 0; at += 2) key.push_back(static_cast<char>(U16(at)));
    if (key != "VS_VERSION_INFO") throw std::runtime_error("the version block's key is \"" + key + "\"");
    return block + 40;  // after the 6-byte header and the key, aligned to 4
}

void PeFile::Need(uint32_t offset, uint32_t width, const char* what) const {
    if (static_cast<uint64_t>(offset) + width > bytes_.size()) {
        throw std::runtime_error(std::string("reading ") + what + " at " + std::to_string(offset) +
                                 " runs past the file's " + std::to_string(bytes_.size()) + " bytes");
    }
}

uint16_t PeFile::U16(uint32_t offset) const {
    Need(offset, 2, "a 16-bit field");
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t PeFile::U32(uint32_t offset) const {
    Need(offset, 4, "a 32-bit field");
    return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes_[offset + 2]) << 16 | static_cast<uint32_t>(bytes_[offset + 3]) << 24;
}

std::string PeFile::CString(uint32_t offset) const {
    std::string text;
    for (;; ++offset) {
        Need(offset, 1, "a name");
        if (bytes_[offset] == 0) return text;
        text.push_back(static_cast<char>(bytes_[offset]));
    }
}

std::vector<uint8_t> ReadWholeFile(const std::wstring& path) {
    const std::string bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

std::string VersionText(uint32_t mostSignificant, uint32_t leastSignificant) {
    return std::to_string(mostSignificant >> 16) + "." + std::to_string(mostSignificant & 0xFFFF) + "." +
           std::to_string(leastSignificant >> 16) + "." + std::to_string(leastSignificant & 0xFFFF);
}

}  // namespace e2e
