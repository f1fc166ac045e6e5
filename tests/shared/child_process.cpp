#include "tests/shared/child_process.h"

#include <cwchar>

namespace test_process {
namespace {

using platform::UniqueKernelHandle;

constexpr DWORD kKillWaitMs = 5000;
constexpr DWORD kKilledWithTheTest = 1;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring ErrorText(DWORD error) { return L": error " + std::to_wstring(error); }

UniqueKernelHandle InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return UniqueKernelHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Our environment block with the given names set or replaced (names compared as Windows does,
// ignoring case).
std::wstring EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& overrides) {
    std::wstring block;
    const platform::UniqueEnvironmentStrings strings(GetEnvironmentStringsW());
    for (const wchar_t* entry = strings.Get(); entry != nullptr && *entry != 0; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            const std::wstring prefix = name + L"=";
            replaced = replaced || _wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0;
        }
        if (!replaced) block.append(entry).push_back(0);
    }
    for (const auto& [name, value] : overrides) block.append(name + L"=" + value).push_back(0);
    block.push_back(0);
    return block;
}

}  // namespace

ChildProcess::ChildProcess(const ChildLaunch& launch) : outputFile_(launch.outputFile) {
    // Each file is owned from the moment it is made, so a failure at any later step closes
    // the ones before it; the child keeps its own inherited copies.
    const UniqueKernelHandle output = InheritableFile(launch.outputFile, GENERIC_WRITE, CREATE_ALWAYS);
    if (!output.IsHeld()) {
        failure_ = L"cannot make " + launch.outputFile + ErrorText(GetLastError());
        return;
    }
    const UniqueKernelHandle input = InheritableFile(launch.inputFile, GENERIC_READ, OPEN_EXISTING);
    if (!input.IsHeld()) {
        failure_ = L"cannot open " + launch.inputFile + ErrorText(GetLastError());
        return;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();

    std::wstring commandLine = Quoted(launch.executable);
    if (!launch.arguments.empty()) commandLine += L" " + launch.arguments;
    std::wstring environment;
    DWORD flags = launch.job != nullptr ? CREATE_SUSPENDED : 0;
    if (!launch.environment.empty()) {
        environment = EnvironmentBlock(launch.environment);
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(launch.executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        environment.empty() ? nullptr : environment.data(),
                        launch.folder.empty() ? nullptr : launch.folder.c_str(), &startup, &started)) {
        failure_ = L"cannot start " + commandLine + ErrorText(GetLastError());
        return;
    }
    const UniqueKernelHandle thread(started.hThread);
    process_.Reset(started.hProcess);
    id_ = started.dwProcessId;
    if (launch.job != nullptr) {
        AssignProcessToJobObject(launch.job, process_.Get());
        ResumeThread(thread.Get());
    }
}

ChildProcess::~ChildProcess() { Kill(kKilledWithTheTest); }

bool ChildProcess::Running() const {
    return process_.IsHeld() && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

bool ChildProcess::WaitForEnd(DWORD limitMs) {
    return process_.IsHeld() && WaitForSingleObject(process_.Get(), limitMs) == WAIT_OBJECT_0;
}

void ChildProcess::Kill(DWORD exitCode) {
    if (!Running()) return;
    TerminateProcess(process_.Get(), exitCode);
    WaitForSingleObject(process_.Get(), kKillWaitMs);
}

DWORD ChildProcess::ExitCode() const {
    DWORD code = ~0u;
    if (!process_.IsHeld() || !GetExitCodeProcess(process_.Get(), &code) || code == STILL_ACTIVE) return ~0u;
    return code;
}

std::string ChildProcess::Output() const {
    std::string bytes;
    if (Started()) ReadWholeFile(outputFile_, &bytes);
    return bytes;
}

ChildResult ChildProcess::Finish(DWORD limitMs, DWORD killCode) {
    ChildResult result;
    result.finished = WaitForEnd(limitMs);
    if (!result.finished) Kill(killCode);
    result.exitCode = ExitCode();
    result.output = Output();
    return result;
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
    const UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsHeld()) return false;
    bytes->clear();
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file.Get(), chunk, sizeof chunk, &read, nullptr) && read > 0) bytes->append(chunk, read);
    return true;
}

}  // namespace test_process
