// Refusing companion modules older than the version this library needs.
#pragma once

#include "companion/binding.h"

namespace companion {

// Compared as text, not as numbers: 1.3.0.999 passes and 1.10.0.0 does not.
constexpr char16_t kRequiredModuleVersion[] = u"1.3.0.1001";

constexpr uint32_t kVersionBlockSize = 2048;
constexpr uint32_t kPendingListBytes = 0x100000;

// The module's file version as "a.b.c.d" from its fixed version record. On failure the
// buffer is left as it was.
bool ReadVersionText(const char16_t* modulePath, char16_t (&versionText)[kPathCapacity]);

// Accepts a module whose version text sorts at or after the required one; otherwise offers a
// restart when a replacement is queued, or says the version is wrong, and refuses.
bool PassesVersionGate(const char16_t* modulePath);

// Whether the operating system has a rename queued for the next boot that names the module.
bool IsReplacementPending();

// Enables the shutdown privilege and asks for a restart.
bool RestartSystem();

}  // namespace companion
