// The real system calls, one per wrapper. Nothing else lives here.
#include "platform/platform.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdlib>

// The headers map these names to their A or W forms; ours are the wrappers.
#undef GetModuleFileName
#undef LoadLibrary
#undef PathFileExists
#undef PathRemoveFileSpec
#undef PathCombine
#undef PathFindFileName
#undef CreateFile
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo
#undef VerQueryValue
#undef SHGetValue
#undef LookupPrivilegeValue
#undef MessageBox
#undef ShellExecute

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
static_assert(sizeof(platform::TokenPrivileges) == sizeof(TOKEN_PRIVILEGES), "one privilege");
static_assert(sizeof(platform::FixedFileInfo) == sizeof(VS_FIXEDFILEINFO), "fixed file info");

// platform.h spells the values out, so that portable code needs no Windows header.
static_assert(platform::kInvalidSetFilePointer == INVALID_SET_FILE_POINTER && platform::kGenericRead == GENERIC_READ &&
                  platform::kFileShareRead == FILE_SHARE_READ && platform::kOpenExisting == OPEN_EXISTING &&
                  platform::kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL && platform::kFileBegin == FILE_BEGIN,
              "file constants");
static_assert(platform::kMemCommit == MEM_COMMIT && platform::kMemReserve == MEM_RESERVE &&
                  platform::kMemRelease == MEM_RELEASE && platform::kPageReadWrite == PAGE_READWRITE,
              "page constants");
static_assert(platform::kRegMultiString == REG_MULTI_SZ && platform::kTokenQuery == TOKEN_QUERY &&
                  platform::kTokenAdjustPrivileges == TOKEN_ADJUST_PRIVILEGES &&
                  platform::kSePrivilegeEnabled == SE_PRIVILEGE_ENABLED && platform::kEwxReboot == EWX_REBOOT &&
                  platform::kEwxForceIfHung == EWX_FORCEIFHUNG &&
                  platform::kShtdnReasonMinorUpgrade == SHTDN_REASON_MINOR_UPGRADE &&
                  platform::kShtdnReasonMajorOperatingSystem == SHTDN_REASON_MAJOR_OPERATINGSYSTEM &&
                  platform::kShtdnReasonFlagPlanned == SHTDN_REASON_FLAG_PLANNED,
              "registry, token and restart constants");
static_assert(platform::kMbOk == MB_OK && platform::kMbYesNo == MB_YESNO && platform::kMbIconError == MB_ICONERROR &&
                  platform::kMbIconWarning == MB_ICONWARNING && platform::kMbIconInformation == MB_ICONINFORMATION &&
                  platform::kIdYes == IDYES && platform::kIdNo == IDNO && platform::kSwShow == SW_SHOW,
              "message box and show constants");

namespace platform {
namespace {

wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

uint32_t GetModuleFileName(ModuleHandle module, char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(static_cast<HMODULE>(module), Wide(buffer), size);
}

ModuleHandle LoadLibrary(const char16_t* path) { return ::LoadLibraryW(Wide(path)); }

EntryPoint GetProcAddress(ModuleHandle module, const char* name) {
    return reinterpret_cast<EntryPoint>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool FreeLibrary(ModuleHandle module) { return ::FreeLibrary(static_cast<HMODULE>(module)); }

bool PathFileExists(const char16_t* path) { return ::PathFileExistsW(Wide(path)); }

bool PathRemoveFileSpec(char16_t* path) { return ::PathRemoveFileSpecW(Wide(path)); }

char16_t* PathCombine(char16_t* destination, const char16_t* directory, const char16_t* file) {
    return reinterpret_cast<char16_t*>(::PathCombineW(Wide(destination), Wide(directory), Wide(file)));
}

const char16_t* PathFindFileName(const char16_t* path) {
    return reinterpret_cast<const char16_t*>(::PathFindFileNameW(Wide(path)));
}

FileHandle CreateFile(const char16_t* path, uint32_t access, uint32_t shareMode,
                      uint32_t creationDisposition, uint32_t flagsAndAttributes) {
    return ::CreateFileW(Wide(path), access, shareMode, nullptr, creationDisposition,
                         flagsAndAttributes, nullptr);
}

bool ReadFile(FileHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    DWORD read = 0;
    const BOOL ok = ::ReadFile(handle, buffer, bytesToRead, &read, nullptr);
    *bytesRead = read;
    return ok;
}

uint32_t SetFilePointer(FileHandle handle, int32_t distance, uint32_t moveMethod) {
    return ::SetFilePointer(handle, distance, nullptr, moveMethod);
}

uint32_t GetFileSize(FileHandle handle) { return ::GetFileSize(handle, nullptr); }

bool CloseHandle(void* handle) { return ::CloseHandle(handle); }

void* VirtualAlloc(void* address, uint32_t size, uint32_t allocationType, uint32_t protect) {
    return ::VirtualAlloc(address, size, allocationType, protect);
}

bool VirtualFree(void* address, uint32_t size, uint32_t freeType) {
    return ::VirtualFree(address, size, freeType);
}

void* Malloc(uint32_t size) { return std::malloc(size); }

void Free(void* block) { std::free(block); }

uint32_t GetFileVersionInfoSize(const char16_t* path) {
    return ::GetFileVersionInfoSizeW(Wide(path), nullptr);
}

bool GetFileVersionInfo(const char16_t* path, uint32_t size, void* block) {
    return ::GetFileVersionInfoW(Wide(path), 0, size, block);
}

bool VerQueryValue(const void* block, const char16_t* subBlock, void** value, uint32_t* length) {
    UINT valueLength = 0;
    const BOOL ok = ::VerQueryValueW(block, Wide(subBlock), value, &valueLength);
    *length = valueLength;
    return ok;
}

int32_t SHGetValue(RegistryKey key, const char16_t* subKey, const char16_t* value,
                   uint32_t* type, void* data, uint32_t* dataSize) {
    DWORD valueType = *type;
    DWORD size = *dataSize;
    // MinGW declares the result DWORD, the Windows SDK LSTATUS; its error codes fit either.
    const auto status = static_cast<LSTATUS>(::SHGetValueW(static_cast<HKEY>(key), Wide(subKey), Wide(value),
                                                           &valueType, data, &size));
    *type = valueType;
    *dataSize = size;
    return status;
}

ProcessHandle GetCurrentProcess() { return ::GetCurrentProcess(); }

bool OpenProcessToken(ProcessHandle process, uint32_t desiredAccess, TokenHandle* token) {
    HANDLE handle = nullptr;
    const BOOL ok = ::OpenProcessToken(process, desiredAccess, &handle);
    *token = handle;
    return ok;
}

bool LookupPrivilegeValue(const char16_t* systemName, const char16_t* name, Luid* luid) {
    LUID value = {};
    const BOOL ok = ::LookupPrivilegeValueW(Wide(systemName), Wide(name), &value);
    luid->lowPart = value.LowPart;
    luid->highPart = value.HighPart;
    return ok;
}

bool AdjustTokenPrivileges(TokenHandle token, bool disableAll, const TokenPrivileges* newState) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = newState->privilegeCount;
    privileges.Privileges[0].Luid.LowPart = newState->luid.lowPart;
    privileges.Privileges[0].Luid.HighPart = newState->luid.highPart;
    privileges.Privileges[0].Attributes = newState->attributes;
    return ::AdjustTokenPrivileges(token, disableAll, &privileges, 0, nullptr, nullptr);
}

uint32_t GetLastError() { return ::GetLastError(); }

bool ExitWindowsEx(uint32_t flags, uint32_t reason) { return ::ExitWindowsEx(flags, reason); }

int MessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption, uint32_t style) {
    return ::MessageBoxW(static_cast<HWND>(owner), Wide(text), Wide(caption), style);
}

WindowHandle GetActiveWindow() { return ::GetActiveWindow(); }

void ShellExecute(WindowHandle owner, const char16_t* verb, const char16_t* file,
                  const char16_t* parameters, const char16_t* directory, int showCommand) {
    ::ShellExecuteW(static_cast<HWND>(owner), Wide(verb), Wide(file), Wide(parameters),
                    Wide(directory), showCommand);
}

void Exit(int status) { std::exit(status); }

}  // namespace platform
