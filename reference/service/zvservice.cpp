// Reference service: answers the client's commands on the reference pipe, from a little state
// kept for its whole run. Each of kServiceInstances pipe instances has its own thread and
// serves one client at a time, so no client waits for another's connection to end.
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/win32_owners.h"
#include "reference/protocol/commands.h"
#include "reference/protocol/frame.h"
#include "reference/service/service_state.h"

namespace {

using namespace reference;

constexpr wchar_t kUsage[] =
    L"usage: zvservice [--pipe NAME] [--max-clients N | --once] [--idle-timeout SECONDS]\n"
    L"                 [--letter X] [--log FILE]\n"
    L"       zvservice --stop [--pipe NAME]\n"
    L"Serves \\\\.\\pipe\\NAME (default: ZELVAR_REFERENCE_PIPE, else zelvar-reference), up to\n"
    L"16 clients at once, until stopped by --stop, Ctrl+C, or after N client connections.\n"
    L"A client idle for longer than the idle timeout (default 10 s) is disconnected. Mount\n"
    L"puts the volume on X: (default Z). Each request is logged with its time (UTC) to FILE,\n"
    L"or to stdout.\n";

struct Options {
    const wchar_t* pipeName = nullptr;  // null: the environment's or the default
    unsigned long maxClients = 0;       // 0: no limit
    DWORD idleMs = 10000;
    char letter = 'Z';
    const wchar_t* logPath = nullptr;
    bool stop = false;
};

bool ParseNumber(const wchar_t* text, unsigned long low, unsigned long high,
                 unsigned long* value) {
    if (text == nullptr || *text == L'\0') return false;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::wcstoul(text, &end, 10);
    if (errno != 0 || *end != L'\0' || text[0] == L'-' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseOptions(int argc, wchar_t** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const wchar_t* arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long number = 0;
        if (std::wcscmp(arg, L"--stop") == 0) {
            options->stop = true;
        } else if (std::wcscmp(arg, L"--once") == 0) {
            options->maxClients = 1;
        } else if (value == nullptr) {
            return false;
        } else if (std::wcscmp(arg, L"--pipe") == 0) {
            if (!IsValidPipeName(value)) return false;
            options->pipeName = value;
            ++i;
        } else if (std::wcscmp(arg, L"--max-clients") == 0) {
            if (!ParseNumber(value, 1, 1000000, &number)) return false;
            options->maxClients = number;
            ++i;
        } else if (std::wcscmp(arg, L"--idle-timeout") == 0) {
            if (!ParseNumber(value, 1, 3600, &number)) return false;
            options->idleMs = DWORD(number) * 1000;
            ++i;
        } else if (std::wcscmp(arg, L"--letter") == 0) {
            if (value[0] < L'A' || value[0] > L'Z' || value[1] != L'\0') return false;
            options->letter = char(value[0]);
            ++i;
        } else if (std::wcscmp(arg, L"--log") == 0) {
            options->logPath = value;
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

FILE* theLog = stdout;
// Whole lines: the instances' threads log side by side.
SRWLOCK theLogLock = SRWLOCK_INIT;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    AcquireSRWLockExclusive(&theLogLock);
    std::fprintf(theLog, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ", now.wYear, now.wMonth, now.wDay,
                 now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    va_list args;
    va_start(args, format);
    std::vfprintf(theLog, format, args);
    va_end(args);
    std::fputc('\n', theLog);
    std::fflush(theLog);
    ReleaseSRWLockExclusive(&theLogLock);
}

// What every instance's thread shares.
struct Service {
    // One state for all clients, changed under stateLock only.
    ServiceState state;
    SRWLOCK stateLock = SRWLOCK_INIT;
    // Set by --stop or Ctrl+C: every wait ends, and each client is dropped.
    HANDLE stopEvent = nullptr;
    // Set when the last of --max-clients has been served: the instances stop listening.
    HANDLE limitEvent = nullptr;
    unsigned long maxClients = 0;  // 0: no limit
    DWORD idleMs = 0;
    volatile LONG numbered = 0;  // clients connected so far, those past the limit included
    volatile LONG finished = 0;  // clients served to the end of their connection
};

Service theService;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(theService.stopEvent);
    return TRUE;
}

enum class Wait { kDone, kTimedOut, kStopped, kFailed };

// Waits for an overlapped operation on pipe, for the stop event (and, while accepting, for the
// client limit) or for limitMs, whichever comes first. Anything but kDone leaves the operation
// cancelled and finished.
Wait WaitFor(HANDLE pipe, OVERLAPPED* overlapped, DWORD limitMs, bool accepting, DWORD* done,
             DWORD* error) {
    HANDLE events[3] = {overlapped->hEvent, theService.stopEvent, theService.limitEvent};
    const DWORD woke = WaitForMultipleObjects(accepting ? 3 : 2, events, FALSE, limitMs);
    if (woke == WAIT_OBJECT_0) {
        if (GetOverlappedResult(pipe, overlapped, done, FALSE)) return Wait::kDone;
        *error = GetLastError();
        return Wait::kFailed;
    }
    CancelIo(pipe);
    GetOverlappedResult(pipe, overlapped, done, TRUE);
    if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_OBJECT_0 + 2) return Wait::kStopped;
    return woke == WAIT_TIMEOUT ? Wait::kTimedOut : Wait::kFailed;
}

// Starts ReadFile, WriteFile or ConnectNamedPipe and waits for it as WaitFor does.
template <typename Start>
Wait Run(HANDLE pipe, HANDLE event, DWORD limitMs, DWORD* done, DWORD* error, Start start,
         bool accepting = false) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    ResetEvent(event);
    *done = 0;
    *error = 0;
    if (!start(&overlapped)) {
        *error = GetLastError();
        // A message already waiting and longer than the buffer fills it at once: the count
        // is the operation's, not the call's.
        if (*error == ERROR_MORE_DATA) GetOverlappedResult(pipe, &overlapped, done, FALSE);
        if (*error != ERROR_IO_PENDING) return Wait::kFailed;
        *error = 0;
    }
    return WaitFor(pipe, &overlapped, limitMs, accepting, done, error);
}

enum class Message { kWhole, kTruncated, kClosed, kIdle, kStopped, kFailed };

// Reads one pipe message into buffer; a longer one is read to its end and reported as
// truncated, so the next read starts at the next message.
Message ReadMessage(HANDLE pipe, HANDLE event, uint8_t* buffer, DWORD capacity, DWORD idleMs,
                    DWORD* size) {
    DWORD error = 0;
    Wait wait = Run(pipe, event, idleMs, size, &error, [&](OVERLAPPED* o) {
        return ReadFile(pipe, buffer, capacity, nullptr, o) != FALSE;
    });
    if (wait == Wait::kDone) return Message::kWhole;
    if (wait == Wait::kTimedOut) return Message::kIdle;
    if (wait == Wait::kStopped) return Message::kStopped;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return Message::kClosed;
    if (error != ERROR_MORE_DATA) return Message::kFailed;
    uint8_t rest[4096];
    for (;;) {
        DWORD got = 0;
        wait = Run(pipe, event, idleMs, &got, &error, [&](OVERLAPPED* o) {
            return ReadFile(pipe, rest, sizeof rest, nullptr, o) != FALSE;
        });
        if (wait == Wait::kDone) return Message::kTruncated;
        if (wait == Wait::kStopped) return Message::kStopped;
        if (wait == Wait::kTimedOut) return Message::kIdle;
        if (error != ERROR_MORE_DATA) return Message::kClosed;
    }
}

const char* CommandName(uint32_t code) {
    const Command* command = FindCommand(code);
    return command != nullptr ? command->exportName : "unknown";
}

// Answers one message under the state's lock, and logs it there, so the log shows the
// requests of all clients in the order the state saw them.
ReplyPayload Answer(unsigned long client, const uint8_t* message, DWORD size, bool truncated) {
    AcquireSRWLockExclusive(&theService.stateLock);
    const ReplyPayload reply = ServeMessage(theService.state, message, size, truncated);
    char meaning[80];
    if (reply.status >= kShortFrame || reply.code == 0) {
        DescribeStatus(0, reply.status, meaning, sizeof meaning);
        Log("client %lu frame refused (%lu%s bytes) -> %ld (%s)", client, size,
            truncated ? "+" : "", long(reply.status), meaning);
    } else {
        DescribeStatus(reply.code, reply.status, meaning, sizeof meaning);
        Log("client %lu request 0x%03lX %s -> %ld (%s)", client, static_cast<unsigned long>(reply.code),
            CommandName(reply.code), long(reply.status), meaning);
    }
    ReleaseSRWLockExclusive(&theService.stateLock);
    return reply;
}

enum class Ending { kNextClient, kStop };

Ending ServeClient(HANDLE pipe, HANDLE event, unsigned long client) {
    const DWORD idleMs = theService.idleMs;
    uint8_t message[kMaxFrame];
    for (;;) {
        DWORD size = 0;
        const Message got = ReadMessage(pipe, event, message, sizeof message, idleMs, &size);
        switch (got) {
            case Message::kClosed:
                Log("client %lu disconnected", client);
                return Ending::kNextClient;
            case Message::kIdle:
                Log("client %lu dropped: idle for %lu s", client, idleMs / 1000);
                return Ending::kNextClient;
            case Message::kStopped:
                Log("client %lu dropped: stopping", client);
                return Ending::kStop;
            case Message::kFailed:
                Log("client %lu dropped: read failed", client);
                return Ending::kNextClient;
            case Message::kWhole:
            case Message::kTruncated:
                break;
        }
        const ReplyPayload reply = Answer(client, message, size, got == Message::kTruncated);
        uint8_t payload[8];
        WriteLe32(payload, reply.code);
        WriteLe32(payload + 4, uint32_t(reply.status));
        uint8_t frame[kHeaderSize + sizeof payload];
        const DWORD frameSize = EncodeFrame(kReplyMagic, payload, sizeof payload, frame,
                                            sizeof frame);
        DWORD written = 0;
        DWORD error = 0;
        const Wait wait = Run(pipe, event, idleMs, &written, &error, [&](OVERLAPPED* o) {
            return WriteFile(pipe, frame, frameSize, nullptr, o) != FALSE;
        });
        if (wait == Wait::kStopped) return Ending::kStop;
        if (wait != Wait::kDone || written != frameSize) {
            Log("client %lu gone before its reply", client);
            return Ending::kNextClient;
        }
    }
}

enum class Accepted { kClient, kStopped, kFailed };

// Waits for the next client on this instance.
Accepted AcceptClient(HANDLE pipe, HANDLE event) {
    for (;;) {
        DWORD done = 0;
        DWORD error = 0;
        const Wait wait = Run(
            pipe, event, INFINITE, &done, &error,
            [&](OVERLAPPED* o) { return ConnectNamedPipe(pipe, o) != FALSE; }, true);
        if (wait == Wait::kDone || error == ERROR_PIPE_CONNECTED) return Accepted::kClient;
        if (wait == Wait::kStopped) return Accepted::kStopped;
        // A client that came and went before it was accepted.
        if (error == ERROR_NO_DATA) {
            DisconnectNamedPipe(pipe);
            continue;
        }
        Log("waiting for a client failed (error %lu)", error);
        return Accepted::kFailed;
    }
}

// One pipe instance and the thread that serves its clients, one after another.
struct Instance {
    platform::UniqueKernelHandle pipe;
    platform::UniqueKernelHandle event;  // for its overlapped operations
    platform::UniqueKernelHandle thread;
    bool failed = false;
};

DWORD WINAPI ServeInstance(void* parameter) {
    Instance& instance = *static_cast<Instance*>(parameter);
    const HANDLE pipe = instance.pipe.Get();
    for (;;) {
        const Accepted accepted = AcceptClient(pipe, instance.event.Get());
        if (accepted != Accepted::kClient) {
            instance.failed = accepted == Accepted::kFailed;
            return 0;
        }
        const unsigned long client = static_cast<unsigned long>(InterlockedIncrement(&theService.numbered));
        const unsigned long limit = theService.maxClients;
        if (limit != 0 && client > limit) {
            // Connected on another instance while the last clients are being served.
            Log("client %lu refused: client limit reached", client);
            DisconnectNamedPipe(pipe);
            continue;
        }
        Log("client %lu connected", client);
        const Ending ending = ServeClient(pipe, instance.event.Get(), client);
        DisconnectNamedPipe(pipe);
        if (ending == Ending::kStop) return 0;
        if (limit != 0 && static_cast<unsigned long>(InterlockedIncrement(&theService.finished)) == limit) {
            SetEvent(theService.limitEvent);
        }
    }
}

int Stop(const Options& options, const wchar_t* path) {
    wchar_t eventName[kPathCapacity];
    if (!StopEventName(options.pipeName, eventName)) return 2;
    const platform::UniqueKernelHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName));
    if (!event.IsHeld()) {
        std::fwprintf(stderr, L"zvservice: no service is running on %ls\n", path);
        return 1;
    }
    SetEvent(event.Get());
    // Done once the service has closed its pipe (it closes the event after that).
    for (int i = 0; i < 200; ++i) {
        if (!WaitNamedPipeW(path, 1) && GetLastError() == ERROR_FILE_NOT_FOUND) return 0;
        Sleep(50);
    }
    std::fwprintf(stderr, L"zvservice: the service on %ls did not stop\n", path);
    return 1;
}

// Makes every instance, the first one ours alone (a second server on the name fails), all
// for local clients only.
bool CreateInstances(const wchar_t* path, Instance (&instances)[kServiceInstances]) {
    for (uint32_t i = 0; i < kServiceInstances; ++i) {
        const DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
        instances[i].pipe.Reset(CreateNamedPipeW(
            path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            kServiceInstances, 4 * kMaxFrame, 4 * kMaxFrame, 0, nullptr));
        if (!instances[i].pipe.IsHeld()) {
            std::fwprintf(stderr, L"zvservice: cannot create %ls (error %lu)\n", path,
                          GetLastError());
            return false;
        }
        instances[i].event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!instances[i].event.IsHeld()) return false;
    }
    return true;
}

// Starts a thread per instance and returns once every one has ended; false when one could
// not start (the others are then stopped).
bool RunInstances(Instance (&instances)[kServiceInstances]) {
    static_assert(kServiceInstances <= MAXIMUM_WAIT_OBJECTS, "one wait covers every thread");
    HANDLE threads[kServiceInstances] = {};
    uint32_t started = 0;
    for (; started < kServiceInstances; ++started) {
        Instance& instance = instances[started];
        instance.thread.Reset(CreateThread(nullptr, 0, ServeInstance, &instance, 0, nullptr));
        if (!instance.thread.IsHeld()) break;
        threads[started] = instance.thread.Get();
    }
    if (started < kServiceInstances) {
        Log("cannot start the thread of instance %lu (error %lu)", static_cast<unsigned long>(started + 1),
            GetLastError());
        SetEvent(theService.stopEvent);
    }
    if (started > 0) WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    return started == kServiceInstances;
}

int Serve(const Options& options, const wchar_t* path) {
    wchar_t eventName[kPathCapacity];
    if (!StopEventName(options.pipeName, eventName)) return 2;
    const platform::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, eventName));
    if (!stop.IsHeld() || GetLastError() == ERROR_ALREADY_EXISTS) {
        std::fwprintf(stderr, L"zvservice: another service is running on %ls\n", path);
        return 1;
    }
    const platform::UniqueKernelHandle limit(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!limit.IsHeld()) return 1;
    theService.stopEvent = stop.Get();
    theService.limitEvent = limit.Get();
    theService.maxClients = options.maxClients;
    theService.idleMs = options.idleMs;
    theService.state.letter = options.letter;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    Instance instances[kServiceInstances];
    if (!CreateInstances(path, instances)) return 1;
    char narrowPath[kPathCapacity];
    std::snprintf(narrowPath, sizeof narrowPath, "%ls", path);
    Log("listening on %s (letter %c, up to %lu clients at once, idle timeout %lu s, %s)", narrowPath,
        options.letter, static_cast<unsigned long>(kServiceInstances), options.idleMs / 1000,
        options.maxClients == 0 ? "until stopped" : "limited clients");

    const bool ran = RunInstances(instances);
    bool failed = !ran;
    for (const Instance& instance : instances) failed = failed || instance.failed;
    const char* why = WaitForSingleObject(stop.Get(), 0) == WAIT_OBJECT_0    ? "stop requested"
                      : WaitForSingleObject(limit.Get(), 0) == WAIT_OBJECT_0 ? "client limit reached"
                                                                             : "pipe failed";
    unsigned long served = static_cast<unsigned long>(theService.numbered);
    if (options.maxClients != 0 && served > options.maxClients) served = options.maxClients;
    Log("stopping: %s, %lu client(s) served", why, served);
    return failed ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (argc >= 2 && (std::wcscmp(argv[1], L"--help") == 0 || std::wcscmp(argv[1], L"-h") == 0)) {
        std::fputws(kUsage, stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, &options)) {
        std::fputws(kUsage, stderr);
        return 2;
    }
    wchar_t path[kPathCapacity];
    if (!PipePath(options.pipeName, path)) {
        std::fwprintf(stderr, L"zvservice: %ls is not a usable pipe name\n", kPipeVariable);
        return 2;
    }
    if (options.stop) return Stop(options, path);
    if (options.logPath != nullptr) {
        theLog = _wfopen(options.logPath, L"a");
        if (theLog == nullptr) {
            std::fwprintf(stderr, L"zvservice: cannot open %ls\n", options.logPath);
            return 2;
        }
    }
    const int result = Serve(options, path);
    if (theLog != stdout) std::fclose(theLog);
    return result;
}
