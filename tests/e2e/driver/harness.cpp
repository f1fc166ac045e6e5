#include "tests/e2e/driver/harness.h"

#include "tests/e2e/driver/expectations.h"
#include "tests/shared/child_process.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace e2e {
namespace {

constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";
constexpr int kMessageTextId = 0xFFFF;
constexpr DWORD kPollMs = 25;
constexpr DWORD kKilledAtTheLimit = 0xDEAD;

std::wstring Environment(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    if (length == 0 || length >= 4096) {
        throw std::runtime_error("the environment variable " + Utf8(name) +
                                 " is not set; run the tests through ctest");
    }
    return value;
}

// Wine maps drive Z: to the Unix root.
std::wstring FromUnixPath(const std::wstring& path) {
    std::wstring windows = L"Z:" + path;
    for (wchar_t& unit : windows) {
        if (unit == L'/') unit = L'\\';
    }
    return windows;
}

std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found = {};
    const platform::UniqueFindHandle search(FindFirstFileW((path + L"\\*").c_str(), &found));
    if (search.IsHeld()) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search.Get(), &found));
    }
    RemoveDirectoryW(path.c_str());
}

void MakeFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot make the folder " + Utf8(path));
    }
}

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

struct BoxSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window) && ClassName(window) == L"#32770") {
        search->found.push_back(window);
    }
    return TRUE;
}

std::vector<HWND> VisibleBoxesOf(DWORD processId) {
    BoxSearch search = {processId, {}};
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

ShownBox ReadBox(HWND box) {
    ShownBox shown;
    wchar_t caption[1024] = {};
    GetWindowTextW(box, caption, 1024);
    shown.caption = caption;
    std::vector<wchar_t> text(8192, 0);
    GetDlgItemTextW(box, kMessageTextId, text.data(), static_cast<int>(text.size()));
    shown.text = text.data();
    shown.hasOk = GetDlgItem(box, IDOK) != nullptr;
    shown.hasYes = GetDlgItem(box, IDYES) != nullptr;
    shown.hasNo = GetDlgItem(box, IDNO) != nullptr;
    shown.hasOwner = GetWindow(box, GW_OWNER) != nullptr;
    return shown;
}

int ButtonOf(Answer answer) {
    switch (answer) {
    case Answer::Ok: return IDOK;
    case Answer::Yes: return IDYES;
    case Answer::No: return IDNO;
    }
    return IDCANCEL;
}

// A box is first seen as soon as it is visible, which can be before it has drawn its text:
// draw it all again now (a cross-thread repaint is sent, so it is done on return), then give
// the X server a moment to show it.
void PaintNow(HWND box) {
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);
}

// import writes the file as it goes; it is renamed into place only when complete. Its own
// output goes to outputFile: left to inherit the driver's, a Unix program under Wine
// silences the driver for good.
void TakeScreenshot(HWND box, const std::string& name, const std::wstring& outputFile) {
    const std::string folder = TheArtifacts().screenshots;
    if (folder.empty() || name.empty()) return;
    PaintNow(box);
    const std::string target = folder + "/" + name + ".png";
    const std::string partial = folder + "/" + name + ".partial.png";  // import picks the format by extension
    test_process::ChildLaunch launch;
    launch.executable = L"/bin/sh";
    launch.arguments = L"-c \"rm -f '" + Wide(target) + L"'; import -window root '" + Wide(partial) +
                       L"' && mv '" + Wide(partial) + L"' '" + Wide(target) + L"'\"";
    launch.outputFile = outputFile;
    const test_process::ChildProcess shell(launch);
    if (!shell.Started()) return;
    // Wine gives no handle that follows a Unix program (see ChildProcess::Running): wait for the file.
    Sleep(100);  // the rm must not race the check below
    const std::wstring windowsTarget = FromUnixPath(Wide(target));
    for (int waited = 0; waited < 5000 && !Exists(windowsTarget); waited += 50) Sleep(50);
}

}  // namespace

const Artifacts& TheArtifacts() {
    static const Artifacts artifacts = [] {
        Artifacts found;
        found.library = FromUnixPath(Environment(L"ZV_E2E_LIBRARY"));
        found.dynamicHost = FromUnixPath(Environment(L"ZV_E2E_HOST"));
        found.linkedHost = FromUnixPath(Environment(L"ZV_E2E_LINKED_HOST"));
        found.companions = FromUnixPath(Environment(L"ZV_E2E_COMPANIONS"));
        found.work = FromUnixPath(Environment(L"ZV_E2E_WORK"));
        found.screenshots = Utf8(Environment(L"ZV_E2E_SCREENSHOTS"));
        found.installerUrl = Environment(L"ZV_E2E_INSTALLER_URL");
        found.browserLog = FromUnixPath(Environment(L"ZELVAR_BROWSER_LOG"));
        for (const std::wstring* file : {&found.library, &found.dynamicHost, &found.linkedHost}) {
            if (!Exists(*file)) throw std::runtime_error("not built: " + Utf8(*file));
        }
        return found;
    }();
    return artifacts;
}

std::wstring CompanionFile(const char* variant) {
    const std::wstring file = TheArtifacts().companions + L"\\" + Wide(variant) + L".dll";
    if (!Exists(file)) throw std::runtime_error("not built: " + Utf8(file));
    return file;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), size);
    return result;
}

TestFolder::TestFolder(const std::string& row) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test == nullptr ? "outside-a-test" : std::string(test->test_suite_name()) + "." + test->name();
    if (!row.empty()) name += "." + row;
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ' ') c = '_';
    }
    MakeFolder(TheArtifacts().work);
    path_ = TheArtifacts().work + L"\\" + Wide(name);
    RemoveTree(path_);
    MakeFolder(path_);
}

std::wstring TestFolder::Subfolder(const std::wstring& name) const {
    const std::wstring path = File(name);
    MakeFolder(path);
    return path;
}

std::wstring TestFolder::Place(const std::wstring& source, const std::wstring& folder,
                               const std::wstring& name) {
    const std::wstring target = folder + L"\\" + name;
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + Utf8(source) + " to " + Utf8(target));
    }
    return target;
}

int TestFolder::NextRun() { return ++runs_; }

std::wstring Install(const TestFolder& folder, const wchar_t* subfolder, const char* companionVariant) {
    return InstallInto(folder.File(subfolder), companionVariant);
}

std::wstring InstallInto(const std::wstring& path, const char* companionVariant) {
    RemoveTree(path);
    MakeFolder(path);
    const Artifacts& built = TheArtifacts();
    TestFolder::Place(built.dynamicHost, path, L"zvtesthost.exe");
    TestFolder::Place(built.linkedHost, path, L"zvtesthost_linked.exe");
    TestFolder::Place(built.library, path, L"kavrinzelvar_client.dll");
    if (companionVariant != nullptr) TestFolder::Place(CompanionFile(companionVariant), path, L"zvcom.dll");
    return path;
}

std::string Buttons(const ShownBox& box) {
    const std::string buttons =
        std::string(box.hasOk ? " OK" : "") + (box.hasYes ? " Yes" : "") + (box.hasNo ? " No" : "");
    return buttons.empty() ? buttons : buttons.substr(1);
}

std::string Describe(const ShownBox& box) {
    return "box \"" + Utf8(box.caption) + "\" [ " + Buttons(box) + " ]" + (box.hasOwner ? " owned" : "") + ": " +
           Utf8(box.text);
}

HostResult RunHost(TestFolder& folder, const HostRun& run) {
    HostResult result;
    const std::wstring runName = L"run" + std::to_wstring(folder.NextRun());
    const std::wstring outputFile = folder.File(runName + L"-output.txt");
    const std::wstring logFile = folder.File(runName + L"-log.txt");

    test_process::ChildLaunch launch;
    launch.executable = run.executable;
    for (const std::wstring& argument : run.arguments) {
        launch.arguments += (launch.arguments.empty() ? L"" : L" ") + Quoted(argument);
    }
    launch.outputFile = outputFile;
    launch.environment = run.environment;
    launch.environment.emplace_back(L"ZV_TEST_LOG", logFile);
    launch.environment.emplace_back(L"ZV_TEST_STATUS", Wide(run.status));
    // The working folder is the test's own, never the host's: the library must not rely on it.
    launch.folder = folder.Path();
    test_process::ChildProcess host(launch);
    if (!host.Started()) throw std::runtime_error(Utf8(host.Failure()));

    std::set<HWND> answered;
    const DWORD began = GetTickCount();
    for (;;) {
        const bool ended = host.WaitForEnd(kPollMs);
        for (auto it = answered.begin(); it != answered.end();) it = IsWindow(*it) ? std::next(it) : answered.erase(it);
        for (HWND box : VisibleBoxesOf(host.Id())) {
            if (answered.count(box) != 0) continue;
            ShownBox shown = ReadBox(box);
            if (result.boxes.empty()) TakeScreenshot(box, run.screenshot, folder.File(runName + L"-screenshot.txt"));
            shown.answered = run.answer ? run.answer(shown) : (shown.hasOk ? Answer::Ok : Answer::No);
            // Yes to the restart prompt would restart the Wine prefix under the tests.
            if (shown.answered == Answer::Yes && shown.caption == FromUtf16(expected::kGateCaption)) {
                ADD_FAILURE() << "refusing to answer Yes to " << Describe(shown);
                shown.answered = Answer::No;
            }
            const int button = ButtonOf(shown.answered);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
            answered.insert(box);
            result.boxes.push_back(shown);
        }
        if (ended || GetTickCount() - began > run.timeoutMs) break;
    }
    const test_process::ChildResult ending = host.Finish(0, kKilledAtTheLimit);
    result.finished = ending.finished;
    result.exitCode = ending.exitCode;
    result.output = Lines(ending.output);
    if (Exists(logFile)) result.log = Lines(ReadFileBytes(logFile));
    return result;
}

std::vector<std::string> CompanionLines(const std::vector<std::string>& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log) {
        if (line.rfind("host ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    if (!test_process::ReadWholeFile(path, &bytes)) throw std::runtime_error("cannot read " + Utf8(path));
    return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    const platform::UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsHeld()) throw std::runtime_error("cannot write " + Utf8(path));
    DWORD written = 0;
    const BOOL ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write all of " + Utf8(path));
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

PendingRenames::PendingRenames(const std::vector<std::wstring>& strings) {
    std::wstring list;
    for (const std::wstring& entry : strings) list.append(entry).push_back(0);
    list.push_back(0);
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot open the Session Manager key for writing");
    }
    const platform::UniqueRegistryKey key(opened);
    const LONG written = RegSetValueExW(key.Get(), kPendingRenamesValue, 0, REG_MULTI_SZ,
                                        reinterpret_cast<const BYTE*>(list.data()),
                                        static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) throw std::runtime_error("cannot write PendingFileRenameOperations");
}

PendingRenames::~PendingRenames() { Delete(); }

std::optional<std::vector<std::wstring>> PendingRenames::Read() {
    std::vector<wchar_t> data(65536, 0);
    DWORD size = static_cast<DWORD>((data.size() - 2) * sizeof(wchar_t));
    DWORD type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingRenamesValue, RRF_RT_ANY, &type,
                     data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Every string as stored, empty ones included; the list's final zero ends none.
    std::vector<std::wstring> strings(1);
    for (size_t at = 0; at < size / sizeof(wchar_t); ++at) {
        if (data[at] == 0) {
            strings.emplace_back();
        } else {
            strings.back().push_back(data[at]);
        }
    }
    while (!strings.empty() && strings.back().empty()) strings.pop_back();
    return strings;
}

void PendingRenames::Delete() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) return;
    const platform::UniqueRegistryKey key(opened);
    RegDeleteValueW(key.Get(), kPendingRenamesValue);
}

}  // namespace e2e
