#include "companion/binding.h"

#include "authenticity/integrity_alarm.h"
#include "authenticity/module_signature.h"
#include "companion/messages.h"
#include "companion/version_gate.h"
#include "text/wide_text.h"

namespace companion {
namespace {

ModuleBinding theBinding;

void ShowMissingModule() {
    char16_t message[kMessageCapacity] = {};
    const text::FormatArgument name = {kModuleFileName, 0};
    text::Format(message, kMessageCapacity, kMissingModuleFormat, &name, 1);
    platform::MessageBox(nullptr, message, kGateCaption, kMissingModuleStyle);
}

// The module path: the host executable's directory and the module's name.
void LocateModule(char16_t (&modulePath)[kPathCapacity]) {
    char16_t hostDirectory[kPathCapacity] = {};
    // One unit short of the buffer: a path that fills it is then still terminated.
    platform::GetModuleFileName(nullptr, hostDirectory, kPathCapacity - 1);
    platform::PathRemoveFileSpec(hostDirectory);
    platform::PathCombine(modulePath, hostDirectory, kModuleFileName);
}

// Checks the module file and loads it. The checked file stays held, shared for reading only,
// until the load returns, so the module loaded is the file that was checked; it is let go
// before anything else happens. A file gone since EnsureBound looked is not checked, and
// the load fails.
platform::ModuleHandle LoadCheckedModule(const char16_t* path) {
    platform::UniqueFile checkedFile;
    // The alarm ends the process without unwinding this frame (a longjmp on the simulated
    // platform), which is sound only because a failed check leaves checkedFile empty.
    if (platform::PathFileExists(path) && !authenticity::CheckBuiltInModuleSignature(path, &checkedFile)) {
        authenticity::RaiseIntegrityAlarm(path, authenticity::SuiteName);
    }
    return platform::LoadLibrary(path);
}

}  // namespace

ModuleBinding::~ModuleBinding() { UnbindModule(); }

bool ModuleBinding::IsComplete() const {
    return module != nullptr && init != nullptr && exit != nullptr && receive != nullptr &&
           write != nullptr;
}

ModuleBinding& Binding() { return theBinding; }

bool EnsureBound() {
    char16_t modulePath[kPathCapacity] = {};
    LocateModule(modulePath);
    if (!platform::PathFileExists(modulePath)) {
        ShowMissingModule();
        return false;
    }
    if (!PassesVersionGate(modulePath)) return false;
    return BindModule(modulePath);
}

bool BindModule(const char16_t* path) {
    UnbindModule();
    if (path == nullptr) return false;

    ModuleBinding& binding = theBinding;
    binding.module = LoadCheckedModule(path);
    if (binding.module == nullptr) return false;

    binding.init = platform::GetProcAddress(binding.module, kInitName);
    binding.exit = platform::GetProcAddress(binding.module, kExitName);
    binding.receive = reinterpret_cast<ReceiveData>(platform::GetProcAddress(binding.module, kReceiveName));
    binding.write = reinterpret_cast<WriteData>(platform::GetProcAddress(binding.module, kWriteName));
    if (binding.IsComplete()) return true;
    UnbindModule();
    return false;
}

void UnbindModule() {
    ModuleBinding& binding = theBinding;
    if (binding.module != nullptr) platform::FreeLibrary(binding.module);
    binding.module = nullptr;
    binding.init = nullptr;
    binding.exit = nullptr;
    binding.receive = nullptr;
    binding.write = nullptr;
}

}  // namespace companion
