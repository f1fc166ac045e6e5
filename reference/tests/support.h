// Running the reference programs and talking to the pipe from a test.
#pragma once

#include "platform/win32_owners.h"
#include "tests/shared/child_process.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reference_test {

// This test's own pipe name: ZELVAR_REFERENCE_PIPE (set per CTest test), the case's name
// and the process id, so no two runs share a pipe. Also set in this process's environment,
// where the companion and every program started from here read it.
std::wstring UsePipeFor(const char* testCase);
// UsePipeFor the running case's name.
std::wstring CaseName();

std::wstring PipePathOf(const std::wstring& name);
std::wstring BinDir();   // zvhost.exe, zvservice.exe
std::wstring TestDir();  // this program, with the library and the companion beside it
std::string Narrow(const std::wstring& text);

using platform::UniqueKernelHandle;
using ProgramResult = test_process::ChildResult;

// A program started with its output collected in a file of its own beside this one; killed
// if still running when destroyed, and the file removed.
class Program {
public:
    Program(const std::wstring& exe, const std::wstring& arguments);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool Started() const { return child_.Started(); }
    ProgramResult Wait(DWORD limitMs);

private:
    std::wstring outputFile_;
    test_process::ChildProcess child_;
};

ProgramResult RunProgram(const std::wstring& exe, const std::wstring& arguments,
                         DWORD limitMs = 60000);

// zvhost.exe with arguments.
ProgramResult RunHost(const std::wstring& arguments);

// The milliseconds from zvhost's start to its last answer, from its summary line; nothing
// when the line is missing.
std::optional<unsigned long> HostMilliseconds(const std::string& output);

// One row of zvhost's table.
struct HostRow {
    std::string exportName;
    unsigned code;
    int status;
};
std::vector<HostRow> ParseHostTable(const std::string& output);

// zvservice.exe on pipe name with extra options, logging to its own file. The constructor
// returns once the pipe is there; the destructor stops it (and kills it if it will not stop),
// and removes the log unless the case failed.
class Service {
public:
    Service(const std::wstring& name, const std::wstring& options = L"");
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool Ready() const { return ready_; }
    bool Running() const;
    // Sets its stop event and waits for it to end; its exit code, or ~0u if it did not end.
    DWORD Stop(DWORD limitMs = 10000);
    // Waits for it to end by itself.
    DWORD WaitForExit(DWORD limitMs);
    std::string Log() const;
    // Waits up to limitMs for text to appear in the log.
    bool WaitForLog(const std::string& text, DWORD limitMs) const;

private:
    std::wstring name_;
    std::wstring logPath_;
    std::wstring outputPath_;  // its stdout and stderr
    UniqueKernelHandle job_;
    std::optional<test_process::ChildProcess> process_;
    bool ready_ = false;
};

// Waits until a server listens on the pipe, up to limitMs.
bool WaitForPipe(const std::wstring& name, DWORD limitMs);

// A client of the pipe that writes raw messages, as a faulty companion might.
class RawClient {
public:
    // Connects (waiting up to limitMs for a busy pipe); Connected() says whether it did.
    explicit RawClient(const std::wstring& name, DWORD limitMs = 5000);
    bool Connected() const { return pipe_.IsHeld(); }
    bool Send(const std::vector<uint8_t>& message);
    // One whole message, or false on error or after limitMs.
    bool Receive(std::vector<uint8_t>* message, DWORD limitMs = 10000);
    // Sends message and decodes the reply (see DecodeReply); false when either fails.
    bool Exchange(const std::vector<uint8_t>& message, uint32_t* code, int32_t* status,
                  DWORD limitMs = 10000);
    // Starts writing message and closes the connection before the write can finish.
    void Abandon(const std::vector<uint8_t>& message);
    void Close() { pipe_.Reset(); }

private:
    UniqueKernelHandle pipe_;
};

// The reply frame's payload decoded: false unless message is one well-formed reply frame
// carrying 8 bytes.
bool DecodeReply(const std::vector<uint8_t>& message, uint32_t* code, int32_t* status);

std::vector<uint8_t> RequestFrame(uint32_t code);
std::vector<uint8_t> Frame(uint32_t magic, uint32_t version, uint32_t length,
                           const std::vector<uint8_t>& payload);

}  // namespace reference_test
