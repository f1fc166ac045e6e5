// What the end-to-end tests do with Windows: fresh folders with the built programs in them,
// a host run under watch (its output, the companion's log, and every message box it shows,
// read back and answered), and the one registry value the library reads.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Built files and folders, named by the environment the build gives the test.
struct Artifacts {
    std::wstring library;      // kavrinzelvar_client.dll
    std::wstring dynamicHost;  // zvtesthost.exe
    std::wstring linkedHost;   // zvtesthost_linked.exe
    std::wstring companions;   // folder of the test companion variants
    std::wstring work;         // root of the per-test folders
    std::string screenshots;   // folder for PNG files, as a Unix path; empty for none
    std::wstring installerUrl;
    // Where the prefix's stand-in browser records what it is asked to open. Under Wine it
    // reaches the browser only from the driver's own (Unix) environment, not from a host's.
    std::wstring browserLog;
};
const Artifacts& TheArtifacts();

// One test companion variant, by its built file name without ".dll".
std::wstring CompanionFile(const char* variant);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// A folder for one test (or one row of one), emptied when made.
class TestFolder {
public:
    explicit TestFolder(const std::string& row = "");
    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
    // Makes a subfolder and returns its path.
    std::wstring Subfolder(const std::wstring& name) const;
    // Copies source to folder\name and returns the copy's path.
    static std::wstring Place(const std::wstring& source, const std::wstring& folder,
                              const std::wstring& name);
    // Numbers the host runs in this folder, from 1.
    int NextRun();

private:
    std::wstring path_;
    int runs_ = 0;
};

// Host, library and companion in one folder, the usual installation. Returns the folder.
std::wstring Install(const TestFolder& folder, const wchar_t* subfolder, const char* companionVariant);
// The same in path, emptied first (its parent must exist): an installation outside the tests'
// folders. No companion when companionVariant is null.
std::wstring InstallInto(const std::wstring& path, const char* companionVariant);

enum class Answer { Ok, Yes, No };

struct ShownBox {
    std::wstring caption;
    std::wstring text;
    bool hasOk = false;
    bool hasYes = false;
    bool hasNo = false;
    bool hasOwner = false;
    Answer answered = Answer::Ok;
};
// Its buttons in order, "OK" or "Yes No"; "" for none.
std::string Buttons(const ShownBox& box);
std::string Describe(const ShownBox& box);

struct HostRun {
    std::wstring executable;
    std::vector<std::wstring> arguments;
    std::string status;  // ZV_TEST_STATUS
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    // How each box is answered; by default OK where there is one, otherwise No.
    std::function<Answer(const ShownBox&)> answer;
    // Saves a PNG of the screen under this name while the first box is shown.
    std::string screenshot;
    DWORD timeoutMs = 30000;
};

struct HostResult {
    bool finished = false;  // false: killed after the timeout
    DWORD exitCode = 0;
    std::vector<std::string> output;  // the host's stdout, line by line
    std::vector<std::string> log;     // the ZV_TEST_LOG file, line by line
    std::vector<ShownBox> boxes;      // in the order they appeared
};

// Starts the host with its stdout in a file of folder, answers its message boxes while it
// runs, and waits for it to end (killing it after the timeout).
HostResult RunHost(TestFolder& folder, const HostRun& run);

// The companion's own lines of a log, without the host's notes.
std::vector<std::string> CompanionLines(const std::vector<std::string>& log);
std::vector<std::string> Lines(const std::string& text);
std::string ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);

// PendingFileRenameOperations under the Session Manager key. Written by the constructor,
// deleted by the destructor whatever the test's outcome.
class PendingRenames {
public:
    explicit PendingRenames(const std::vector<std::wstring>& strings);
    ~PendingRenames();
    PendingRenames(const PendingRenames&) = delete;
    PendingRenames& operator=(const PendingRenames&) = delete;
    // The strings now stored (trailing empty ones are not told from the list's end), or
    // nothing when the value is absent.
    static std::optional<std::vector<std::wstring>> Read();
    static void Delete();
};

}  // namespace e2e
