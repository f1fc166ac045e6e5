// Reference companion: carries each request as one frame over the reference pipe and waits
// for the service's reply frame. Connects on the first write, so it works straight after
// loading; starts no threads and holds nothing that FreeLibrary would have to wait for.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "reference/protocol/commands.h"
#include "reference/protocol/frame.h"

namespace {

using namespace reference;

// Results of the entry points (reference/README.md).
enum Result : int {
    kResultOk = 0,
    kResultBadArgument = 1,
    kResultUnreachable = 2,
    kResultBroken = 3,
    kResultTimedOut = 4,
    kResultBadReply = 5,
    kResultNoRequest = 6,
    kResultReplyTooLarge = 7,
};

constexpr uint32_t kReceiveReplyFlag = 1;
constexpr uint32_t kWaitForReply = 0xFFFFFFFFu;
// The reference service answers at once. The same limit bounds the wait for a free pipe
// instance: it is longer than the service's idle limit, so an instance held by an idle client
// is freed within it.
constexpr DWORD kDefaultReplyLimitMs = 30000;
constexpr DWORD kMaxReplyLimitMs = 3600000;
constexpr wchar_t kReplyLimitVariable[] = L"ZELVAR_REFERENCE_REPLY_TIMEOUT_MS";

HANDLE thePipe = INVALID_HANDLE_VALUE;
// A request went out and its reply has not been read.
bool theRequestPending = false;

void Disconnect() {
    if (thePipe != INVALID_HANDLE_VALUE) {
        CloseHandle(thePipe);
        thePipe = INVALID_HANDLE_VALUE;
    }
    theRequestPending = false;
}

DWORD ReplyLimit() {
    wchar_t text[16] = {};
    const DWORD length = GetEnvironmentVariableW(kReplyLimitVariable, text, 16);
    if (length == 0 || length >= 16) return kDefaultReplyLimitMs;
    DWORD value = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return kDefaultReplyLimitMs;
        value = value * 10 + DWORD(text[i] - L'0');
        if (value > kMaxReplyLimitMs) return kDefaultReplyLimitMs;
    }
    return value == 0 ? kDefaultReplyLimitMs : value;
}

bool Connect() {
    wchar_t path[kPathCapacity];
    if (!PipePath(nullptr, path)) return false;
    const DWORD limit = ReplyLimit();
    const DWORD start = GetTickCount();
    for (;;) {
        // Identification only: the server end may not act as this process.
        HANDLE pipe = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT |
                                      SECURITY_IDENTIFICATION,
                                  nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
                CloseHandle(pipe);
                return false;
            }
            thePipe = pipe;
            return true;
        }
        // Only a busy pipe is worth waiting for (every instance serves another client); a
        // missing one fails at once. Another client may take the instance the wait saw
        // free, so the wait is tried again until the limit.
        if (GetLastError() != ERROR_PIPE_BUSY) return false;
        const DWORD waited = GetTickCount() - start;
        if (waited >= limit) return false;
        if (!WaitNamedPipeW(path, limit - waited)) Sleep(10);
    }
}

// One read or write on the pipe, given at most limitMs. On failure *error says why
// (WAIT_TIMEOUT when the limit passed); a transfer cut short is cancelled before return.
bool Transfer(bool write, void* buffer, DWORD size, DWORD* done, DWORD limitMs, DWORD* error) {
    *done = 0;
    *error = 0;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) {
        *error = GetLastError();
        return false;
    }
    const BOOL started = write ? WriteFile(thePipe, buffer, size, nullptr, &overlapped)
                               : ReadFile(thePipe, buffer, size, nullptr, &overlapped);
    bool ok = false;
    if (started || GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, limitMs) == WAIT_OBJECT_0) {
            ok = GetOverlappedResult(thePipe, &overlapped, done, FALSE) != FALSE;
            if (!ok) *error = GetLastError();
        } else {
            CancelIo(thePipe);
            GetOverlappedResult(thePipe, &overlapped, done, TRUE);
            *error = WAIT_TIMEOUT;
        }
    } else {
        *error = GetLastError();
    }
    CloseHandle(overlapped.hEvent);
    return ok;
}

bool IsClosedByPeer(DWORD error) {
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

extern "C" {

int __cdecl ZelvarComInit(void) { return kResultOk; }

int __cdecl ZelvarComExit(void) {
    Disconnect();
    return kResultOk;
}

int __cdecl ZelvarWriteData(const void* data, uint32_t length, uint32_t* count,
                            uint32_t flags) {
    if (count != nullptr) *count = 0;
    if (data == nullptr || length == 0 || length > kMaxPayload || flags != 0) {
        return kResultBadArgument;
    }
    // An unread reply would be taken for this request's: start on a fresh connection.
    if (theRequestPending) Disconnect();
    uint8_t frame[kMaxFrame];
    const uint32_t size = EncodeFrame(kRequestMagic, data, length, frame, sizeof frame);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = thePipe != INVALID_HANDLE_VALUE;
        if (!reused && !Connect()) return kResultUnreachable;
        DWORD written = 0;
        DWORD error = 0;
        if (Transfer(true, frame, size, &written, ReplyLimit(), &error) && written == size) {
            theRequestPending = true;
            if (count != nullptr) *count = length;
            return kResultOk;
        }
        Disconnect();
        // Only a connection the service had already closed is retried: the request cannot
        // have reached it, so sending it again cannot run it twice.
        if (!reused || !IsClosedByPeer(error)) {
            return error == WAIT_TIMEOUT ? kResultTimedOut : kResultBroken;
        }
    }
    return kResultBroken;
}

int __cdecl ZelvarReceiveData(void* buffer, uint32_t capacity, uint32_t* count,
                              uint32_t timeout, uint32_t flags) {
    if (count != nullptr) *count = 0;
    if (buffer == nullptr || capacity == 0 || flags != kReceiveReplyFlag) {
        return kResultBadArgument;
    }
    if (!theRequestPending || thePipe == INVALID_HANDLE_VALUE) return kResultNoRequest;
    theRequestPending = false;

    uint8_t frame[kMaxFrame];
    DWORD received = 0;
    DWORD error = 0;
    const DWORD limit = timeout == kWaitForReply ? ReplyLimit() : timeout;
    if (!Transfer(false, frame, sizeof frame, &received, limit, &error)) {
        // Whatever arrives later on this connection belongs to no request: drop it.
        Disconnect();
        if (error == WAIT_TIMEOUT) return kResultTimedOut;
        return error == ERROR_MORE_DATA ? kResultBadReply : kResultBroken;
    }
    const DecodedFrame reply = DecodeFrame(kReplyMagic, frame, received);
    if (reply.fault != FrameFault::kNone) {
        Disconnect();
        return kResultBadReply;
    }
    if (reply.length > capacity) return kResultReplyTooLarge;
    std::memcpy(buffer, reply.payload, reply.length);
    if (count != nullptr) *count = reply.length;
    return kResultOk;
}

}  // extern "C"

// On FreeLibrary the connection is closed so the service can serve its next client; at
// process exit (reserved set) the system closes it. Nothing here waits on anything.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) Disconnect();
    return TRUE;
}
