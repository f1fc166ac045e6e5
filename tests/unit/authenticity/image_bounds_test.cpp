#include "tests/unit/authenticity/image_rows.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

namespace {

using ImageBounds = testing_support::SimulatedWorldTest;

using authenticity::Reason;
using testing_support::BuiltImage;
using testing_support::GetU32;
using testing_support::ImageRow;
using testing_support::ImagePlan;
using testing_support::PutU16;
using testing_support::PutU32;

std::function<void(BuiltImage&)> SetU32(const std::string& field, uint32_t value) {
    return [field, value](BuiltImage& image) { PutU32(image.bytes, image.Field(field), value); };
}

// A field of a resource the builder placed: its entry, directory or data entry, plus delta.
std::function<void(BuiltImage&)> SetResourceU32(const std::string& tag, uint32_t testing_support::Place::*place,
                                                 uint32_t delta, uint32_t value) {
    return [=](BuiltImage& image) { PutU32(image.bytes, image.At(tag).*place + delta, value); };
}

using testing_support::Place;

TEST_F(ImageBounds, HeadersThatAreNotThereOrNotPe) {
    const Reason seekFailed = Reason::NewHeaderSeekFailed;
    testing_support::ExpectRows({
        {"not MZ", nullptr, nullptr, [](BuiltImage& image) { PutU16(image.bytes, 0, 0x4D5A); }, Reason::NotMz},
        {"no PE signature", nullptr, nullptr, SetU32("Signature", 0x00014550), Reason::BadPeSignature},
        {"no sections", nullptr, nullptr,
         [](BuiltImage& image) { PutU16(image.bytes, image.Field("NumberOfSections"), 0); }, Reason::NoSections},
        {"no resource directory", nullptr, nullptr, SetU32("DataDirectory[2].VirtualAddress", 0),
         Reason::NoResourceDirectory},
        {"e_lfanew past the end of the file", nullptr, nullptr, SetU32("e_lfanew", 0x10000),
         Reason::PeHeadersTruncated},
        {"e_lfanew leaves less than the PE headers",
         nullptr, nullptr,
         [](BuiltImage& image) {
             PutU32(image.bytes, image.Field("e_lfanew"), static_cast<uint32_t>(image.bytes.size()) - 247);
         },
         Reason::PeHeadersTruncated},
        {"e_lfanew 0x7FFFFFFF, the highest a move reaches", nullptr, nullptr, SetU32("e_lfanew", 0x7FFFFFFF),
         Reason::PeHeadersTruncated},
        {"e_lfanew 0x80000000, a negative move", nullptr, nullptr, SetU32("e_lfanew", 0x80000000),
         Reason::PeHeadersTruncated, seekFailed},
        {"e_lfanew 0xFFFFFFFF, what a failed move answers", nullptr, nullptr, SetU32("e_lfanew", 0xFFFFFFFF),
         Reason::PeHeadersTruncated, seekFailed},
        {"SizeOfOptionalHeader puts the section table past the file", nullptr, nullptr,
         [](BuiltImage& image) { PutU16(image.bytes, image.Field("SizeOfOptionalHeader"), 0xFFFF); },
         Reason::SectionTableTruncated},
        {"a section count past the table: only the headers needed are read", nullptr,
         [](BuiltImage& image) { PutU16(image.bytes, image.Field("NumberOfSections"), 0xFFFF); }, nullptr,
         Reason::Ok},
    });
}

TEST_F(ImageBounds, AddressesNoSectionCovers) {
    testing_support::ExpectRows({
        {"a resource directory address at SizeOfImage", nullptr, nullptr,
         [](BuiltImage& image) {
             PutU32(image.bytes, image.Field("DataDirectory[2].VirtualAddress"), GetU32(image.bytes, image.Field("SizeOfImage")));
         },
         Reason::ResourceDirectoryUnmapped},
        {"a resource section followed by one that starts lower covers nothing",
         [](ImagePlan& plan) {
             plan.sections = {plan.sections[0], plan.sections[2], plan.sections[1]};
             plan.sizeOfImage = 0x3000;
         },
         nullptr, nullptr, Reason::ResourceDirectoryUnmapped},
        {"a signature address in no section", nullptr, nullptr,
         SetResourceU32("signature", &Place::node, 0, 0xFFFFFFF0), Reason::SignatureUnmapped},
        {"a signature address mapped past the end of the file", nullptr, nullptr,
         [](BuiltImage& image) {
             PutU32(image.bytes, image.At("signature").node, GetU32(image.bytes, image.Field("sections[3].VirtualAddress")) + 0xF00);
         },
         Reason::SignatureOutside},
    });
}

TEST_F(ImageBounds, ResourceOffsetsAndCountsFromTheFileAreNeverTrusted) {
    testing_support::ExpectRows({
        {"a root directory claiming 65535 more entries than it has, no type 10 among them",
         [](ImagePlan& plan) { plan.resources.children.erase(plan.resources.children.begin() + 1); }, nullptr,
         [](BuiltImage& image) { PutU16(image.bytes, image.resourceDirectory + 14, 0xFFFF); },
         Reason::RootDirectoryTruncated},
        {"a type directory at the top of the offset range", nullptr, nullptr,
         SetResourceU32("rcdata", &Place::entry, 4, 0xFFFFFFFF), Reason::TypeDirectoryTruncated},
        {"a type directory claiming 65535 more entries, no 864 among them",
         [](ImagePlan& plan) { plan.resources.children.at(1).children.pop_back(); }, nullptr,
         [](BuiltImage& image) { PutU16(image.bytes, image.At("rcdata").node + 14, 0xFFFF); },
         Reason::TypeDirectoryTruncated},
        {"a language directory past the file", nullptr, nullptr,
         SetResourceU32("signature id", &Place::entry, 4, 0x80000000 | 0x7FFFFFF0),
         Reason::LanguageDirectoryTruncated},
        {"a language directory at the top of the offset range", nullptr, nullptr,
         SetResourceU32("signature id", &Place::entry, 4, 0xFFFFFFFF), Reason::LanguageDirectoryTruncated},
        {"a data entry past the file", nullptr, nullptr,
         SetResourceU32("signature", &Place::entry, 4, 0x7FFFFFFF), Reason::DataEntryOutside},
        {"a signature longer than the rest of the file", nullptr, nullptr,
         SetResourceU32("signature", &Place::node, 4, 0x10000), Reason::SignatureOutside},
        {"a signature size of 0xFFFFFFFF", nullptr, nullptr,
         SetResourceU32("signature", &Place::node, 4, 0xFFFFFFFF), Reason::SignatureOutside},
    });
}

TEST_F(ImageBounds, TruncatedFilesFailAtTheFirstStructureCutOff) {
    struct Cut {
        const char* name;
        std::function<uint32_t(const BuiltImage&)> length;
        Reason expected;
    };
    const auto field = [](const char* name, uint32_t delta) {
        return [=](const BuiltImage& image) { return image.Field(name) + delta; };
    };
    const auto place = [](const char* tag, uint32_t Place::*member, uint32_t delta) {
        return [=](const BuiltImage& image) { return image.At(tag).*member + delta; };
    };
    const std::vector<Cut> cuts = {
        {"empty", [](const BuiltImage&) { return 0u; }, Reason::DosHeaderTruncated},
        {"63 bytes", [](const BuiltImage&) { return 63u; }, Reason::DosHeaderTruncated},
        {"the DOS header alone", [](const BuiltImage&) { return 64u; }, Reason::PeHeadersTruncated},
        {"one byte short of the PE headers", field("Signature", 247), Reason::PeHeadersTruncated},
        {"the PE headers without the section table", field("Signature", 248), Reason::SectionTableTruncated},
        {"in the header after the resource section's, which ends its range",
         field("sections[3].VirtualAddress", 2), Reason::SectionTableTruncated},
        {"before the resource directory", [](const BuiltImage& image) { return image.resourceDirectory - 1; },
         Reason::RootDirectoryTruncated},
        {"in the root directory's header", [](const BuiltImage& image) { return image.resourceDirectory + 15; },
         Reason::RootDirectoryTruncated},
        {"in the root entry of type 10", place("rcdata", &Place::entry, 3), Reason::RootDirectoryTruncated},
        {"in the type directory's header", place("rcdata", &Place::node, 15), Reason::TypeDirectoryTruncated},
        {"before the language entry's offset", place("signature id", &Place::node, 22),
         Reason::LanguageDirectoryTruncated},
        {"in the data entry", place("signature", &Place::node, 7), Reason::DataEntryOutside},
        {"in the signature", place("signature", &Place::data, 127), Reason::SignatureOutside},
        {"right after the signature: nothing later is read", place("signature", &Place::data, 128), Reason::Ok},
        {"without the last section", [](const BuiltImage& image) { return image.sectionRawOffsets[3]; }, Reason::Ok},
    };
    std::vector<ImageRow> rows;
    for (const Cut& cut : cuts) {
        const auto length = cut.length;
        rows.push_back({std::string("cut ") + cut.name, nullptr, nullptr,
                        [length](BuiltImage& image) { image.bytes.resize(length(image)); }, cut.expected});
    }
    testing_support::ExpectRows(rows);
}

}  // namespace
