#include "tests/unit/support/image_rows.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using SignedRange = testing_support::SimulatedWorldTest;

using authenticity::Reason;
using testing_support::BuildRow;
using testing_support::BuiltImage;
using testing_support::DamageRow;
using testing_support::EditRow;
using testing_support::FieldAt;
using testing_support::FileOffset;
using testing_support::FlipRow;
using testing_support::ImageRow;
using testing_support::Place;
using testing_support::PlaceAt;
using testing_support::ResourceDirectoryAt;
using testing_support::SectionDataAt;

void AppendCertificate(BuiltImage& image) {
    const uint32_t offset = static_cast<uint32_t>((image.bytes.size() + 7) / 8 * 8);
    image.bytes.resize(offset, 0);
    const std::vector<uint8_t> certificate = testing_support::Pattern(0x2F0, 0x77);
    image.bytes.insert(image.bytes.end(), certificate.begin(), certificate.end());
    testing_support::PutU32(image.bytes, image.Field("DataDirectory[4].VirtualAddress"), offset);
    testing_support::PutU32(image.bytes, image.Field("DataDirectory[4].Size"), 0x2F0);
}

void WithCertificate(testing_support::ImagePlan& plan) { plan.certificate = testing_support::Pattern(0x180, 0x88); }

TEST_F(SignedRange, AnyByteChangedBeforeTheResourceDirectoryInvalidatesTheModule) {
    const Reason mismatch = Reason::DigestMismatch;
    testing_support::ExpectRows({
        FlipRow("e_cblp of the DOS header", FieldAt("e_cblp"), mismatch),
        FlipRow("the DOS stub", FileOffset(0x50), mismatch),
        FlipRow("TimeDateStamp", FieldAt("TimeDateStamp"), mismatch),
        FlipRow("the optional header's Magic, which nothing examines", FieldAt("Magic"), mismatch),
        FlipRow("the byte before CheckSum", FieldAt("CheckSum", -1), mismatch),
        FlipRow("the byte after CheckSum", FieldAt("CheckSum", 4), mismatch),
        FlipRow("the byte before the certificate entry", FieldAt("DataDirectory[4].VirtualAddress", -1), mismatch),
        FlipRow("the byte after the certificate entry", FieldAt("DataDirectory[4].VirtualAddress", 8), mismatch),
        FlipRow("the resource directory's size, read but not used", FieldAt("DataDirectory[2].Size"), mismatch),
        FlipRow("a section's name", FieldAt("sections[1].Name"), mismatch),
        FlipRow("the padding after the section table", SectionDataAt(0, -1), mismatch),
        FlipRow("the first byte of .text", SectionDataAt(0), mismatch),
        FlipRow("inside .data", SectionDataAt(1, 0x40), mismatch),
        FlipRow("the last byte before the resource directory", ResourceDirectoryAt(-1), mismatch),
    });
}

TEST_F(SignedRange, TheChecksumAndTheCertificateEntryAreLeftOut) {
    std::vector<ImageRow> rows;
    for (int32_t byte = 0; byte < 4; ++byte) {
        rows.push_back(FlipRow("CheckSum byte " + std::to_string(byte), FieldAt("CheckSum", byte), Reason::Ok));
    }
    for (int32_t byte = 0; byte < 8; ++byte) {
        rows.push_back(FlipRow("certificate entry byte " + std::to_string(byte),
                               FieldAt("DataDirectory[4].VirtualAddress", byte), Reason::Ok));
    }
    rows.push_back(DamageRow("a certificate appended after signing", AppendCertificate, Reason::Ok));
    rows.push_back(BuildRow("a certificate there when signed", WithCertificate, Reason::Ok));
    rows.push_back(BuildRow("a certificate there when signed, removed since", WithCertificate, Reason::Ok)
                       .ThenDamage([](BuiltImage& image) {
                           const uint32_t entry = image.Field("DataDirectory[4].VirtualAddress");
                           image.bytes.resize(testing_support::GetU32(image.bytes, entry));
                           testing_support::PutU32(image.bytes, entry, 0);
                           testing_support::PutU32(image.bytes, entry + 4, 0);
                       }));
    testing_support::ExpectRows(rows);
}

TEST_F(SignedRange, BytesPastTheResourceDirectoryStartThatTheCheckDoesNotReadAreFree) {
    testing_support::ExpectRows({
        FlipRow("a later section's contents", SectionDataAt(3, 5), Reason::Ok),
        FlipRow("another resource's data", PlaceAt("icon", &Place::data, 3), Reason::Ok),
        FlipRow("the last resource's data", PlaceAt("version", &Place::data, 91), Reason::Ok),
        FlipRow("a root entry after type 10", PlaceAt("version type", &Place::entry, 4), Reason::Ok),
        FlipRow("the entry of RCDATA 1, which is passed over by its number",
                PlaceAt("other rcdata id", &Place::entry, 4), Reason::Ok),
        FlipRow("the data entry's code page", PlaceAt("signature", &Place::node, 8), Reason::Ok),
    });
}

// e = d = 1 over an all-ones modulus: the signature is the type 01 block itself.
const testing_support::TestKeyPair kIdentityKey = [] {
    testing_support::TestKeyPair key = {};
    key.publicKey.bits = 1024;
    std::fill(std::begin(key.publicKey.modulus), std::end(key.publicKey.modulus), 0xFF);
    key.publicKey.exponent[127] = 1;
    key.privateExponent[127] = 1;
    return key;
}();

// Moves the section table to headers + 24 + sizeOfOptionalHeader.
void MoveSectionTable(BuiltImage& image, uint16_t sizeOfOptionalHeader) {
    const uint32_t headers = image.Field("Signature");
    const uint32_t from = image.Field("sections[0].Name");
    const uint32_t to = headers + 24 + sizeOfOptionalHeader;
    std::vector<uint8_t> table(image.bytes.begin() + from, image.bytes.begin() + from + 4 * 40);
    std::fill_n(image.bytes.begin() + from, table.size(), 0);
    std::copy(table.begin(), table.end(), image.bytes.begin() + to);
    testing_support::PutU16(image.bytes, image.Field("SizeOfOptionalHeader"), sizeOfOptionalHeader);
}

// Points RCDATA 864 at rva, where the signature is then written from file offset at.
void MoveSignature(BuiltImage& image, uint32_t rva, uint32_t at) {
    testing_support::PutU32(image.bytes, image.At("signature").node, rva);
    if (image.bytes.size() < at + 128) image.bytes.resize(at + 0x100, 0);
    image.places["signature"].data = at;
}

// A resource tree of one path to the signature's data entry, written into the DOS header from
// file offset 1 on (only e_magic and e_lfanew are read there), and the resource directory's
// address set to 1: below the first section, it is its own file offset.
void ResourcesAtFileOffsetOne(BuiltImage& image) {
    const uint32_t dataEntry = image.At("signature").node;
    const uint32_t signatureRva = testing_support::GetU32(image.bytes, dataEntry);
    auto& bytes = image.bytes;
    testing_support::PutU16(bytes, 1 + 14, 1);                // root: one numbered entry
    testing_support::PutU32(bytes, 1 + 16, 10);               // RCDATA
    testing_support::PutU32(bytes, 1 + 20, 0x80000000u | 24);  // its directory at root + 24
    testing_support::PutU16(bytes, 25 + 12, 0);
    testing_support::PutU16(bytes, 25 + 14, 1);
    testing_support::PutU32(bytes, 25 + 16, 864);
    testing_support::PutU32(bytes, 25 + 20, 48);  // straight to the data entry at root + 48
    testing_support::PutU32(bytes, 49, signatureRva);
    testing_support::PutU32(bytes, 53, 128);
    testing_support::PutU32(bytes, image.Field("DataDirectory[2].VirtualAddress"), 1);
    image.resourceDirectory = 1;
}

TEST_F(SignedRange, TheShortestSignedRangeIsTheFirstByte) {
    testing_support::ExpectRows({
        EditRow("a resource directory at file offset 1: only \"M\" is signed", ResourcesAtFileOffsetOne, Reason::Ok),
        EditRow("the same, e_cblp changed after signing: it lies past the signed byte", ResourcesAtFileOffsetOne,
                Reason::Ok)
            .ThenDamage([](BuiltImage& image) { image.bytes[2] ^= 0x5A; }),
    });
}

TEST_F(SignedRange, FromTheDataEntryOnTheUnsignedFieldsReadAsZeros) {
    testing_support::ExpectRows({
        EditRow("a section table over the certificate entry: the signature's address is mapped with "
                "section 0's address as zero",
                [](BuiltImage& image) {
                    // The table at headers + 140: section 0's VirtualAddress (0x1000) is the
                    // certificate entry's address. 0x1100 maps to 0x500 with it, to 0x1500 without.
                    MoveSectionTable(image, 116);
                    MoveSignature(image, 0x1100, 0x1500);
                },
                Reason::Ok),
        EditRow("a signature over the certificate entry: its first 8 bytes are read as zeros",
                [](BuiltImage& image) {
                    MoveSectionTable(image, 264);
                    const uint32_t entry = image.Field("DataDirectory[4].VirtualAddress");
                    MoveSignature(image, entry, entry);
                },
                Reason::SignatureBlockInvalid)
            .SignedWith(kIdentityKey)
            .CheckedWith(kIdentityKey),
    });
}

}  // namespace
