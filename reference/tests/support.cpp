#include "reference/tests/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "reference/protocol/commands.h"
#include "reference/protocol/frame.h"

namespace reference_test {

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? char(c) : '?';
    return out;
}

namespace {

// The name CTest gave, read before any case changes the variable.
std::wstring BasePipeName() {
    static const std::wstring base = [] {
        wchar_t name[64] = {};
        const DWORD length = GetEnvironmentVariableW(reference::kPipeVariable, name, 64);
        if (length == 0 || length > 40 || !reference::IsValidPipeName(name)) {
            return std::wstring(L"zelvar-test");
        }
        return std::wstring(name);
    }();
    return base;
}

}  // namespace

std::wstring UsePipeFor(const char* testCase) {
    std::wstring name = BasePipeName() + L"-";
    for (const char* c = testCase; *c != '\0'; ++c) name += wchar_t(*c);
    name += L"-" + std::to_wstring(GetCurrentProcessId());
    SetEnvironmentVariableW(reference::kPipeVariable, name.c_str());
    return name;
}

std::wstring CaseName() {
    return UsePipeFor(testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::wstring PipePathOf(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }

std::wstring TestDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH - 1);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

std::wstring BinDir() { return TestDir() + L"..\\bin\\"; }

namespace {

constexpr DWORD kKilled = 1;

test_process::ChildLaunch Launch(const std::wstring& exe, const std::wstring& arguments,
                                 const std::wstring& outputFile) {
    test_process::ChildLaunch launch;
    launch.executable = exe;
    launch.arguments = arguments;
    launch.outputFile = outputFile;
    return launch;
}

// Unique among the programs of every test running from this folder.
std::wstring NextOutputFile() {
    static std::atomic<unsigned> programs{0};
    return TestDir() + L"output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++programs) + L".txt";
}

// Prints a file a failed case leaves behind, or removes it.
void KeepOnlyForAFailure(const std::wstring& path, const std::string& text) {
    if (testing::Test::HasFailure()) {
        std::printf("--- %s\n%s---\n", Narrow(path).c_str(), text.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

}  // namespace

Program::Program(const std::wstring& exe, const std::wstring& arguments)
    : outputFile_(NextOutputFile()), child_(Launch(exe, arguments, outputFile_)) {}

Program::~Program() {
    child_.Kill(kKilled);  // its output file is open until it has gone
    DeleteFileW(outputFile_.c_str());
}

ProgramResult Program::Wait(DWORD limitMs) {
    if (!child_.Started()) {
        ProgramResult result;
        result.output = "(could not start: " + Narrow(child_.Failure()) + ")";
        return result;
    }
    return child_.Finish(limitMs, kKilled);
}

ProgramResult RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD limitMs) {
    Program program(exe, arguments);
    return program.Wait(limitMs);
}

ProgramResult RunHost(const std::wstring& arguments) {
    return RunProgram(BinDir() + L"zvhost.exe", arguments);
}

std::vector<HostRow> ParseHostTable(const std::string& output) {
    std::vector<HostRow> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        int index = 0;
        char name[64] = {};
        unsigned code = 0;
        int status = 0;
        if (std::sscanf(line.c_str(), "%d %63s 0x%x %d", &index, name, &code, &status) == 4) {
            rows.push_back(HostRow{name, code, status});
        }
    }
    return rows;
}

std::optional<unsigned long> HostMilliseconds(const std::string& output) {
    static const std::regex summary(R"(\d+ command\(s\), \d+ answered, (\d+) ms from the start)");
    std::smatch found;
    if (!std::regex_search(output, found, summary)) return std::nullopt;
    return std::stoul(found[1].str());
}

bool WaitForPipe(const std::wstring& name, DWORD limitMs) {
    const std::wstring path = PipePathOf(name);
    const DWORD start = GetTickCount();
    do {
        if (WaitNamedPipeW(path.c_str(), 50)) return true;
        Sleep(50);
    } while (GetTickCount() - start < limitMs);
    return false;
}

Service::Service(const std::wstring& name, const std::wstring& options)
    : name_(name), logPath_(TestDir() + name + L".log"), outputPath_(TestDir() + name + L".out") {
    DeleteFileW(logPath_.c_str());
    // If this test dies, closing the job ends the service with it.
    job_.Reset(CreateJobObjectW(nullptr, nullptr));
    if (job_.IsHeld()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
    }
    test_process::ChildLaunch launch = Launch(
        BinDir() + L"zvservice.exe", L"--pipe " + name + L" --log \"" + logPath_ + L"\" " + options,
        outputPath_);
    launch.job = job_.Get();
    process_.emplace(launch);
    if (!process_->Started()) {
        ADD_FAILURE() << Narrow(process_->Failure());
        return;
    }
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000 && Running()) {
        if (WaitNamedPipeW(PipePathOf(name_).c_str(), 50)) {
            ready_ = true;
            break;
        }
        Sleep(20);
    }
}

Service::~Service() {
    if (Running() && Stop() == ~0u) process_->Kill(kKilled);
    // The log and the output are kept, and shown, only for a case that failed.
    KeepOnlyForAFailure(logPath_, Log());
    KeepOnlyForAFailure(outputPath_, process_->Output());
}

bool Service::Running() const { return process_->Running(); }

DWORD Service::Stop(DWORD limitMs) {
    wchar_t eventName[reference::kPathCapacity];
    if (reference::StopEventName(name_.c_str(), eventName)) {
        const UniqueKernelHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName));
        if (event.IsHeld()) SetEvent(event.Get());
    }
    return WaitForExit(limitMs);
}

DWORD Service::WaitForExit(DWORD limitMs) {
    return process_->WaitForEnd(limitMs) ? process_->ExitCode() : ~0u;
}

std::string Service::Log() const {
    std::string text;
    test_process::ReadWholeFile(logPath_, &text);
    return text;
}

bool Service::WaitForLog(const std::string& text, DWORD limitMs) const {
    const DWORD start = GetTickCount();
    for (;;) {
        if (Log().find(text) != std::string::npos) return true;
        if (GetTickCount() - start >= limitMs) return false;
        Sleep(50);
    }
}

RawClient::RawClient(const std::wstring& name, DWORD limitMs) {
    const std::wstring path = PipePathOf(name);
    const DWORD start = GetTickCount();
    for (;;) {
        pipe_.Reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe_.IsHeld()) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (!SetNamedPipeHandleState(pipe_.Get(), &mode, nullptr, nullptr)) pipe_.Reset();
            return;
        }
        if (GetLastError() != ERROR_PIPE_BUSY || GetTickCount() - start >= limitMs) return;
        WaitNamedPipeW(path.c_str(), 100);
    }
}

namespace {

bool Transfer(HANDLE pipe, bool write, void* buffer, DWORD size, DWORD* done, DWORD limitMs,
              DWORD* error) {
    const UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    *done = 0;
    *error = 0;
    const BOOL started = write ? WriteFile(pipe, buffer, size, nullptr, &overlapped)
                               : ReadFile(pipe, buffer, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        *error = GetLastError();
        return false;
    }
    if (WaitForSingleObject(event.Get(), limitMs) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &overlapped, done, TRUE);
        *error = WAIT_TIMEOUT;
        return false;
    }
    if (GetOverlappedResult(pipe, &overlapped, done, FALSE)) return true;
    *error = GetLastError();
    return false;
}

}  // namespace

bool RawClient::Send(const std::vector<uint8_t>& message) {
    if (!pipe_.IsHeld()) return false;
    DWORD done = 0;
    DWORD error = 0;
    std::vector<uint8_t> copy = message;
    return Transfer(pipe_.Get(), true, copy.empty() ? nullptr : copy.data(), DWORD(copy.size()),
                    &done, 10000, &error) &&
           done == copy.size();
}

void RawClient::Abandon(const std::vector<uint8_t>& message) {
    if (!pipe_.IsHeld()) return;
    std::vector<uint8_t> copy = message;
    DWORD done = 0;
    DWORD error = 0;
    Transfer(pipe_.Get(), true, copy.data(), DWORD(copy.size()), &done, 20, &error);
    pipe_.Reset();
}

bool RawClient::Receive(std::vector<uint8_t>* message, DWORD limitMs) {
    message->assign(reference::kMaxFrame, 0);
    DWORD done = 0;
    DWORD error = 0;
    if (!pipe_.IsHeld() ||
        !Transfer(pipe_.Get(), false, message->data(), DWORD(message->size()), &done, limitMs,
                  &error)) {
        message->clear();
        return false;
    }
    message->resize(done);
    return true;
}

bool RawClient::Exchange(const std::vector<uint8_t>& message, uint32_t* code, int32_t* status,
                         DWORD limitMs) {
    std::vector<uint8_t> reply;
    return Send(message) && Receive(&reply, limitMs) && DecodeReply(reply, code, status);
}

bool DecodeReply(const std::vector<uint8_t>& message, uint32_t* code, int32_t* status) {
    const reference::DecodedFrame frame =
        reference::DecodeFrame(reference::kReplyMagic, message.data(), uint32_t(message.size()));
    if (frame.fault != reference::FrameFault::kNone || frame.length != 8) return false;
    *code = reference::ReadLe32(frame.payload);
    *status = int32_t(reference::ReadLe32(frame.payload + 4));
    return true;
}

std::vector<uint8_t> Frame(uint32_t magic, uint32_t version, uint32_t length,
                           const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes(reference::kHeaderSize);
    reference::WriteLe32(bytes.data(), magic);
    reference::WriteLe32(bytes.data() + 4, version);
    reference::WriteLe32(bytes.data() + 8, length);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> RequestFrame(uint32_t code) {
    std::vector<uint8_t> payload(8);
    reference::WriteLe32(payload.data(), 8);
    reference::WriteLe32(payload.data() + 4, code);
    return Frame(reference::kRequestMagic, reference::kFrameVersion, 8, payload);
}

}  // namespace reference_test
