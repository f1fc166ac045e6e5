// The client's thirteen commands, the reference service's statuses and the pipe's name.
#pragma once

#include <cstdint>

namespace reference {

struct Command {
    uint32_t code;
    const char* exportName;  // the client library's export that sends it
    const char* verb;        // zvhost's word for it
    const char* summary;
};

constexpr uint32_t kLogin = 0x101;
constexpr uint32_t kUnLogin = 0x102;
constexpr uint32_t kCreateVolume = 0x103;
constexpr uint32_t kDeleteVolume = 0x104;
constexpr uint32_t kMountVolume = 0x105;
constexpr uint32_t kGetStatus = 0x107;
constexpr uint32_t kGetDiskLetter = 0x108;
constexpr uint32_t kProcessSetting = 0x109;
constexpr uint32_t kProcessExit = 0x10A;
constexpr uint32_t kProcessUltimateExit = 0x10B;
constexpr uint32_t kProcessSetExit = 0x10C;
constexpr uint32_t kMoveFileToZelvar = 0x10D;
constexpr uint32_t kUnLoginForce = 0x10E;

constexpr int kCommandCount = 13;
extern const Command kCommands[kCommandCount];

const Command* FindCommand(uint32_t code);        // null when unknown
const Command* FindCommandByVerb(const char* verb);

// Statuses of the reference service. Commands answer kOk or one of the refusals; GetStatus
// answers kStatus* bits and GetDiskLetter the letter's character code ('A' to 'Z').
enum Status : int32_t {
    kNoReply = -1,  // never sent by the service: the client's status when no reply came
    kOk = 0,
    kNotLoggedIn = 1,
    kAlreadyLoggedIn = 2,
    kNoVolume = 3,
    kVolumeExists = 4,
    kNotMounted = 5,
    kAlreadyMounted = 6,
    kVolumeMounted = 7,
    kUnknownCommand = 100,
    kShortFrame = 200,
    kBadMagic = 201,
    kBadVersion = 202,
    kBadLength = 203,
    kOversizedFrame = 204,
    kBadRequest = 205,
};

constexpr int32_t kStatusLoggedIn = 1;
constexpr int32_t kStatusVolumeExists = 2;
constexpr int32_t kStatusMounted = 4;
constexpr int32_t kStatusExitPending = 8;

// What status means as the answer to code, in words, written to text (capacity bytes).
void DescribeStatus(uint32_t code, int32_t status, char* text, uint32_t capacity);

// The pipe: \\.\pipe\ followed by the name in ZELVAR_REFERENCE_PIPE, or by kDefaultPipeName.
constexpr wchar_t kPipeVariable[] = L"ZELVAR_REFERENCE_PIPE";
constexpr wchar_t kDefaultPipeName[] = L"zelvar-reference";
constexpr uint32_t kMaxPipeName = 100;
constexpr uint32_t kPathCapacity = 160;
// Clients the reference service serves at once, each on a pipe instance of its own; a client
// that finds them all in use waits for one to be free.
constexpr uint32_t kServiceInstances = 16;

// A name is 1 to kMaxPipeName characters of A-Z, a-z, 0-9, '.', '_' and '-'.
bool IsValidPipeName(const wchar_t* name);

// Writes the pipe's path for name (or for the environment's name when name is null).
// False, with nothing usable in path, when the name is not valid.
bool PipePath(const wchar_t* name, wchar_t (&path)[kPathCapacity]);

// The manual-reset event that tells the service on that pipe to stop.
bool StopEventName(const wchar_t* name, wchar_t (&eventName)[kPathCapacity]);

}  // namespace reference
