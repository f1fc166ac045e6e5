// Writes small PE32 images for the tests: the headers, sections at chosen addresses and file
// offsets, a resource tree, an appended certificate. The layout is written field by field in
// winnt.h order, so the offsets here do not come from the code under test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

constexpr uint32_t kNamedEntry = 0x80000000;  // the top bit of a resource entry's name field

// One entry of a resource directory: a subdirectory, or a data entry with its bytes.
struct ResourceNode {
    uint32_t name = 0;  // the name field as written: an identifier, or kNamedEntry | anything
    bool isDirectory = false;
    std::vector<ResourceNode> children;  // in the order written
    std::vector<uint8_t> data;
    std::string tag;  // names it in BuiltImage::places
};

ResourceNode Directory(uint32_t name, std::vector<ResourceNode> children, std::string tag = "");
ResourceNode Leaf(uint32_t name, std::vector<uint8_t> data, std::string tag = "");

struct SectionPlan {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t rawOffset = 0;  // 0: after the previous section's data
    std::vector<uint8_t> contents;
    bool holdsResources = false;  // contents are the resource tree
};

struct ImagePlan {
    uint32_t e_lfanew = 0x80;
    uint32_t sizeOfImage = 0;  // 0: the end of the highest section, rounded up to 0x1000
    uint32_t checkSum = 0x0001B7C5;
    bool resourceEntryFromSection = true;  // else resourceRva is written as it is
    uint32_t resourceRva = 0;
    std::vector<SectionPlan> sections;
    ResourceNode resources;  // the root
    std::vector<uint8_t> certificate;  // appended after the sections, with the entry set
};

// .text, .data, .rsrc and .reloc; resources, each with one language: type 3 ("icon type",
// data "icon"), type 10 ("rcdata") with RCDATA 1 ("other rcdata id", data "other rcdata")
// and 864 ("signature id", data "signature": the placeholder, 128 zero bytes), and type 16
// ("version type", data "version").
ImagePlan DefaultImagePlan();

// Where the builder put a resource node, as file offsets.
struct Place {
    uint32_t entry = 0;   // its 8-byte entry in the parent directory
    uint32_t node = 0;    // its directory, or its data entry
    uint32_t data = 0;    // a leaf's bytes
};

struct BuiltImage {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> fields;  // file offset of each header field by name
    std::map<std::string, Place> places;     // by tag; the root is "root"
    std::vector<uint32_t> sectionRawOffsets;
    uint32_t resourceDirectory = 0;  // file offset of the root directory

    uint32_t Field(const std::string& name) const { return fields.at(name); }
    const Place& At(const std::string& tag) const { return places.at(tag); }
};

BuiltImage BuildImage(const ImagePlan& plan);

// Little-endian stores, for rows that damage an image.
void PutU16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value);
void PutU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& bytes, uint32_t offset);

// count bytes of a pattern that differs from position to position.
std::vector<uint8_t> Pattern(uint32_t count, uint8_t seed);

}  // namespace testing_support
