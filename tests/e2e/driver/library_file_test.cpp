// The built library file as a host and a signer see it: its headers, exports, resources,
// imports and section layout.
#include "tests/e2e/driver/expectations.h"
#include "tests/e2e/driver/harness.h"
#include "tests/e2e/driver/pe_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace e2e {
namespace {

constexpr uint32_t kTypeRcData = 10;
constexpr uint32_t kSignatureId = 864;

const PeFile& Library() {
    static const PeFile file(ReadWholeFile(TheArtifacts().library));
    return file;
}

const Section& SectionNamed(const PeFile& file, const std::string& name) {
    for (const Section& section : file.Sections()) {
        if (section.name == name) return section;
    }
    throw std::runtime_error("no section " + name);
}

TEST(LibraryFile, IsA32BitWindowsDll) {
    const PeFile& file = Library();
    EXPECT_EQ(kMachineI386, file.Machine());
    EXPECT_EQ(kOptionalMagicPe32, file.OptionalMagic());
    EXPECT_EQ(kFileDll, file.Characteristics() & kFileDll) << "characteristics " << file.Characteristics();
}

TEST(LibraryFile, ExportsTheThirteenNamesNumberedInByteOrder) {
    const PeFile& file = Library();
    const Exports exports = file.ReadExports();
    EXPECT_EQ("kavrinzelvar_client.dll", exports.libraryName);
    EXPECT_EQ(1u, exports.base);
    EXPECT_EQ(13u, exports.functionCount);

    std::vector<std::string> sorted;
    for (const expected::Export& command : kExports) sorted.push_back(command.name);
    std::sort(sorted.begin(), sorted.end());  // std::string compares bytes as unsigned
    std::vector<std::pair<std::string, uint32_t>> expected, actual;
    for (size_t i = 0; i < sorted.size(); ++i) expected.emplace_back(sorted[i], static_cast<uint32_t>(i + 1));
    for (const ExportedName& entry : exports.names) actual.emplace_back(entry.name, entry.ordinal);
    EXPECT_EQ(expected, actual) << "(name, ordinal) in name-table order";

    const DataDirectory directory = file.Directory(kDirectoryExport);
    const Section& text = SectionNamed(file, ".text");
    for (const ExportedName& entry : exports.names) {
        // An address inside the export directory would be a forwarder, not code.
        EXPECT_TRUE(entry.functionRva >= text.virtualAddress &&
                    entry.functionRva < text.virtualAddress + text.virtualSize &&
                    !(entry.functionRva >= directory.virtualAddress &&
                      entry.functionRva < directory.virtualAddress + directory.size))
            << entry.name << " at " << entry.functionRva << " is not in .text";
    }
}

TEST(LibraryFile, CarriesVersion1_3_0_1001AndA128ByteSignatureResource) {
    const PeFile& file = Library();
    const uint32_t fixed = file.FixedFileInfoOffset();
    ASSERT_EQ(kFixedFileInfoSignature, file.U32(fixed));
    EXPECT_EQ("1.3.0.1001", VersionText(file.U32(fixed + kFileVersionMs), file.U32(fixed + kFileVersionLs)))
        << "file version";
    EXPECT_EQ("1.3.0.1001", VersionText(file.U32(fixed + kProductVersionMs), file.U32(fixed + kProductVersionLs)))
        << "product version";

    const std::optional<ResourceData> signature = file.FindResourceEntry(kTypeRcData, kSignatureId);
    ASSERT_TRUE(signature.has_value()) << "no RCDATA 864";
    EXPECT_EQ(128u, signature->size);
}

TEST(LibraryFile, ImportsSystemLibrariesOnly) {
    const std::set<std::string> system = {"advapi32.dll", "gdi32.dll",  "kernel32.dll", "msvcrt.dll",
                                          "ntdll.dll",    "shell32.dll", "shlwapi.dll", "user32.dll",
                                          "version.dll"};
    const std::vector<std::string> imported = Library().ImportedLibraries();
    EXPECT_FALSE(imported.empty());
    std::vector<std::string> others;
    for (std::string name : imported) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (system.count(name) == 0) others.push_back(name);
    }
    EXPECT_EQ(std::vector<std::string>{}, others) << "libraries that a host would need beside the DLL";
}

TEST(LibraryFile, OnlyTheResourcesLieAtOrAfterTheResourceDirectory) {
    const PeFile& file = Library();
    const uint32_t resourceRva = file.Directory(kDirectoryResource).virtualAddress;
    const uint32_t resourceOffset = file.FileOffset(resourceRva);
    std::vector<std::string> order, after;
    for (const Section& section : file.Sections()) {
        order.push_back(section.name);
        if (section.name == ".rsrc") continue;
        const bool inMemory = section.virtualAddress >= resourceRva;
        const bool inFile = section.rawSize != 0 && section.rawOffset + section.rawSize > resourceOffset;
        if (inMemory || inFile) after.push_back(section.name);
    }
    EXPECT_EQ(std::vector<std::string>{}, after) << "sections reaching the unsigned part";
    const Section& resources = SectionNamed(file, ".rsrc");
    EXPECT_EQ(resources.virtualAddress, resourceRva) << "the resource directory opens .rsrc";
    std::string sections;
    for (const std::string& name : order) sections += " " + name;
    const auto reloc = std::find(order.begin(), order.end(), ".reloc");
    const auto rsrc = std::find(order.begin(), order.end(), ".rsrc");
    EXPECT_TRUE(reloc != order.end() && reloc < rsrc) << ".reloc must come before .rsrc:" << sections;
    EXPECT_EQ(".rsrc", order.back()) << "the last section of" << sections;
}

}  // namespace
}  // namespace e2e
