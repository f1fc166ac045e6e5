// A host process for the end-to-end tests. It calls the library's commands named on its
// command line, in order, and prints "name=status" for each.
//
//   zvtesthost.exe [--free] <full path of the library> <command>...
//     loads the library with LoadLibraryW and looks each command up by name; with --free it
//     releases the library after the last command and prints "freed=<result>".
//   zvtesthost_linked.exe <command>...
//     calls the commands through the import library.
//
// It also notes each call in the ZV_TEST_LOG file, so the companion's events can be placed
// between them. Exit status 0 when every command ran, 2 for a usage error, 3 when the
// library cannot be loaded.
#include "tests/e2e/test_log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifdef ZVTEST_LINKED_HOST
#include "tests/shared/export_calls.h"
#endif

namespace {

using Command = int(__cdecl*)(void);

std::string Narrow(const wchar_t* text) {
    std::string result;
    for (; *text != 0; ++text) result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
}

void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Note(const std::string& event) { zvtest::AppendLogLine(("host " + event).c_str()); }

#ifdef ZVTEST_LINKED_HOST
Command Find(const std::string& name) {
    for (const expected::ExportCall& entry : expected::kExportCalls) {
        if (name == entry.name) return entry.call;
    }
    return nullptr;
}
#endif

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int next = 1;
#ifdef ZVTEST_LINKED_HOST
    const auto lookUp = [](const std::string& name) { return Find(name); };
#else
    bool freeAtEnd = false;
    if (next < argc && std::wcscmp(argv[next], L"--free") == 0) {
        freeAtEnd = true;
        ++next;
    }
    if (next >= argc) {
        Print("usage: zvtesthost.exe [--free] <library path> <command>...");
        return 2;
    }
    const HMODULE library = LoadLibraryW(argv[next++]);
    if (library == nullptr) {
        Print("load-failed=" + std::to_string(GetLastError()));
        return 3;
    }
    const auto lookUp = [library](const std::string& name) {
        return reinterpret_cast<Command>(GetProcAddress(library, name.c_str()));
    };
#endif
    for (; next < argc; ++next) {
        const std::string name = Narrow(argv[next]);
        const Command command = lookUp(name);
        if (command == nullptr) {
            Print(name + "=no-such-command");
            return 2;
        }
        Note("command " + name);
        Print(name + "=" + std::to_string(command()));
    }
#ifndef ZVTEST_LINKED_HOST
    if (freeAtEnd) {
        Note("free");
        const BOOL freed = FreeLibrary(library);
        Note("freed");
        Print("freed=" + std::to_string(freed));
    }
#endif
    return 0;
}
