// The owners of what the library opens or allocates through the platform seam.
#pragma once

#include "platform/platform.h"
#include "platform/unique_resource.h"

#include <cstdint>

namespace platform {

struct FileTraits {
    using Value = FileHandle;
    static Value Empty() { return kInvalidFileHandle; }
    static bool IsHeld(Value file) { return file != kInvalidFileHandle; }  // cppcheck-suppress constParameter ; a traits record takes its Value
    static void Close(Value file) { CloseHandle(file); }
};

// Pages from VirtualAlloc, released whole.
struct PagesTraits {
    using Value = uint8_t*;
    static Value Empty() { return nullptr; }
    static bool IsHeld(Value pages) { return pages != nullptr; }  // cppcheck-suppress constParameter ; a traits record takes its Value, NOLINT(readability-non-const-parameter)
    static void Close(Value pages) { VirtualFree(pages, 0, kMemRelease); }
};

struct TokenTraits {
    using Value = TokenHandle;
    static Value Empty() { return nullptr; }
    static bool IsHeld(Value token) { return token != nullptr; }  // cppcheck-suppress constParameter ; a traits record takes its Value
    static void Close(Value token) { CloseHandle(token); }
};

// A block from the C runtime's heap.
struct HeapBlockTraits {
    using Value = void*;
    static Value Empty() { return nullptr; }
    static bool IsHeld(Value block) { return block != nullptr; }  // cppcheck-suppress constParameter ; a traits record takes its Value
    static void Close(Value block) { Free(block); }
};

using UniqueFile = UniqueResource<FileTraits>;
using UniquePages = UniqueResource<PagesTraits>;
using UniqueToken = UniqueResource<TokenTraits>;
using UniqueHeapBlock = UniqueResource<HeapBlockTraits>;

}  // namespace platform
