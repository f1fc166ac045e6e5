// The seam to the operating system: one wrapper for each system call the library makes.
// Each has the system call's name without the W and the same arguments in portable types.
// win32.cpp makes the real call; simulated.cpp answers from a world tests set up.
#pragma once

#include <cstdint>

namespace platform {

using ModuleHandle = void*;
using FileHandle = void*;
using WindowHandle = void*;
using TokenHandle = void*;
using ProcessHandle = void*;
using RegistryKey = void*;
using EntryPoint = void (*)();

// Values of the Windows constants the library passes or tests; win32.cpp checks each against
// the Windows headers.

// CreateFile, SetFilePointer, VirtualAlloc and VirtualFree.
// NOLINTNEXTLINE(performance-no-int-to-ptr): INVALID_HANDLE_VALUE is a number by definition
inline FileHandle const kInvalidFileHandle = reinterpret_cast<FileHandle>(~static_cast<uintptr_t>(0));
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kFileShareRead = 0x00000001u;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kPageReadWrite = 0x04;

// VerQueryValue and SHGetValue.
constexpr char16_t kVersionRootBlock[] = u"\\";  // the fixed file information
// NOLINTNEXTLINE(performance-no-int-to-ptr): HKEY_LOCAL_MACHINE is a number by definition
inline RegistryKey const kHkeyLocalMachine = reinterpret_cast<RegistryKey>(static_cast<uintptr_t>(0x80000002u));
constexpr uint32_t kRegMultiString = 7;

// OpenProcessToken, AdjustTokenPrivileges and ExitWindowsEx.
constexpr uint32_t kTokenQuery = 0x0008;
constexpr uint32_t kTokenAdjustPrivileges = 0x0020;
constexpr char16_t kSeShutdownName[] = u"SeShutdownPrivilege";
constexpr uint32_t kSePrivilegeEnabled = 0x00000002u;
constexpr uint32_t kEwxReboot = 0x02;
constexpr uint32_t kEwxForceIfHung = 0x10;
constexpr uint32_t kShtdnReasonMinorUpgrade = 0x00000003u;
constexpr uint32_t kShtdnReasonMajorOperatingSystem = 0x00020000u;
constexpr uint32_t kShtdnReasonFlagPlanned = 0x80000000u;

// MessageBox styles and answers, ShellExecute's show command.
constexpr uint32_t kMbOk = 0x00;
constexpr uint32_t kMbYesNo = 0x04;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
constexpr char16_t kShellVerbOpen[] = u"open";
constexpr int kSwShow = 5;

struct Luid {
    uint32_t lowPart;
    int32_t highPart;
};

// The layout of TOKEN_PRIVILEGES with one entry.
struct TokenPrivileges {
    uint32_t privilegeCount;
    Luid luid;
    uint32_t attributes;
};

// VS_FIXEDFILEINFO.
struct FixedFileInfo {
    uint32_t signature;
    uint32_t structVersion;
    uint32_t fileVersionMs;
    uint32_t fileVersionLs;
    uint32_t productVersionMs;
    uint32_t productVersionLs;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOs;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMs;
    uint32_t fileDateLs;
};

// Module loading.
uint32_t GetModuleFileName(ModuleHandle module, char16_t* buffer, uint32_t size);
ModuleHandle LoadLibrary(const char16_t* path);
EntryPoint GetProcAddress(ModuleHandle module, const char* name);
bool FreeLibrary(ModuleHandle module);

// Path helpers.
bool PathFileExists(const char16_t* path);
bool PathRemoveFileSpec(char16_t* path);
char16_t* PathCombine(char16_t* destination, const char16_t* directory, const char16_t* file);
const char16_t* PathFindFileName(const char16_t* path);

// File reading.
FileHandle CreateFile(const char16_t* path, uint32_t access, uint32_t shareMode,
                      uint32_t creationDisposition, uint32_t flagsAndAttributes);
bool ReadFile(FileHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead);
uint32_t SetFilePointer(FileHandle handle, int32_t distance, uint32_t moveMethod);
uint32_t GetFileSize(FileHandle handle);
bool CloseHandle(void* handle);
void* VirtualAlloc(void* address, uint32_t size, uint32_t allocationType, uint32_t protect);
bool VirtualFree(void* address, uint32_t size, uint32_t freeType);

// The C runtime's heap.
void* Malloc(uint32_t size);
void Free(void* block);

// Version resources.
uint32_t GetFileVersionInfoSize(const char16_t* path);
bool GetFileVersionInfo(const char16_t* path, uint32_t size, void* block);
bool VerQueryValue(const void* block, const char16_t* subBlock, void** value, uint32_t* length);

// The one registry read.
int32_t SHGetValue(RegistryKey key, const char16_t* subKey, const char16_t* value,
                   uint32_t* type, void* data, uint32_t* dataSize);

// Token privileges and restart.
ProcessHandle GetCurrentProcess();
bool OpenProcessToken(ProcessHandle process, uint32_t desiredAccess, TokenHandle* token);
bool LookupPrivilegeValue(const char16_t* systemName, const char16_t* name, Luid* luid);
bool AdjustTokenPrivileges(TokenHandle token, bool disableAll, const TokenPrivileges* newState);
uint32_t GetLastError();
bool ExitWindowsEx(uint32_t flags, uint32_t reason);

// User interface and shell.
int MessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption, uint32_t style);
WindowHandle GetActiveWindow();
void ShellExecute(WindowHandle owner, const char16_t* verb, const char16_t* file,
                  const char16_t* parameters, const char16_t* directory, int showCommand);

// The runtime's normal exit: exit handlers run, among them static destructors.
[[noreturn]] void Exit(int status);

}  // namespace platform
