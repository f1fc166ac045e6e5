#include "reference/protocol/frame.h"

#include <cstring>

namespace reference {

const char* FrameFaultName(FrameFault fault) {
    switch (fault) {
        case FrameFault::kNone: return "none";
        case FrameFault::kShort: return "short frame";
        case FrameFault::kBadMagic: return "bad magic";
        case FrameFault::kBadVersion: return "bad version";
        case FrameFault::kOversized: return "oversized frame";
        case FrameFault::kBadLength: return "bad length";
    }
    return "?";
}

uint32_t ReadLe32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

void WriteLe32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

uint32_t EncodeFrame(uint32_t magic, const void* payload, uint32_t length, uint8_t* out,
                     uint32_t capacity) {
    if (payload == nullptr || out == nullptr || length == 0 || length > kMaxPayload) return 0;
    if (capacity < kHeaderSize || capacity - kHeaderSize < length) return 0;
    WriteLe32(out, magic);
    WriteLe32(out + 4, kFrameVersion);
    WriteLe32(out + 8, length);
    std::memcpy(out + kHeaderSize, payload, length);
    return kHeaderSize + length;
}

DecodedFrame DecodeFrame(uint32_t magic, const uint8_t* message, uint32_t size, bool truncated) {
    const DecodedFrame fault = {FrameFault::kNone, nullptr, 0};
    auto fail = [&fault](FrameFault why) {
        DecodedFrame result = fault;
        result.fault = why;
        return result;
    };
    if (message == nullptr || size < kHeaderSize) return fail(FrameFault::kShort);
    if (ReadLe32(message) != magic) return fail(FrameFault::kBadMagic);
    if (ReadLe32(message + 4) != kFrameVersion) return fail(FrameFault::kBadVersion);
    const uint32_t length = ReadLe32(message + 8);
    if (truncated || size > kMaxFrame || length > kMaxPayload) return fail(FrameFault::kOversized);
    // Both sides are at most kMaxFrame here, so nothing overflows.
    const uint32_t carried = size - kHeaderSize;
    if (carried < length) return fail(FrameFault::kShort);
    if (length == 0 || carried > length) return fail(FrameFault::kBadLength);
    return DecodedFrame{FrameFault::kNone, message + kHeaderSize, length};
}

}  // namespace reference
