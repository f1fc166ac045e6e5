#include "client/command_exchange.h"

#include "companion/binding.h"

namespace client {
namespace {

CommandRequest theRequest;
CommandReply theReply;

}  // namespace

int ExchangeCommand(uint32_t* receivedCount) {
    companion::ModuleBinding& binding = companion::Binding();
    if (!binding.IsComplete() && !companion::EnsureBound()) return -1;

    // EnsureBound succeeds only with all four entry points. The companion's own results and
    // counts are not ours to judge.
    uint32_t sent = 0;
    binding.write(&theRequest, sizeof theRequest, &sent, companion::kWriteFlags);
    uint32_t received = 0;
    binding.receive(&theReply, kReplyCapacity, &received, companion::kReceiveTimeout, companion::kReceiveFlags);
    *receivedCount = received;
    return 0;
}

int RunCommand(uint32_t code) {
    theRequest.length = sizeof theRequest;
    theRequest.code = code;
    // A status left by an earlier reply must not pass for this one's.
    theReply.status = -1;
    uint32_t receivedCount = 0;
    if (ExchangeCommand(&receivedCount) < 0) return -1;
    return theReply.status;
}

}  // namespace client
