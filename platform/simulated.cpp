#include "platform/simulated.h"

#include <cstdlib>
#include <cstring>

namespace simulated {
namespace {

struct OpenFile {
    std::u16string path;
    uint32_t position = 0;
};

// The version block the simulated GetFileVersionInfo writes: the fixed record sits after
// a small header, as in a real block.
constexpr uint32_t kFixedInfoOffset = 40;

void Log(const std::string& name) { TheWorld().calls.push_back(name); }

void Log(const std::string& name, const char16_t* path) {
    TheWorld().calls.push_back(name + " " + Narrow(path != nullptr ? path : u""));
}

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

}  // namespace

World& TheWorld() {
    // Never destroyed: the library's static binding releases its module after main returns.
    static World* world = new World;
    return *world;
}

void ResetWorld() { TheWorld() = World{}; }

bool RunUntilExit(void (*body)(void*), void* context) {
    std::jmp_buf target;
    World& world = TheWorld();
    world.exitTarget = &target;
    if (setjmp(target) != 0) {
        world.exitTarget = nullptr;
        return true;
    }
    body(context);
    world.exitTarget = nullptr;
    return false;
}

int CountCalls(const std::string& prefix) {
    int count = 0;
    for (const std::string& call : TheWorld().calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) ++count;
    }
    return count;
}

std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t unit : text) narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return narrow;
}

platform::FixedFileInfo MakeFixedVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    platform::FixedFileInfo info = {};
    info.signature = 0xFEEF04BD;
    info.structVersion = 0x00010000;
    info.fileVersionMs = (static_cast<uint32_t>(a) << 16) | b;
    info.fileVersionLs = (static_cast<uint32_t>(c) << 16) | d;
    info.productVersionMs = info.fileVersionMs;
    info.productVersionLs = info.fileVersionLs;
    return info;
}

}  // namespace simulated

namespace platform {

using simulated::Log;
using simulated::TheWorld;
using simulated::World;

uint32_t GetModuleFileName(ModuleHandle module, char16_t* buffer, uint32_t size) {
    Log("GetModuleFileName " + std::to_string(size));
    if (module != nullptr || size == 0) return 0;
    // Like Windows XP and Wine: a path that does not fit is cut to size units, unterminated.
    const std::u16string& path = TheWorld().hostExecutablePath;
    const uint32_t length = static_cast<uint32_t>(path.size());
    const uint32_t copied = length < size ? length : size;
    std::memcpy(buffer, path.data(), copied * sizeof(char16_t));
    if (copied < size) buffer[copied] = 0;
    return copied;
}

ModuleHandle LoadLibrary(const char16_t* path) {
    Log("LoadLibrary", path);
    World& world = TheWorld();
    auto module = world.modules.find(path);
    if (module == world.modules.end() || world.files.count(path) == 0) return nullptr;
    ++module->second.loads;
    return &module->second;
}

EntryPoint GetProcAddress(ModuleHandle module, const char* name) {
    Log(std::string("GetProcAddress ") + name);
    const auto& entryPoints = static_cast<simulated::Module*>(module)->entryPoints;
    auto entry = entryPoints.find(name);
    return entry == entryPoints.end() ? nullptr : entry->second;
}

bool FreeLibrary(ModuleHandle module) {
    Log("FreeLibrary");
    ++static_cast<simulated::Module*>(module)->frees;
    return true;
}

bool PathFileExists(const char16_t* path) {
    Log("PathFileExists", path);
    return TheWorld().files.count(path) != 0;
}

bool PathRemoveFileSpec(char16_t* path) {
    Log("PathRemoveFileSpec");
    char16_t* lastSeparator = nullptr;
    for (char16_t* unit = path; *unit != 0; ++unit) {
        if (simulated::IsSeparator(*unit)) lastSeparator = unit;
    }
    if (lastSeparator == nullptr) {
        const bool changed = path[0] != 0;
        path[0] = 0;
        return changed;
    }
    *lastSeparator = 0;
    return true;
}

char16_t* PathCombine(char16_t* destination, const char16_t* directory, const char16_t* file) {
    Log("PathCombine");
    std::u16string combined = directory;
    if (!combined.empty() && !simulated::IsSeparator(combined.back())) combined += u'\\';
    combined += file;
    // The real helper refuses results that do not fit MAX_PATH; ours is only asked for short ones.
    if (combined.size() >= 260) {
        destination[0] = 0;
        return nullptr;
    }
    std::memcpy(destination, combined.c_str(), (combined.size() + 1) * sizeof(char16_t));
    return destination;
}

const char16_t* PathFindFileName(const char16_t* path) {
    Log("PathFindFileName");
    const char16_t* name = path;
    for (const char16_t* unit = path; *unit != 0; ++unit) {
        if (simulated::IsSeparator(*unit) && unit[1] != 0) name = unit + 1;
    }
    return name;
}

FileHandle CreateFile(const char16_t* path, uint32_t access, uint32_t shareMode,
                      uint32_t creationDisposition, uint32_t) {
    Log("CreateFile", path);
    World& world = TheWorld();
    world.createFileCalls.push_back({path, access, shareMode, creationDisposition});
    auto file = world.files.find(path);
    const bool allowed = access == kGenericRead && creationDisposition == kOpenExisting &&
                         (shareMode & kFileShareRead) != 0;
    if (file == world.files.end() || !allowed || file->second.openForWritingElsewhere) {
        return kInvalidFileHandle;
    }
    ++world.openFiles;
    return new simulated::OpenFile{path, 0};
}

bool ReadFile(FileHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    Log("ReadFile");
    auto* open = static_cast<simulated::OpenFile*>(handle);
    simulated::File& file = TheWorld().files.at(open->path);
    *bytesRead = 0;
    if (file.failReads || ++file.reads == file.failReadNumber) return false;
    const uint32_t size = static_cast<uint32_t>(file.bytes.size());
    const uint32_t available = open->position < size ? size - open->position : 0;
    const uint32_t count = bytesToRead < available ? bytesToRead : available;
    if (count != 0) std::memcpy(buffer, file.bytes.data() + open->position, count);
    open->position += count;
    *bytesRead = count;
    return true;
}

uint32_t SetFilePointer(FileHandle handle, int32_t distance, uint32_t moveMethod) {
    Log("SetFilePointer");
    auto* open = static_cast<simulated::OpenFile*>(handle);
    if (moveMethod != kFileBegin || distance < 0) return kInvalidSetFilePointer;
    open->position = static_cast<uint32_t>(distance);
    return open->position;
}

uint32_t GetFileSize(FileHandle handle) {
    Log("GetFileSize");
    auto* open = static_cast<simulated::OpenFile*>(handle);
    return static_cast<uint32_t>(TheWorld().files.at(open->path).bytes.size());
}

bool CloseHandle(void* handle) {
    Log("CloseHandle");
    // Only files are ever closed.
    --TheWorld().openFiles;
    delete static_cast<simulated::OpenFile*>(handle);
    return true;
}

void* VirtualAlloc(void* address, uint32_t size, uint32_t allocationType, uint32_t protect) {
    Log("VirtualAlloc");
    World& world = TheWorld();
    if (world.pageAllocationFails || address != nullptr || size == 0 ||
        (allocationType & kMemCommit) == 0 || protect != kPageReadWrite) {
        return nullptr;
    }
    ++world.openPages;
    return std::calloc(size, 1);
}

bool VirtualFree(void* address, uint32_t size, uint32_t freeType) {
    Log("VirtualFree");
    if (address == nullptr || size != 0 || freeType != kMemRelease) return false;
    --TheWorld().openPages;
    std::free(address);
    return true;
}

void* Malloc(uint32_t size) {
    Log("Malloc");
    World& world = TheWorld();
    if (world.heapFails) return nullptr;
    ++world.openHeapBlocks;
    // Not zero-filled, so a caller that forgets to clear it is seen.
    void* block = std::malloc(size);
    if (block != nullptr) std::memset(block, 0xA5, size);
    return block;
}

void Free(void* block) {
    Log("Free");
    if (block == nullptr) return;
    --TheWorld().openHeapBlocks;
    std::free(block);
}

uint32_t GetFileVersionInfoSize(const char16_t* path) {
    Log("GetFileVersionInfoSize", path);
    auto version = TheWorld().versions.find(path);
    return version == TheWorld().versions.end() ? 0 : version->second.reportedSize;
}

bool GetFileVersionInfo(const char16_t* path, uint32_t size, void* block) {
    Log("GetFileVersionInfo", path);
    auto version = TheWorld().versions.find(path);
    if (version == TheWorld().versions.end() || version->second.readFails) return false;
    if (size < simulated::kFixedInfoOffset + sizeof(FixedFileInfo)) return false;
    std::memset(block, 0, size);
    std::memcpy(static_cast<uint8_t*>(block) + simulated::kFixedInfoOffset,
                &version->second.fixed, sizeof(FixedFileInfo));
    // Remember which file this block came from, for the query.
    const simulated::VersionInfo* source = &version->second;
    std::memcpy(block, &source, sizeof source);
    return true;
}

bool VerQueryValue(const void* block, const char16_t* subBlock, void** value, uint32_t* length) {
    Log("VerQueryValue");
    const simulated::VersionInfo* version = nullptr;
    std::memcpy(&version, block, sizeof(void*));
    if (std::u16string(subBlock) != u"\\" || version == nullptr || version->queryFails) {
        return false;
    }
    *value = const_cast<uint8_t*>(static_cast<const uint8_t*>(block) + simulated::kFixedInfoOffset);
    *length = sizeof(FixedFileInfo);
    return true;
}

int32_t SHGetValue(RegistryKey key, const char16_t* subKey, const char16_t* value,
                   uint32_t* type, void* data, uint32_t* dataSize) {
    Log("SHGetValue " + simulated::Narrow(subKey) + " " + simulated::Narrow(value));
    World& world = TheWorld();
    const bool known = key == kHkeyLocalMachine &&
                       std::u16string(subKey) == u"SYSTEM\\CurrentControlSet\\Control\\Session Manager" &&
                       std::u16string(value) == u"PendingFileRenameOperations";
    if (!world.registryValuePresent || !known) return 2;  // ERROR_FILE_NOT_FOUND
    const uint32_t size = static_cast<uint32_t>(world.registryValue.size());
    if (size > *dataSize) {
        *dataSize = size;
        return 234;  // ERROR_MORE_DATA
    }
    if (size != 0) std::memcpy(data, world.registryValue.data(), size);  // an empty value has no bytes
    *type = kRegMultiString;
    *dataSize = world.registryReportedSize != 0 ? world.registryReportedSize : size;
    return 0;
}

ProcessHandle GetCurrentProcess() { return reinterpret_cast<ProcessHandle>(-1); }

bool OpenProcessToken(ProcessHandle process, uint32_t desiredAccess, TokenHandle* token) {
    Log("OpenProcessToken " + std::to_string(desiredAccess));
    if (TheWorld().openProcessTokenFails || process != GetCurrentProcess()) return false;
    *token = reinterpret_cast<TokenHandle>(0x70CE);
    return true;
}

bool LookupPrivilegeValue(const char16_t* systemName, const char16_t* name, Luid* luid) {
    Log("LookupPrivilegeValue", name);
    if (systemName != nullptr) return false;
    TheWorld().privilegesLookedUp.push_back(name);
    *luid = Luid{19, 0};
    return true;
}

bool AdjustTokenPrivileges(TokenHandle, bool disableAll, const TokenPrivileges* newState) {
    Log("AdjustTokenPrivileges");
    if (disableAll) return false;
    TheWorld().privilegesAdjusted.push_back(*newState);
    return true;
}

uint32_t GetLastError() {
    Log("GetLastError");
    return TheWorld().lastErrorAfterAdjust;
}

bool ExitWindowsEx(uint32_t flags, uint32_t reason) {
    Log("ExitWindowsEx");
    TheWorld().restarts.push_back({flags, reason});
    return TheWorld().exitWindowsSucceeds;
}

int MessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption, uint32_t style) {
    Log("MessageBox");
    World& world = TheWorld();
    world.messageBoxes.push_back({owner, text, caption, style});
    if (world.messageBoxAnswers.empty()) return kIdNo;
    const int answer = world.messageBoxAnswers.front();
    world.messageBoxAnswers.pop_front();
    return answer;
}

WindowHandle GetActiveWindow() {
    Log("GetActiveWindow");
    return TheWorld().activeWindow;
}

void ShellExecute(WindowHandle owner, const char16_t* verb, const char16_t* file,
                  const char16_t* parameters, const char16_t* directory, int showCommand) {
    Log("ShellExecute", file);
    TheWorld().shellCalls.push_back({owner, verb != nullptr ? verb : u"", file,
                                     parameters != nullptr, directory != nullptr, showCommand});
}

void Exit(int status) {
    Log("Exit " + std::to_string(status));
    World& world = TheWorld();
    world.exitStatus = status;
    if (world.exitTarget == nullptr) std::abort();  // a test that did not expect the exit
    std::longjmp(*world.exitTarget, 1);
}

}  // namespace platform
