// Frames on the reference pipe. Each pipe message carries exactly one frame, little-endian:
//   offset 0   uint32  magic    kRequestMagic (companion to service) or kReplyMagic
//   offset 4   uint32  version  kFrameVersion
//   offset 8   uint32  length   payload bytes that follow, 1 to kMaxPayload
//   offset 12  payload
#pragma once

#include <cstdint>

namespace reference {

constexpr uint32_t kRequestMagic = 0x5152565Au;  // "ZVRQ"
constexpr uint32_t kReplyMagic = 0x5052565Au;    // "ZVRP"
constexpr uint32_t kFrameVersion = 1;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxPayload = 1024;
constexpr uint32_t kMaxFrame = kHeaderSize + kMaxPayload;

// Why a message is not a frame; checked in this order.
enum class FrameFault {
    kNone,
    kShort,      // fewer bytes than the header, or than the header's length says
    kBadMagic,
    kBadVersion,
    kOversized,  // length above kMaxPayload, or a message longer than kMaxFrame
    kBadLength,  // length 0, or bytes after the payload
};

const char* FrameFaultName(FrameFault fault);

// Writes the frame of payload (length bytes) to out. Returns the frame's size, or 0 when
// length is 0 or above kMaxPayload, or the frame does not fit in capacity.
uint32_t EncodeFrame(uint32_t magic, const void* payload, uint32_t length, uint8_t* out,
                     uint32_t capacity);

struct DecodedFrame {
    FrameFault fault;
    const uint8_t* payload;  // inside the message; null unless fault is kNone
    uint32_t length;
};

// Checks that one whole pipe message of size bytes is one frame with magic. truncated says
// the message did not fit in the buffer (so it is larger than size).
DecodedFrame DecodeFrame(uint32_t magic, const uint8_t* message, uint32_t size,
                         bool truncated = false);

uint32_t ReadLe32(const uint8_t* bytes);
void WriteLe32(uint8_t* bytes, uint32_t value);

}  // namespace reference
