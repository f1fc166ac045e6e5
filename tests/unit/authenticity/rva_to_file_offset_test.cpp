#include "authenticity/signed_image.h"
#include "tests/unit/support/image_rows.h"
#include "tests/unit/support/pe_image_builder.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

namespace {

using RvaToFileOffset = testing_support::SimulatedWorldTest;

using authenticity::Reason;
using testing_support::BuiltImage;
using testing_support::PutU16;
using testing_support::PutU32;

struct SectionAt {
    uint32_t virtualAddress;
    uint32_t rawOffset;
};

struct RvaRow {
    const char* name;
    std::vector<SectionAt> sections;  // in table order
    uint32_t sizeOfImage;
    uint32_t rva;
    Reason expected;
    uint32_t expectedOffset;  // when Ok
    uint32_t truncateTo = 0;  // bytes kept; 0: all
};

const std::vector<SectionAt> kAscending = {{0x1000, 0x400}, {0x2000, 0x600}, {0x3000, 0x800}};

// Only the section headers matter here: the addresses and offsets are written over the
// built table, so none of them has to hold data.
BuiltImage SectionTable(const RvaRow& row) {
    testing_support::ImagePlan plan;
    for (size_t i = 0; i < row.sections.size(); ++i) plan.sections.push_back({".s" + std::to_string(i), 0, 0, {}, false});
    BuiltImage image = testing_support::BuildImage(plan);
    for (size_t i = 0; i < row.sections.size(); ++i) {
        const std::string section = "sections[" + std::to_string(i) + "]";
        PutU32(image.bytes, image.Field(section + ".VirtualAddress"), row.sections[i].virtualAddress);
        PutU32(image.bytes, image.Field(section + ".PointerToRawData"), row.sections[i].rawOffset);
    }
    PutU32(image.bytes, image.Field("SizeOfImage"), row.sizeOfImage);
    if (row.truncateTo != 0) image.bytes.resize(row.truncateTo);
    return image;
}

TEST_F(RvaToFileOffset, MapsByTableOrderWithinSizeOfImage) {
    // Inside sections[0].VirtualAddress and sections[1].VirtualAddress, with e_lfanew 0x80.
    const uint32_t cutInFirstHeader = 0x80 + 248 + 12 + 2;
    const uint32_t cutInSecondHeader = cutInFirstHeader + 40;
    const std::vector<RvaRow> rows = {
        {"zero is below the first section and maps to itself", kAscending, 0x4000, 0, Reason::Ok, 0},
        {"below the first section maps to itself", kAscending, 0x4000, 0x0FFF, Reason::Ok, 0x0FFF},
        {"the first byte of a section", kAscending, 0x4000, 0x1000, Reason::Ok, 0x400},
        {"a range runs to the next section, whatever the section's sizes", kAscending, 0x4000, 0x1FFF,
         Reason::Ok, 0x13FF},
        {"the first byte of the next section", kAscending, 0x4000, 0x2000, Reason::Ok, 0x600},
        {"the last section runs to SizeOfImage", kAscending, 0x4000, 0x3FFF, Reason::Ok, 0x17FF},
        {"SizeOfImage itself is invalid", kAscending, 0x4000, 0x4000, Reason::AddressUnmapped, 0},
        {"the highest address is invalid", kAscending, 0x4000, 0xFFFFFFFF, Reason::AddressUnmapped, 0},
        {"a single section up to SizeOfImage", {{0x1000, 0x400}}, 0x2000, 0x1FFF, Reason::Ok, 0x13FF},
        {"only the last section ends at SizeOfImage", {{0x1000, 0x400}, {0x2000, 0x600}}, 0x1800, 0x1900,
         Reason::Ok, 0x0D00},
        {"a last section above SizeOfImage covers nothing", {{0x1000, 0x400}, {0x2000, 0x600}}, 0x1800,
         0x2000, Reason::AddressUnmapped, 0},
        {"out of order: below the first in table order maps to itself, even inside another section",
         {{0x3000, 0x800}, {0x1000, 0x400}, {0x2000, 0x600}}, 0x4000, 0x1800, Reason::Ok, 0x1800},
        {"out of order: a section whose successor starts lower covers nothing, a later one takes it",
         {{0x3000, 0x800}, {0x1000, 0x400}, {0x2000, 0x600}}, 0x4000, 0x3000, Reason::Ok, 0x1600},
        {"out of order: the address falls in no range",
         {{0x1000, 0x400}, {0x3000, 0x800}, {0x2000, 0x600}}, 0x3000, 0x3000, Reason::AddressUnmapped, 0},
        {"two sections at one address: the first covers nothing",
         {{0x1000, 0x400}, {0x1000, 0x600}, {0x2000, 0x800}}, 0x3000, 0x1010, Reason::Ok, 0x610},
        {"an offset that just fits in 32 bits", {{0x1000, 0xFFFFFF00}}, 0x2000, 0x10FF, Reason::Ok, 0xFFFFFFFF},
        {"an offset past 4 GiB does not wrap around", {{0x1000, 0xFFFFFF00}}, 0x2000, 0x1100,
         Reason::AddressUnmapped, 0},
        {"a section header cut off by the end of the file", kAscending, 0x4000, 0x1000,
         Reason::SectionTableTruncated, 0, cutInSecondHeader},
        {"an address below the first section needs no more of the table", kAscending, 0x4000, 0x10, Reason::Ok,
         0x10, cutInSecondHeader},
        {"no sections: nothing maps, not even the headers", {}, 0x4000, 0x10, Reason::AddressUnmapped, 0},
        {"the only section's header cut off", {{0x1000, 0x400}}, 0x2000, 0x1010, Reason::SectionTableTruncated, 0,
         cutInFirstHeader},
    };
    for (const RvaRow& row : rows) {
        const BuiltImage image = SectionTable(row);
        const authenticity::ImageView view = {image.bytes.data(), static_cast<uint32_t>(image.bytes.size())};
        uint32_t offset = 0xDEADBEEF;
        const Reason reason = authenticity::RvaToFileOffset(view, image.Field("Signature"), row.rva, &offset);
        EXPECT_EQ(reason, row.expected) << row.name;
        if (reason == Reason::Ok && row.expected == Reason::Ok) {
            EXPECT_EQ(offset, row.expectedOffset) << row.name << std::hex << ": got 0x" << offset;
        }
    }
}

TEST_F(RvaToFileOffset, ACountOfZeroReadsNoSectionHeader) {
    // Bytes where a first header would stand, with an address above the one asked for: read as
    // a header, they would map it to itself.
    BuiltImage image = SectionTable({"", {}, 0x4000, 0, Reason::Ok, 0});
    const uint32_t headers = image.Field("Signature");
    PutU32(image.bytes, headers + 248 + 12, 0x1000);
    const authenticity::ImageView view = {image.bytes.data(), static_cast<uint32_t>(image.bytes.size())};
    uint32_t offset = 0xDEADBEEF;
    EXPECT_EQ(authenticity::RvaToFileOffset(view, headers, 0x10, &offset), Reason::AddressUnmapped);
}

TEST_F(RvaToFileOffset, ReadsTheTableWhereSizeOfOptionalHeaderPutsIt) {
    RvaRow row = {"", kAscending, 0x4000, 0, Reason::Ok, 0};
    BuiltImage image = SectionTable(row);
    const uint32_t headers = image.Field("Signature");
    const authenticity::ImageView view = {image.bytes.data(), static_cast<uint32_t>(image.bytes.size())};
    uint32_t offset = 0;
    // 40 bytes less: the table starts one header early, at DataDirectory[11].
    PutU16(image.bytes, image.Field("SizeOfOptionalHeader"), 224 - 40);
    const uint32_t earlyHeader = image.Field("DataDirectory[11].VirtualAddress");
    PutU32(image.bytes, earlyHeader + 12, 0x0800);  // its VirtualAddress
    PutU32(image.bytes, earlyHeader + 20, 0x0200);  // its PointerToRawData
    EXPECT_EQ(authenticity::RvaToFileOffset(view, headers, 0x0900, &offset), Reason::Ok);
    EXPECT_EQ(offset, 0x0300u);

    PutU16(image.bytes, image.Field("SizeOfOptionalHeader"), 0xFFFF);
    EXPECT_EQ(authenticity::RvaToFileOffset(view, headers, 0x1000, &offset), Reason::SectionTableTruncated);
}

}  // namespace
