// A small operating system in memory for the native unit tests: tests set up the world,
// run the library against it, and read back what it was asked to do.
#pragma once

#include "platform/platform.h"

#include <csetjmp>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace simulated {

struct File {
    std::vector<uint8_t> bytes;
    bool openForWritingElsewhere = false;  // another process holds it without read sharing
    bool failReads = false;
    int failReadNumber = 0;  // 1-based: that read of the file fails; 0: none
    int reads = 0;
};

// A file opened through CreateFile.
struct OpenFile {
    std::u16string path;
    uint32_t position = 0;
};

struct CreateFileCall {
    std::u16string path;
    uint32_t access;
    uint32_t shareMode;
    uint32_t creationDisposition;
};

// A companion module: its entry points are plain C++ functions.
struct Module {
    std::map<std::string, platform::EntryPoint> entryPoints;
    int loads = 0;
    int frees = 0;
};

struct VersionInfo {
    uint32_t reportedSize = 0x400;  // what GetFileVersionInfoSize answers
    bool readFails = false;
    bool queryFails = false;
    platform::FixedFileInfo fixed = {};
};

struct MessageBoxCall {
    platform::WindowHandle owner;
    std::u16string text;
    std::u16string caption;
    uint32_t style;
};

struct Restart {
    uint32_t flags;
    uint32_t reason;
};

struct ShellCall {
    platform::WindowHandle owner;
    std::u16string verb;
    std::u16string file;
    bool hasParameters;
    bool hasDirectory;
    int showCommand;
};

// What SHGetValue was handed in its in-and-out arguments.
struct RegistryRead {
    uint32_t type;
    uint32_t size;
};

struct World {
    std::u16string hostExecutablePath = u"C:\\Program Files\\Zelvar\\host.exe";
    std::map<std::u16string, File> files;
    std::map<std::u16string, Module> modules;
    std::map<std::u16string, VersionInfo> versions;

    bool registryValuePresent = false;
    std::vector<uint8_t> registryValue;  // raw bytes of PendingFileRenameOperations
    uint32_t registryReportedSize = 0;   // 0: the value's own size
    std::vector<RegistryRead> registryReads;
    bool heapFails = false;
    bool pageAllocationFails = false;

    bool openProcessTokenFails = false;
    bool adjustTokenPrivilegesFails = false;  // answers false; GetLastError still says lastErrorAfterAdjust
    uint32_t lastErrorAfterAdjust = 0;
    bool exitWindowsSucceeds = true;
    std::vector<Restart> restarts;
    std::vector<std::u16string> privilegesLookedUp;
    std::vector<platform::TokenPrivileges> privilegesAdjusted;

    platform::WindowHandle activeWindow = reinterpret_cast<platform::WindowHandle>(0x1234);
    std::deque<int> messageBoxAnswers;  // empty: every box is answered No
    std::vector<MessageBoxCall> messageBoxes;
    std::vector<ShellCall> shellCalls;

    std::vector<CreateFileCall> createFileCalls;

    // Every call in order, as "Name" or "Name path".
    std::vector<std::string> calls;

    // What is open now, by the value handed out. Modules count their loads and frees.
    std::map<const void*, OpenFile> openFiles;
    std::set<const void*> openTokens;
    std::map<const void*, uint32_t> openPages;  // the size of each block
    std::set<const void*> openHeapBlocks;
    // What each value released so far was, to name a second release.
    std::map<const void*, std::string> released;
    // A value released as the wrong kind, twice, or never handed out; a value used by a
    // call while it is not open as the kind that call takes.
    std::vector<std::string> violations;

    // Exit jumps back here; see RunUntilExit.
    std::jmp_buf* exitTarget = nullptr;
    int exitStatus = -1;
};

World& TheWorld();

// Starts a fresh world. What the old one had left open, and its violations, are kept for
// FinishWorld, so a test that resets the world between its cases still hears of them.
void ResetWorld();

// Everything open in the world and every violation, and the same kept from the worlds reset
// since the last FinishWorld; then starts a fresh world. Empty when all is well.
std::vector<std::string> FinishWorld();

// Runs body; returns true and fills the world's exit status if it called Exit.
bool RunUntilExit(void (*body)(void*), void* context);

template <typename Body>
bool RunUntilExit(Body& body) {
    return RunUntilExit([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

// Calls whose log entry starts with prefix.
int CountCalls(const std::string& prefix);
std::string Narrow(const std::u16string& text);

// The fixed version record of a module version a.b.c.d.
platform::FixedFileInfo MakeFixedVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

}  // namespace simulated
