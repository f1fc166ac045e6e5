#include "platform/simulated.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace simulated {
namespace {

// The version block the simulated GetFileVersionInfo writes: the fixed record sits after
// a small header, as in a real block.
constexpr uint32_t kFixedInfoOffset = 40;

void Log(const std::string& name) { TheWorld().calls.push_back(name); }

void Log(const std::string& name, const char16_t* path) {
    TheWorld().calls.push_back(name + " " + Narrow(path != nullptr ? path : u""));
}

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// File and token handles: never handed out twice in a run, so a stale one is never taken for
// a newer one.
void* NewHandle() {
    static uintptr_t last = 0x10000000;
    last += 0x10;
    return reinterpret_cast<void*>(last);  // NOLINT(performance-no-int-to-ptr): a handle is only a number
}

std::string Hex(const void* value) {
    std::string digits;
    for (uintptr_t rest = reinterpret_cast<uintptr_t>(value); rest != 0 || digits.empty(); rest >>= 4) {
        digits.insert(digits.begin(), "0123456789abcdef"[rest & 15]);
    }
    return "0x" + digits;
}

// The module whose handle is handle, and its path; null when there is none.
std::pair<const std::u16string, Module>* FindModule(const void* handle) {
    for (auto& module : TheWorld().modules) {
        if (&module.second == handle) return &module;
    }
    return nullptr;
}

// What value stands for in the world, for a violation's message.
std::string Describe(const void* value) {
    const World& world = TheWorld();
    auto file = world.openFiles.find(value);
    if (file != world.openFiles.end()) return "the file handle of " + Narrow(file->second.path);
    if (world.openTokens.count(value) != 0) return "a token handle";
    auto pages = world.openPages.find(value);
    if (pages != world.openPages.end()) return "a page block of " + std::to_string(pages->second) + " bytes";
    if (world.openHeapBlocks.count(value) != 0) return "a heap block";
    if (const auto* module = FindModule(value)) {
        const bool loaded = module->second.loads != module->second.frees;
        return "the module " + Narrow(module->first) + (loaded ? "" : ", not loaded");
    }
    auto released = world.released.find(value);
    if (released != world.released.end()) return released->second + ", released already";
    return "the unknown value " + Hex(value);
}

void Violation(const std::string& call, const void* value) {
    TheWorld().violations.push_back(call + " on " + Describe(value));
}

// Notes what value is while it is still open, to name a second release of it.
void Retire(const void* value) { TheWorld().released[value] = Describe(value); }

// The open file behind handle, or null after recording the call as a violation.
OpenFile* UseFile(const char* call, platform::FileHandle handle) {
    auto file = TheWorld().openFiles.find(handle);
    if (file != TheWorld().openFiles.end()) return &file->second;
    Violation(call, handle);
    return nullptr;
}

std::vector<std::string> Problems(const World& world) {
    std::vector<std::string> problems;
    for (const auto& file : world.openFiles) problems.push_back("the file " + Narrow(file.second.path) + " is left open");
    for (size_t i = 0; i < world.openTokens.size(); ++i) problems.push_back("a token handle is left open");
    for (const auto& pages : world.openPages) {
        problems.push_back("a page block of " + std::to_string(pages.second) + " bytes is left allocated");
    }
    for (size_t i = 0; i < world.openHeapBlocks.size(); ++i) problems.push_back("a heap block is left allocated");
    for (const auto& module : world.modules) {
        const int loaded = module.second.loads - module.second.frees;
        if (loaded == 1) problems.push_back("the module " + Narrow(module.first) + " is left loaded");
        if (loaded > 1) problems.push_back("the module " + Narrow(module.first) + " is left loaded " + std::to_string(loaded) + " times over");
    }
    problems.insert(problems.end(), world.violations.begin(), world.violations.end());
    return problems;
}

// What worlds reset since the last FinishWorld left behind.
std::vector<std::string>& Carried() {
    static std::vector<std::string>* carried = new std::vector<std::string>;
    return *carried;
}

}  // namespace

World& TheWorld() {
    // Never destroyed: the library's static binding releases its module after main returns.
    static World* world = new World;
    return *world;
}

void ResetWorld() {
    World& world = TheWorld();
    const std::vector<std::string> problems = Problems(world);
    Carried().insert(Carried().end(), problems.begin(), problems.end());
    for (const auto& pages : world.openPages) std::free(const_cast<void*>(pages.first));
    for (const void* block : world.openHeapBlocks) std::free(const_cast<void*>(block));
    world = World{};
}

std::vector<std::string> FinishWorld() {
    ResetWorld();
    std::vector<std::string> problems;
    problems.swap(Carried());
    return problems;
}

bool RunUntilExit(void (*body)(void*), void* context) {
    std::jmp_buf target;
    World& world = TheWorld();
    world.exitTarget = &target;
    // NOLINTNEXTLINE(cert-err52-cpp): Exit must leave library code built without exceptions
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
using simulated::OpenFile;
using simulated::TheWorld;
using simulated::UseFile;
using simulated::Violation;
using simulated::World;

// cppcheck-suppress constParameter ; platform.h fixes the signature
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
    const auto* loaded = simulated::FindModule(module);
    if (loaded == nullptr || loaded->second.loads == loaded->second.frees) {
        Violation("GetProcAddress", module);
        return nullptr;
    }
    const auto& entryPoints = loaded->second.entryPoints;
    auto entry = entryPoints.find(name);
    return entry == entryPoints.end() ? nullptr : entry->second;
}

bool FreeLibrary(ModuleHandle module) {
    Log("FreeLibrary");
    auto* loaded = simulated::FindModule(module);
    if (loaded == nullptr || loaded->second.loads == loaded->second.frees) {
        Violation("FreeLibrary", module);
        return false;
    }
    ++loaded->second.frees;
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
    void* handle = simulated::NewHandle();
    world.openFiles[handle] = OpenFile{path, 0};
    return handle;
}

bool ReadFile(FileHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    Log("ReadFile");
    *bytesRead = 0;
    OpenFile* open = UseFile("ReadFile", handle);
    if (open == nullptr) return false;
    auto found = TheWorld().files.find(open->path);
    if (found == TheWorld().files.end()) return false;  // taken away while open
    simulated::File& file = found->second;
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
    OpenFile* open = UseFile("SetFilePointer", handle);
    if (open == nullptr || moveMethod != kFileBegin || distance < 0) return kInvalidSetFilePointer;
    open->position = static_cast<uint32_t>(distance);
    return open->position;
}

uint32_t GetFileSize(FileHandle handle) {
    Log("GetFileSize");
    constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu;
    OpenFile* open = UseFile("GetFileSize", handle);
    if (open == nullptr) return kInvalidFileSize;
    auto file = TheWorld().files.find(open->path);
    return file == TheWorld().files.end() ? kInvalidFileSize : static_cast<uint32_t>(file->second.bytes.size());
}

bool CloseHandle(void* handle) {
    Log("CloseHandle");
    World& world = TheWorld();
    auto file = world.openFiles.find(handle);
    if (file != world.openFiles.end()) {
        simulated::Retire(handle);
        world.openFiles.erase(file);
        return true;
    }
    if (world.openTokens.count(handle) != 0) {
        simulated::Retire(handle);
        world.openTokens.erase(handle);
        return true;
    }
    Violation("CloseHandle", handle);
    return false;
}

// cppcheck-suppress constParameter ; platform.h fixes the signature
void* VirtualAlloc(void* address, uint32_t size, uint32_t allocationType, uint32_t protect) {
    Log("VirtualAlloc");
    World& world = TheWorld();
    if (world.pageAllocationFails || address != nullptr || size == 0 ||
        (allocationType & kMemCommit) == 0 || protect != kPageReadWrite) {
        return nullptr;
    }
    void* pages = std::calloc(size, 1);
    if (pages == nullptr) return nullptr;
    world.openPages[pages] = size;
    world.released.erase(pages);
    return pages;
}

bool VirtualFree(void* address, uint32_t size, uint32_t freeType) {
    Log("VirtualFree");
    World& world = TheWorld();
    if (size != 0 || freeType != kMemRelease) {
        world.violations.push_back("VirtualFree with size " + std::to_string(size) + " and type " +
                                   std::to_string(freeType) + " on " + simulated::Describe(address));
        return false;
    }
    auto pages = world.openPages.find(address);
    if (pages == world.openPages.end()) {
        Violation("VirtualFree", address);
        return false;
    }
    simulated::Retire(address);
    world.openPages.erase(pages);
    std::free(address);
    return true;
}

void* Malloc(uint32_t size) {
    Log("Malloc");
    World& world = TheWorld();
    if (world.heapFails) return nullptr;
    // Not zero-filled, so a caller that forgets to clear it is seen.
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    std::memset(block, 0xA5, size);
    world.openHeapBlocks.insert(block);
    world.released.erase(block);
    return block;
}

void Free(void* block) {
    Log("Free");
    if (block == nullptr) return;
    World& world = TheWorld();
    if (world.openHeapBlocks.count(block) == 0) {
        Violation("Free", block);
        return;
    }
    simulated::Retire(block);
    world.openHeapBlocks.erase(block);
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
    std::memcpy(block, &source, sizeof source);  // NOLINT(bugprone-sizeof-expression): the pointer itself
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

// cppcheck-suppress constParameter ; platform.h fixes the signature
int32_t SHGetValue(RegistryKey key, const char16_t* subKey, const char16_t* value,
                   uint32_t* type, void* data, uint32_t* dataSize) {
    Log("SHGetValue " + simulated::Narrow(subKey) + " " + simulated::Narrow(value));
    World& world = TheWorld();
    world.registryReads.push_back({*type, *dataSize});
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

// NOLINTNEXTLINE(performance-no-int-to-ptr): the pseudo-handle Windows returns is -1
ProcessHandle GetCurrentProcess() { return reinterpret_cast<ProcessHandle>(-1); }

// cppcheck-suppress constParameter ; platform.h fixes the signature
bool OpenProcessToken(ProcessHandle process, uint32_t desiredAccess, TokenHandle* token) {
    Log("OpenProcessToken " + std::to_string(desiredAccess));
    if (TheWorld().openProcessTokenFails || process != GetCurrentProcess()) return false;
    *token = simulated::NewHandle();
    TheWorld().openTokens.insert(*token);
    return true;
}

bool LookupPrivilegeValue(const char16_t* systemName, const char16_t* name, Luid* luid) {
    Log("LookupPrivilegeValue", name);
    if (systemName != nullptr) return false;
    TheWorld().privilegesLookedUp.push_back(name);
    *luid = Luid{19, 0};
    return true;
}

bool AdjustTokenPrivileges(TokenHandle token, bool disableAll, const TokenPrivileges* newState) {
    Log("AdjustTokenPrivileges");
    if (TheWorld().openTokens.count(token) == 0) {
        Violation("AdjustTokenPrivileges", token);
        return false;
    }
    if (disableAll) return false;
    TheWorld().privilegesAdjusted.push_back(*newState);
    return !TheWorld().adjustTokenPrivilegesFails;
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
    std::longjmp(*world.exitTarget, 1);  // NOLINT(cert-err52-cpp): see RunUntilExit
}

}  // namespace platform
