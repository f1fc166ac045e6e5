#include "tests/unit/support/pe_image_builder.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace testing_support {
namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kDataDirectoryCount = 16;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kSecurityDirectoryIndex = 4;

uint32_t RoundUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Writes fields one after another, remembering where each named one went.
class Writer {
public:
    Writer(std::vector<uint8_t>& bytes, std::map<std::string, uint32_t>& fields, uint32_t at)
        : bytes_(bytes), fields_(fields), at_(at) {}

    void U16(const std::string& name, uint16_t value) {
        Remember(name);
        PutU16(bytes_, at_, value);
        at_ += 2;
    }
    void U32(const std::string& name, uint32_t value) {
        Remember(name);
        PutU32(bytes_, at_, value);
        at_ += 4;
    }
    void Bytes(const std::string& name, const void* data, uint32_t size) {
        Remember(name);
        std::memcpy(bytes_.data() + at_, data, size);
        at_ += size;
    }
    uint32_t At() const { return at_; }

private:
    void Remember(const std::string& name) {
        if (!name.empty()) fields_[name] = at_;
    }

    std::vector<uint8_t>& bytes_;
    std::map<std::string, uint32_t>& fields_;
    uint32_t at_;
};

// The resource tree laid out as a linker would: every directory (breadth first), then the
// data entries, then the data. Places are relative to the section's start.
std::vector<uint8_t> SerializeResources(const ResourceNode& root, uint32_t sectionRva,
                                        std::map<std::string, Place>& places) {
    std::vector<const ResourceNode*> directories;
    std::vector<const ResourceNode*> leaves;
    std::deque<const ResourceNode*> queue = {&root};
    while (!queue.empty()) {
        const ResourceNode* node = queue.front();
        queue.pop_front();
        directories.push_back(node);
        for (const ResourceNode& child : node->children) {
            if (child.isDirectory) {
                queue.push_back(&child);
            } else {
                leaves.push_back(&child);
            }
        }
    }
    std::map<const ResourceNode*, uint32_t> offsets;
    uint32_t size = 0;
    for (const ResourceNode* directory : directories) {
        offsets[directory] = size;
        size += 16 + 8 * static_cast<uint32_t>(directory->children.size());
    }
    for (const ResourceNode* leaf : leaves) {
        offsets[leaf] = size;
        size += 16;
    }
    std::map<const ResourceNode*, uint32_t> dataOffsets;
    for (const ResourceNode* leaf : leaves) {
        size = RoundUp(size, 8);
        dataOffsets[leaf] = size;
        size += static_cast<uint32_t>(leaf->data.size());
    }

    std::vector<uint8_t> bytes(size);
    std::map<std::string, uint32_t> unused;
    for (const ResourceNode* directory : directories) {
        Writer out(bytes, unused, offsets[directory]);
        out.U32("", 0);           // Characteristics
        out.U32("", 0);           // TimeDateStamp
        out.U16("", 4);           // MajorVersion
        out.U16("", 0);           // MinorVersion
        uint16_t named = 0;
        for (const ResourceNode& child : directory->children) named += (child.name & kNamedEntry) != 0;
        out.U16("", named);       // NumberOfNamedEntries
        out.U16("", static_cast<uint16_t>(directory->children.size() - named));  // NumberOfIdEntries
        for (const ResourceNode& child : directory->children) {
            if (!child.tag.empty()) places[child.tag].entry = out.At();
            out.U32("", child.name);
            out.U32("", child.isDirectory ? (0x80000000u | offsets[&child]) : offsets[&child]);
        }
        if (!directory->tag.empty()) places[directory->tag].node = offsets[directory];
    }
    for (const ResourceNode* leaf : leaves) {
        Writer out(bytes, unused, offsets[leaf]);
        out.U32("", sectionRva + dataOffsets[leaf]);  // OffsetToData
        out.U32("", static_cast<uint32_t>(leaf->data.size()));
        out.U32("", 0);  // CodePage
        out.U32("", 0);  // Reserved
        if (!leaf->data.empty()) std::memcpy(bytes.data() + dataOffsets[leaf], leaf->data.data(), leaf->data.size());
        if (!leaf->tag.empty()) {
            places[leaf->tag].node = offsets[leaf];
            places[leaf->tag].data = dataOffsets[leaf];
        }
    }
    places["root"].node = 0;
    return bytes;
}

void ShiftPlaces(std::map<std::string, Place>& places, uint32_t by) {
    for (auto& place : places) {
        place.second.entry += by;
        place.second.node += by;
        place.second.data += by;
    }
}

}  // namespace

ResourceNode Directory(uint32_t name, std::vector<ResourceNode> children, std::string tag) {
    ResourceNode node;
    node.name = name;
    node.isDirectory = true;
    node.children = std::move(children);
    node.tag = std::move(tag);
    return node;
}

ResourceNode Leaf(uint32_t name, std::vector<uint8_t> data, std::string tag) {
    ResourceNode node;
    node.name = name;
    node.data = std::move(data);
    node.tag = std::move(tag);
    return node;
}

std::vector<uint8_t> Pattern(uint32_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

ImagePlan DefaultImagePlan() {
    ImagePlan plan;
    plan.sections = {
        {".text", 0x1000, 0, Pattern(0x180, 0x11), false},
        {".data", 0x2000, 0, Pattern(0x90, 0x22), false},
        {".rsrc", 0x3000, 0, {}, true},
        {".reloc", 0x4000, 0, Pattern(0x40, 0x33), false},
    };
    const uint32_t english = 0x409;
    plan.resources = Directory(0, {
        Directory(3, {Directory(1, {Leaf(english, Pattern(48, 0x44), "icon")})}, "icon type"),
        Directory(10, {
            Directory(1, {Leaf(english, Pattern(40, 0x55), "other rcdata")}, "other rcdata id"),
            Directory(864, {Leaf(english, std::vector<uint8_t>(128, 0), "signature")}, "signature id"),
        }, "rcdata"),
        Directory(16, {Directory(1, {Leaf(english, Pattern(92, 0x66), "version")})}, "version type"),
    });
    return plan;
}

BuiltImage BuildImage(const ImagePlan& plan) {
    BuiltImage image;
    const uint32_t sectionCount = static_cast<uint32_t>(plan.sections.size());
    const uint32_t headersEnd = plan.e_lfanew + 248 + 40 * sectionCount;

    std::vector<std::vector<uint8_t>> contents;
    uint32_t resourceSection = 0;
    std::map<std::string, Place> resourcePlaces;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const SectionPlan& section = plan.sections[i];
        if (section.holdsResources) {
            resourceSection = i;
            contents.push_back(SerializeResources(plan.resources, section.virtualAddress, resourcePlaces));
        } else {
            contents.push_back(section.contents);
        }
    }
    uint32_t cursor = RoundUp(headersEnd, kFileAlignment);
    uint32_t fileEnd = cursor;
    uint32_t imageEnd = RoundUp(headersEnd, kSectionAlignment);
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint32_t raw = plan.sections[i].rawOffset != 0 ? plan.sections[i].rawOffset : cursor;
        const uint32_t rawSize = RoundUp(static_cast<uint32_t>(contents[i].size()), kFileAlignment);
        image.sectionRawOffsets.push_back(raw);
        cursor = raw + rawSize;
        fileEnd = std::max(fileEnd, cursor);
        imageEnd = std::max(imageEnd, RoundUp(plan.sections[i].virtualAddress + static_cast<uint32_t>(contents[i].size()),
                                              kSectionAlignment));
    }
    uint32_t certificateOffset = 0;
    if (!plan.certificate.empty()) {
        certificateOffset = RoundUp(fileEnd, 8);
        fileEnd = certificateOffset + static_cast<uint32_t>(plan.certificate.size());
    }
    image.bytes.assign(fileEnd, 0);

    Writer dos(image.bytes, image.fields, 0);
    dos.U16("e_magic", 0x5A4D);
    dos.U16("e_cblp", 0x90);
    dos.U16("e_cp", 3);
    Writer lfanew(image.bytes, image.fields, 60);
    lfanew.U32("e_lfanew", plan.e_lfanew);
    const char stub[] = "This program cannot be run in DOS mode.\r\r\n$";
    if (plan.e_lfanew >= 0x4E + sizeof stub) std::memcpy(image.bytes.data() + 0x4E, stub, sizeof stub);

    Writer nt(image.bytes, image.fields, plan.e_lfanew);
    nt.U32("Signature", 0x00004550);
    nt.U16("Machine", 0x14C);
    nt.U16("NumberOfSections", static_cast<uint16_t>(sectionCount));
    nt.U32("TimeDateStamp", 0x5F000000);
    nt.U32("PointerToSymbolTable", 0);
    nt.U32("NumberOfSymbols", 0);
    nt.U16("SizeOfOptionalHeader", 224);
    nt.U16("Characteristics", 0x2102);  // DLL, 32-bit, executable
    nt.U16("Magic", 0x10B);
    nt.U16("LinkerVersion", 0x0E02);
    nt.U32("SizeOfCode", RoundUp(static_cast<uint32_t>(contents.empty() ? 0 : contents[0].size()), kFileAlignment));
    nt.U32("SizeOfInitializedData", 0x800);
    nt.U32("SizeOfUninitializedData", 0);
    nt.U32("AddressOfEntryPoint", 0x1010);
    nt.U32("BaseOfCode", 0x1000);
    nt.U32("BaseOfData", 0x2000);
    nt.U32("ImageBase", 0x10000000);
    nt.U32("SectionAlignment", kSectionAlignment);
    nt.U32("FileAlignment", kFileAlignment);
    nt.U16("MajorOperatingSystemVersion", 4);
    nt.U16("MinorOperatingSystemVersion", 0);
    nt.U16("MajorImageVersion", 1);
    nt.U16("MinorImageVersion", 3);
    nt.U16("MajorSubsystemVersion", 4);
    nt.U16("MinorSubsystemVersion", 0);
    nt.U32("Win32VersionValue", 0);
    nt.U32("SizeOfImage", plan.sizeOfImage != 0 ? plan.sizeOfImage : imageEnd);
    nt.U32("SizeOfHeaders", RoundUp(headersEnd, kFileAlignment));
    nt.U32("CheckSum", plan.checkSum);
    nt.U16("Subsystem", 2);
    nt.U16("DllCharacteristics", 0);
    nt.U32("SizeOfStackReserve", 0x200000);
    nt.U32("SizeOfStackCommit", 0x1000);
    nt.U32("SizeOfHeapReserve", 0x100000);
    nt.U32("SizeOfHeapCommit", 0x1000);
    nt.U32("LoaderFlags", 0);
    nt.U32("NumberOfRvaAndSizes", kDataDirectoryCount);
    for (uint32_t i = 0; i < kDataDirectoryCount; ++i) {
        const std::string name = "DataDirectory[" + std::to_string(i) + "]";
        uint32_t address = 0;
        uint32_t size = 0;
        if (i == kResourceDirectoryIndex && sectionCount != 0) {
            const bool hasResources = plan.sections[resourceSection].holdsResources;
            address = !plan.resourceEntryFromSection ? plan.resourceRva
                      : hasResources ? plan.sections[resourceSection].virtualAddress : 0;
            size = hasResources ? static_cast<uint32_t>(contents[resourceSection].size()) : 0;
        }
        if (i == kSecurityDirectoryIndex && certificateOffset != 0) {
            address = certificateOffset;  // a file offset, not an address
            size = static_cast<uint32_t>(plan.certificate.size());
        }
        nt.U32(name + ".VirtualAddress", address);
        nt.U32(name + ".Size", size);
    }
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const SectionPlan& section = plan.sections[i];
        const std::string name = "sections[" + std::to_string(i) + "]";
        char shortName[8] = {};
        std::memcpy(shortName, section.name.data(), std::min<size_t>(8, section.name.size()));
        nt.Bytes(name + ".Name", shortName, 8);
        nt.U32(name + ".VirtualSize", static_cast<uint32_t>(contents[i].size()));
        nt.U32(name + ".VirtualAddress", section.virtualAddress);
        nt.U32(name + ".SizeOfRawData", RoundUp(static_cast<uint32_t>(contents[i].size()), kFileAlignment));
        nt.U32(name + ".PointerToRawData", image.sectionRawOffsets[i]);
        nt.U32(name + ".PointerToRelocations", 0);
        nt.U32(name + ".PointerToLinenumbers", 0);
        nt.U16(name + ".NumberOfRelocations", 0);
        nt.U16(name + ".NumberOfLinenumbers", 0);
        nt.U32(name + ".Characteristics", section.holdsResources ? 0x40000040u : 0x60000020u);
        if (!contents[i].empty()) {
            std::memcpy(image.bytes.data() + image.sectionRawOffsets[i], contents[i].data(), contents[i].size());
        }
    }
    if (certificateOffset != 0) {
        std::memcpy(image.bytes.data() + certificateOffset, plan.certificate.data(), plan.certificate.size());
    }
    if (sectionCount != 0 && plan.sections[resourceSection].holdsResources) {
        image.resourceDirectory = image.sectionRawOffsets[resourceSection];
        ShiftPlaces(resourcePlaces, image.resourceDirectory);
        image.places = resourcePlaces;
    }
    return image;
}

void PutU16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, uint32_t offset) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return value;
}

}  // namespace testing_support
