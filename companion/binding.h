// Finding, binding and releasing the companion module.
#pragma once

#include "companion/contract.h"

namespace companion {

constexpr uint32_t kPathCapacity = 1024;

// Either all five fields are set or all are empty.
struct ModuleBinding {
    platform::EntryPoint init = nullptr;
    platform::EntryPoint exit = nullptr;
    ReceiveData receive = nullptr;
    WriteData write = nullptr;
    platform::ModuleHandle module = nullptr;

    constexpr ModuleBinding() = default;
    ModuleBinding(const ModuleBinding&) = delete;
    ModuleBinding& operator=(const ModuleBinding&) = delete;
    ~ModuleBinding();  // releases the module when the library is unloaded

    bool IsComplete() const;
};

// The one binding of this library.
ModuleBinding& Binding();

// Locates the module next to the host executable and binds it, telling the user why not.
// True only when the binding is complete.
bool EnsureBound();

// Binds the module at path, true only when the binding is complete; a module that fails the
// signature check ends the process.
bool BindModule(const char16_t* path);

// Releases the module and empties the binding.
void UnbindModule();

}  // namespace companion
