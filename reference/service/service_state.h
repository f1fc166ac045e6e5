// What the reference service remembers and how it answers each message.
#pragma once

#include "reference/protocol/commands.h"

#include <cstdint>

namespace reference {

// One for the whole service, shared by all its clients. Nothing here locks: the service
// answers each message under one lock of its own.
struct ServiceState {
    char letter = 'Z';  // where mount puts the volume
    bool loggedIn = false;
    bool volumeExists = false;
    bool mounted = false;
    bool exitPending = false;
    uint32_t filesMoved = 0;
};

// Acts on one command code and returns its status (table in reference/README.md).
int32_t ServeCommand(ServiceState& state, uint32_t code);

// The reply payload: the request's code (0 when the message held no readable request) and
// the status at offset 4.
struct ReplyPayload {
    uint32_t code;
    int32_t status;
};
static_assert(sizeof(ReplyPayload) == 8, "the reply payload is 8 bytes");

// Answers one whole pipe message of size bytes (truncated: it did not fit in the buffer).
// A message that is not a request frame holding an 8-byte request is refused with its
// frame status, and the state is left alone.
ReplyPayload ServeMessage(ServiceState& state, const uint8_t* message, uint32_t size,
                          bool truncated);

}  // namespace reference
