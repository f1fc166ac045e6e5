// Reference host: runs the client library's commands from the command line and prints what
// the service answered. Links the library through its import library.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "kavrinzelvar_client.h"
#include "reference/protocol/commands.h"

namespace {

using namespace reference;

struct Export {
    uint32_t code;
    int (*call)(void);
};

// The host's own binding of each code to the library's export.
const Export kExports[] = {
    {kLogin, PIPE_Login_Client},
    {kUnLogin, PIPE_UnLogin_Client},
    {kCreateVolume, PIPE_CreateVolume_Client},
    {kDeleteVolume, PIPE_DeleteVolume_Client},
    {kMountVolume, PIPE_MountVolume_Client},
    {kGetStatus, pipe_GetStatus_Client},
    {kGetDiskLetter, pipe_GetDiskLetter_Client},
    {kProcessSetting, pipe_ProcessSetting_Client},
    {kProcessExit, pipe_ProcessExit_Client},
    {kProcessUltimateExit, pipe_ProcessUltimateExit_Client},
    {kProcessSetExit, pipe_Process_SetExit},
    {kMoveFileToZelvar, pipe_ProcessMoveFileToZelvar_Client},
    {kUnLoginForce, PIPE_UnLoginForce_Client},
};
static_assert(sizeof kExports / sizeof kExports[0] == kCommandCount, "one export per command");

// A session that uses every command once at least, in an order a user might.
const uint32_t kSession[] = {
    kGetStatus,   kLogin,          kCreateVolume,   kMountVolume,         kGetStatus,
    kGetDiskLetter, kProcessSetting, kMoveFileToZelvar, kProcessSetExit,  kProcessExit,
    kUnLogin,     kLogin,          kDeleteVolume,   kProcessUltimateExit, kUnLoginForce,
    kGetStatus,
};

const Export* FindExport(uint32_t code) {
    for (const Export& e : kExports) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

void PrintUsage(FILE* out) {
    std::fputs("usage: zvhost VERB [VERB...]   run the commands in order\n"
               "       zvhost all              run a whole session\n"
               "       zvhost --help\n"
               "Each command goes through kavrinzelvar_client.dll and zvcom.dll (both next to\n"
               "zvhost.exe) to the reference service. Verbs:\n",
               out);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %-14s %-36s 0x%03X  %s\n", command.verb, command.exportName,
                     unsigned(command.code), command.summary);
    }
    std::fputs("Prints one row per command: export, code, status and its meaning.\n"
               "The last line gives the time from the host's start to the last answer.\n"
               "Exit status 0 when every command was answered, 1 when one got no reply\n"
               "(status -1), 2 for a usage error.\n",
               out);
}

// Runs the commands, prints the table, and says whether each one was answered and how long
// after started the last one returned.
int Run(const uint32_t* codes, int count, DWORD started) {
    std::printf("%-3s %-36s %-6s %7s  %s\n", "#", "command", "code", "status", "meaning");
    int unanswered = 0;
    for (int i = 0; i < count; ++i) {
        const Command* command = FindCommand(codes[i]);
        const Export* target = FindExport(codes[i]);
        const int status = target->call();
        char meaning[80];
        DescribeStatus(codes[i], status, meaning, sizeof meaning);
        std::printf("%-3d %-36s 0x%03X %7d  %s\n", i + 1, command->exportName,
                    unsigned(codes[i]), status, meaning);
        std::fflush(stdout);
        if (status == kNoReply) ++unanswered;
    }
    std::printf("%d command(s), %d answered, %lu ms from the start\n", count, count - unanswered,
                static_cast<unsigned long>(GetTickCount() - started));
    return unanswered == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const DWORD started = GetTickCount();
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "all") == 0) {
        return Run(kSession, int(sizeof kSession / sizeof kSession[0]), started);
    }
    uint32_t codes[64];
    if (argc - 1 > int(sizeof codes / sizeof codes[0])) {
        std::fputs("zvhost: too many verbs\n", stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const Command* command = FindCommandByVerb(argv[i]);
        if (command == nullptr) {
            std::fprintf(stderr, "zvhost: unknown verb '%s'\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        }
        codes[i - 1] = command->code;
    }
    return Run(codes, argc - 1, started);
}
