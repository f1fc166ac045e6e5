// The request and reply records and their exchange with the companion module.
#pragma once

#include <cstdint>

namespace client {

struct CommandRequest {
    uint32_t length;  // always 8
    uint32_t code;
};
static_assert(sizeof(CommandRequest) == 8, "the request is 8 bytes on the wire");

constexpr uint32_t kReplyCapacity = 1024;

// Only the status is examined; the rest is the service's.
struct CommandReply {
    uint32_t firstWord;
    int32_t status;
    uint8_t rest[kReplyCapacity - 8];
};
static_assert(sizeof(CommandReply) == kReplyCapacity, "the reply area is 1024 bytes");

// Sends the request and receives into the reply area. 0 once the request went out and a
// receive was attempted, -1 when no complete binding could be made.
int ExchangeCommand(uint32_t* receivedCount);

// Sends code and returns the reply's status, or -1.
int RunCommand(uint32_t code);

}  // namespace client
