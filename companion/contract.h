// What the client needs of the companion module: its name, its four entry points and how
// the two it calls are called.
#pragma once

#include "platform/platform.h"

#include <cstdint>

#if defined(__i386__)
#define ZELVAR_CDECL __attribute__((cdecl))
#else
#define ZELVAR_CDECL
#endif

namespace companion {

constexpr char16_t kModuleFileName[] = u"zvcom.dll";

constexpr char kInitName[] = "ZelvarComInit";
constexpr char kExitName[] = "ZelvarComExit";
constexpr char kReceiveName[] = "ZelvarReceiveData";
constexpr char kWriteName[] = "ZelvarWriteData";

// Both return a status the client ignores; the caller removes the arguments.
using WriteData = int(ZELVAR_CDECL*)(const void* data, uint32_t length, uint32_t* count,
                                     uint32_t flags);
using ReceiveData = int(ZELVAR_CDECL*)(void* buffer, uint32_t capacity, uint32_t* count,
                                       uint32_t timeout, uint32_t flags);

// The values the client passes as the last arguments.
constexpr uint32_t kWriteFlags = 0;
constexpr uint32_t kReceiveTimeout = 0xFFFFFFFFu;  // wait for the reply
constexpr uint32_t kReceiveFlags = 1;

}  // namespace companion
