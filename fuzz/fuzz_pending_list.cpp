// IsReplacementPending on arbitrary registry values and reported sizes, on the simulated
// platform, against a plain reading of the rule: walk the zero-terminated strings that start
// within the reported length, skip empty ones (an empty first one means nothing is pending),
// and match any that contains ZVCOM.DLL with only a-z upper-cased.
//
// Input: reported size (4 bytes, little-endian; 0: the value's own size), flags (1 byte),
// filler length (4 bytes), then the value's tail. Flags bit 0: no value; bits 1-2: what the
// filler that precedes the tail is made of, so a short input can fill the whole buffer.
#include "companion/version_gate.h"
#include "fuzz/fuzz_support.h"
#include "platform/simulated.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using companion::kPendingListBytes;
using fuzzing::Fail;
using fuzzing::LoadU32;

constexpr size_t kHeaderBytes = 9;
constexpr uint32_t kBufferUnits = kPendingListBytes / 2;

std::vector<uint8_t> Filler(uint8_t kind, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        switch (kind) {
            case 1: bytes[i] = i % 2 == 0 ? 'a' : 0; break;  // one long string
            case 2: bytes[i] = i % 4 == 0 ? 'z' : 0; break;  // many one-letter strings
            default: bytes[i] = 0; break;                    // empty strings
        }
    }
    return bytes;
}

bool Reference(const std::vector<uint8_t>& value, bool present, uint32_t reportedSize) {
    // The simulated read leaves the buffer as it was when the value is missing or too big.
    if (!present || value.size() > kPendingListBytes) return false;
    static std::u16string buffer(kBufferUnits, u'\0');  // reused: a fresh 1 MiB each run is slow
    std::fill(buffer.begin(), buffer.end(), u'\0');
    if (!value.empty()) std::memcpy(&buffer[0], value.data(), value.size());
    if (buffer[0] == 0) return false;

    const uint32_t reported = reportedSize != 0 ? reportedSize : static_cast<uint32_t>(value.size());
    const size_t units = reported / 2 < kBufferUnits ? reported / 2 : kBufferUnits;
    for (size_t start = 0; start < units;) {
        size_t end = buffer.find(u'\0', start);
        if (end == std::u16string::npos) end = buffer.size();
        for (size_t i = start; i < end; ++i) {
            if (buffer[i] >= u'a' && buffer[i] <= u'z') buffer[i] = static_cast<char16_t>(buffer[i] - u'a' + u'A');
        }
        static const std::u16string kName = u"ZVCOM.DLL";
        const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = buffer.begin() + static_cast<std::ptrdiff_t>(end);
        if (end > start && std::search(first, last, kName.begin(), kName.end()) != last) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[kHeaderBytes] = {};
    if (size != 0) std::memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
    const uint32_t reportedSize = LoadU32(header);
    const bool present = (header[4] & 1) == 0;
    const uint8_t fillerKind = (header[4] >> 1) & 3;
    // Up to a few bytes past the buffer, so a value too big to read is reached too.
    const uint32_t fillerLength = fillerKind == 0 ? 0 : LoadU32(header + 5) % (kPendingListBytes + 5);

    std::vector<uint8_t> value = Filler(fillerKind, fillerLength);
    if (size > kHeaderBytes) value.insert(value.end(), data + kHeaderBytes, data + size);

    simulated::ResetWorld();
    simulated::World& world = simulated::TheWorld();
    world.registryValuePresent = present;
    world.registryValue = value;
    world.registryReportedSize = reportedSize;

    const bool pending = companion::IsReplacementPending();
    const bool expected = Reference(value, present, reportedSize);
    if (pending != expected) {
        Fail("IsReplacementPending says %s, the rule %s; value of %zu bytes (%s), reported size %u, filler %u of kind %u",
             pending ? "pending" : "not pending", expected ? "pending" : "not pending", value.size(),
             present ? "present" : "absent", reportedSize, fillerLength, fillerKind);
    }
    const std::vector<std::string> problems = simulated::FinishWorld();
    if (!problems.empty()) Fail("%s", problems.front().c_str());
    return 0;
}
