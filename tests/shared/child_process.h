// Running a program from a test under Wine: its stdout and stderr collected in a file, a
// wait with a limit, and no child left running once the test is done with it.
#pragma once

#include "platform/win32_owners.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace test_process {

struct ChildLaunch {
    std::wstring executable;
    std::wstring arguments;   // what follows the quoted executable on its command line
    std::wstring outputFile;  // made anew; the child's stdout and stderr
    std::wstring inputFile = L"NUL";  // the child's stdin
    // Set or replaced in a copy of our environment; when empty the child gets ours.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    std::wstring folder;   // its working folder; when empty, ours
    HANDLE job = nullptr;  // a job object it is put in before it runs any code
};

struct ChildResult {
    bool finished = false;  // false: killed at the limit
    DWORD exitCode = ~0u;
    std::string output;     // stdout and stderr together
};

class ChildProcess {
public:
    explicit ChildProcess(const ChildLaunch& launch);
    // A child still running is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return failure_.empty(); }
    // Why it did not start: the step, the path or command line, and the error.
    const std::wstring& Failure() const { return failure_; }
    DWORD Id() const { return id_; }

    // Wine starts a Unix program (/bin/sh) without a handle that follows it: such a child
    // has started but is never seen running or ending.
    bool Running() const;
    // True once it has ended, waiting up to limitMs for that.
    bool WaitForEnd(DWORD limitMs);
    // Ends it with exitCode, and waits (5 s at most) until it is gone.
    void Kill(DWORD exitCode);
    // ~0u unless it has ended.
    DWORD ExitCode() const;
    // What it has written so far.
    std::string Output() const;

    // Waits up to limitMs, kills it with killCode if it is still running then, and returns
    // how it ended and what it wrote.
    ChildResult Finish(DWORD limitMs, DWORD killCode);

private:
    platform::UniqueKernelHandle process_;
    DWORD id_ = 0;
    std::wstring outputFile_;
    std::wstring failure_;
};

// The whole file; false when it cannot be opened. Other processes may have it open.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);

}  // namespace test_process
