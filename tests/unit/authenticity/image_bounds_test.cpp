#include "tests/unit/support/image_rows.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

namespace {

using ImageBounds = testing_support::SimulatedWorldTest;

using authenticity::Reason;
using testing_support::BuildRow;
using testing_support::CutAt;
using testing_support::DamageRow;
using testing_support::EditRow;
using testing_support::FieldAt;
using testing_support::FileOffset;
using testing_support::ImagePlan;
using testing_support::ImageRow;
using testing_support::Place;
using testing_support::PlaceAt;
using testing_support::ResourceDirectoryAt;
using testing_support::SectionDataAt;
using testing_support::SetU16;
using testing_support::SetU32;
using testing_support::U32At;

TEST_F(ImageBounds, HeadersThatAreNotThereOrNotPe) {
    const Reason seekFailed = Reason::NewHeaderSeekFailed;
    testing_support::ExpectRows({
        DamageRow("not MZ", SetU16(FileOffset(0), 0x4D5A), Reason::NotMz),
        DamageRow("no PE signature", SetU32(FieldAt("Signature"), 0x00014550), Reason::BadPeSignature),
        DamageRow("no sections", SetU16(FieldAt("NumberOfSections"), 0), Reason::NoSections),
        DamageRow("no resource directory", SetU32(FieldAt("DataDirectory[2].VirtualAddress"), 0),
                  Reason::NoResourceDirectory),
        DamageRow("e_lfanew past the end of the file", SetU32(FieldAt("e_lfanew"), 0x10000), Reason::PeHeadersTruncated),
        DamageRow("e_lfanew leaves less than the PE headers",
                  [](testing_support::BuiltImage& image) {
                      testing_support::PutU32(image.bytes, image.Field("e_lfanew"),
                                              static_cast<uint32_t>(image.bytes.size()) - 247);
                  },
                  Reason::PeHeadersTruncated),
        DamageRow("e_lfanew 0x7FFFFFFF, the highest a move reaches", SetU32(FieldAt("e_lfanew"), 0x7FFFFFFF),
                  Reason::PeHeadersTruncated),
        DamageRow("e_lfanew 0x80000000, a negative move", SetU32(FieldAt("e_lfanew"), 0x80000000),
                  Reason::PeHeadersTruncated)
            .FromFile(seekFailed),
        DamageRow("e_lfanew 0xFFFFFFFF, what a failed move answers", SetU32(FieldAt("e_lfanew"), 0xFFFFFFFF),
                  Reason::PeHeadersTruncated)
            .FromFile(seekFailed),
        DamageRow("SizeOfOptionalHeader puts the section table past the file", SetU16(FieldAt("SizeOfOptionalHeader"), 0xFFFF),
                  Reason::SectionTableTruncated),
        EditRow("a section count past the table: only the headers needed are read",
                SetU16(FieldAt("NumberOfSections"), 0xFFFF), Reason::Ok),
    });
}

TEST_F(ImageBounds, AddressesNoSectionCovers) {
    testing_support::ExpectRows({
        DamageRow("a resource directory address at SizeOfImage",
                  SetU32(FieldAt("DataDirectory[2].VirtualAddress"), U32At(FieldAt("SizeOfImage"))),
                  Reason::ResourceDirectoryUnmapped),
        BuildRow("a resource section followed by one that starts lower covers nothing",
                 [](ImagePlan& plan) {
                     plan.sections = {plan.sections[0], plan.sections[2], plan.sections[1]};
                     plan.sizeOfImage = 0x3000;
                 },
                 Reason::ResourceDirectoryUnmapped),
        DamageRow("a signature address in no section", SetU32(PlaceAt("signature", &Place::node), 0xFFFFFFF0),
                  Reason::SignatureUnmapped),
        DamageRow("a signature address mapped past the end of the file",
                  SetU32(PlaceAt("signature", &Place::node), U32At(FieldAt("sections[3].VirtualAddress"), 0xF00)),
                  Reason::SignatureOutside),
    });
}

TEST_F(ImageBounds, ResourceOffsetsAndCountsFromTheFileAreNeverTrusted) {
    const auto withoutRcdata = [](ImagePlan& plan) { plan.resources.children.erase(plan.resources.children.begin() + 1); };
    const auto withoutSignatureId = [](ImagePlan& plan) { plan.resources.children.at(1).children.pop_back(); };
    testing_support::ExpectRows({
        BuildRow("a root directory claiming 65535 more entries than it has, no type 10 among them", withoutRcdata,
                 Reason::RootDirectoryTruncated)
            .ThenDamage(SetU16(ResourceDirectoryAt(14), 0xFFFF)),
        DamageRow("a type directory at the top of the offset range", SetU32(PlaceAt("rcdata", &Place::entry, 4), 0xFFFFFFFF),
                  Reason::TypeDirectoryTruncated),
        BuildRow("a type directory claiming 65535 more entries, no 864 among them", withoutSignatureId,
                 Reason::TypeDirectoryTruncated)
            .ThenDamage(SetU16(PlaceAt("rcdata", &Place::node, 14), 0xFFFF)),
        DamageRow("a language directory past the file",
                  SetU32(PlaceAt("signature id", &Place::entry, 4), 0x80000000 | 0x7FFFFFF0),
                  Reason::LanguageDirectoryTruncated),
        DamageRow("a language directory at the top of the offset range",
                  SetU32(PlaceAt("signature id", &Place::entry, 4), 0xFFFFFFFF), Reason::LanguageDirectoryTruncated),
        DamageRow("a data entry past the file", SetU32(PlaceAt("signature", &Place::entry, 4), 0x7FFFFFFF),
                  Reason::DataEntryOutside),
        DamageRow("a signature longer than the rest of the file", SetU32(PlaceAt("signature", &Place::node, 4), 0x10000),
                  Reason::SignatureOutside),
        DamageRow("a signature size of 0xFFFFFFFF", SetU32(PlaceAt("signature", &Place::node, 4), 0xFFFFFFFF),
                  Reason::SignatureOutside),
    });
}

TEST_F(ImageBounds, TruncatedFilesFailAtTheFirstStructureCutOff) {
    const auto cut = [](const std::string& name, testing_support::Offset length, Reason expected) {
        return DamageRow("cut " + name, CutAt(std::move(length)), expected);
    };
    testing_support::ExpectRows({
        cut("empty", FileOffset(0), Reason::DosHeaderTruncated),
        cut("63 bytes", FileOffset(63), Reason::DosHeaderTruncated),
        cut("the DOS header alone", FileOffset(64), Reason::PeHeadersTruncated),
        cut("one byte short of the PE headers", FieldAt("Signature", 247), Reason::PeHeadersTruncated),
        cut("the PE headers without the section table", FieldAt("Signature", 248), Reason::SectionTableTruncated),
        cut("in the header after the resource section's, which ends its range",
            FieldAt("sections[3].VirtualAddress", 2), Reason::SectionTableTruncated),
        cut("before the resource directory", ResourceDirectoryAt(-1), Reason::RootDirectoryTruncated),
        cut("in the root directory's header", ResourceDirectoryAt(15), Reason::RootDirectoryTruncated),
        cut("in the root entry of type 10", PlaceAt("rcdata", &Place::entry, 3), Reason::RootDirectoryTruncated),
        cut("in the type directory's header", PlaceAt("rcdata", &Place::node, 15), Reason::TypeDirectoryTruncated),
        cut("before the language entry's offset", PlaceAt("signature id", &Place::node, 22),
            Reason::LanguageDirectoryTruncated),
        cut("in the data entry", PlaceAt("signature", &Place::node, 7), Reason::DataEntryOutside),
        cut("in the signature", PlaceAt("signature", &Place::data, 127), Reason::SignatureOutside),
        cut("right after the signature: nothing later is read", PlaceAt("signature", &Place::data, 128), Reason::Ok),
        cut("without the last section", SectionDataAt(3), Reason::Ok),
        // A directory's 16-byte header can end the file: with no entries there is nothing more to read.
        BuildRow("an empty root directory that ends the file",
                 [](ImagePlan& plan) {
                     plan.sections.pop_back();
                     plan.resources.children.clear();
                 },
                 Reason::NoSignatureType)
            .ThenDamage(CutAt(ResourceDirectoryAt(16))),
    });
}

TEST_F(ImageBounds, ACutAnywhereInAStructureGivesThatStructuresReason) {
    // The walk reads the structures in file order, so a file that ends inside one (or in the
    // gap before it) fails at that one, whichever byte it ends at.
    struct Row {
        const char* structure;
        testing_support::Offset from;
        testing_support::Offset to;
        Reason expected;
    };
    const auto sectionHeaderRead = FieldAt("sections[3].VirtualAddress", 12);  // up to its PointerToRawData
    const Row rows[] = {
        {"the DOS header", FileOffset(0), FileOffset(64), Reason::DosHeaderTruncated},
        {"the PE headers", FileOffset(64), FieldAt("Signature", 248), Reason::PeHeadersTruncated},
        {"the section headers the mapping reads", FieldAt("Signature", 248), sectionHeaderRead,
         Reason::SectionTableTruncated},
        {"the root directory, up to its RCDATA entry", sectionHeaderRead, PlaceAt("rcdata", &Place::entry, 8),
         Reason::RootDirectoryTruncated},
        {"the RCDATA directory, up to its entry 864", PlaceAt("rcdata", &Place::entry, 8),
         PlaceAt("signature id", &Place::entry, 8), Reason::TypeDirectoryTruncated},
        {"the language directory, up to its first entry's offset", PlaceAt("signature id", &Place::entry, 8),
         PlaceAt("signature id", &Place::node, 24), Reason::LanguageDirectoryTruncated},
        {"the data entry's address and size", PlaceAt("signature id", &Place::node, 24),
         PlaceAt("signature", &Place::node, 8), Reason::DataEntryOutside},
        {"the signature", PlaceAt("signature", &Place::node, 8), PlaceAt("signature", &Place::data, 128),
         Reason::SignatureOutside},
    };
    for (const Row& row : rows) {
        testing_support::ExpectEveryCut(testing_support::SignedDefaultRow(row.structure, row.expected), row.from, row.to);
    }
}

}  // namespace
