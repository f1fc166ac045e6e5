// Owners of Windows handles for the programs that call Windows directly rather than through
// the platform seam: the reference service and the test drivers under Wine.
#pragma once

#include "platform/unique_resource.h"

#include <windows.h>

namespace platform {

// The system calls are named with "::": platform.h has seam wrappers of the same names.

// Anything CloseHandle releases: files, pipes, events, processes, threads, job objects.
// Some calls fail with null and others with INVALID_HANDLE_VALUE; neither is held.
struct KernelHandleTraits {
    using Value = HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsHeld(Value handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }  // cppcheck-suppress constParameter ; a traits record takes its Value
    static void Close(Value handle) { ::CloseHandle(handle); }
};

struct FindHandleTraits {
    using Value = HANDLE;
    static Value Empty() { return INVALID_HANDLE_VALUE; }
    static bool IsHeld(Value search) { return search != INVALID_HANDLE_VALUE; }  // cppcheck-suppress constParameter ; a traits record takes its Value
    static void Close(Value search) { ::FindClose(search); }
};

struct RegistryKeyTraits {
    using Value = HKEY;
    static Value Empty() { return nullptr; }
    static bool IsHeld(Value key) { return key != nullptr; }  // cppcheck-suppress constParameter ; a traits record takes its Value
    static void Close(Value key) { ::RegCloseKey(key); }
};

struct ModuleTraits {
    using Value = HMODULE;
    static Value Empty() { return nullptr; }
    static bool IsHeld(Value module) { return module != nullptr; }  // cppcheck-suppress constParameter ; a traits record takes its Value
    static void Close(Value module) { ::FreeLibrary(module); }
};

// The block GetEnvironmentStringsW returns.
struct EnvironmentStringsTraits {
    using Value = wchar_t*;
    static Value Empty() { return nullptr; }
    static bool IsHeld(Value strings) { return strings != nullptr; }  // cppcheck-suppress constParameter ; a traits record takes its Value, NOLINT(readability-non-const-parameter)
    static void Close(Value strings) { ::FreeEnvironmentStringsW(strings); }
};

using UniqueKernelHandle = UniqueResource<KernelHandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueEnvironmentStrings = UniqueResource<EnvironmentStringsTraits>;

}  // namespace platform
