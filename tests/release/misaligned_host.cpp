// Calls every export with the stack aligned to 4 modulo 16 at the call, as hosts built by
// other compilers may, and prints "name=status" for each.
//   misaligned_host.exe <full path of the library>
//   misaligned_host.exe --table    prints "name=code" for each export it calls
#include "tests/shared/export_table.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

using Command = int(__cdecl*)(void);

// esi is preserved by the callee, so it carries the caller's stack pointer across the call.
int CallMisaligned(Command command, unsigned* alignmentAtCall) {
    int result;
    unsigned alignment;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $12, %%esp\n\t"
        "movl %%esp, %%edi\n\t"
        "call *%2\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=D"(alignment)
        : "b"(command)
        : "esi", "ecx", "edx", "memory", "cc");
    *alignmentAtCall = alignment & 15;
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--table") == 0) {
        for (const expected::Export& entry : expected::kExports) {
            std::printf("%s=0x%X\n", entry.name, static_cast<unsigned>(entry.code));
        }
        return 0;
    }
    if (argc != 2) {
        std::fputs("usage: misaligned_host.exe LIBRARY\n", stderr);
        return 2;
    }
    HMODULE library = LoadLibraryW(argv[1]);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load the library: %lu\n", GetLastError());
        return 3;
    }
    for (const expected::Export& entry : expected::kExports) {
        const char* name = entry.name;
        auto command = reinterpret_cast<Command>(reinterpret_cast<void*>(GetProcAddress(library, name)));
        if (command == nullptr) {
            std::printf("%s=missing\n", name);
            continue;
        }
        unsigned alignment = 0;
        const int status = CallMisaligned(command, &alignment);
        std::printf("%s=%d stack%%16=%u\n", name, status, alignment);
        std::fflush(stdout);
    }
    FreeLibrary(library);
    return 0;
}
