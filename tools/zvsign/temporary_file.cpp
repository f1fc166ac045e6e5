#include "tools/zvsign/temporary_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zvsign {
namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set before the handler can need it: the handler only reads them.
char gPendingPath[PATH_MAX];
volatile sig_atomic_t gPending = 0;

// Async-signal-safe only: unlink the copy, then die of the signal as if zvsign had no handler,
// so the caller sees the signal in the exit status.
void RemoveCopyAndDie(int signal) {
    if (gPending) unlink(gPendingPath);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    (void)raise(signal);  // delivered with the default action, at once or when the handler returns
}

void InstallHandlersOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action = {};
    action.sa_handler = RemoveCopyAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kCleanupSignals) {
        struct sigaction current = {};
        // A signal ignored on entry (nohup) stays ignored.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kCleanupSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool TemporaryFile::Create(const std::string& beside, std::string* error) {
    InstallHandlersOnce();
    std::string pattern = DirectoryOf(beside) + "/." + BaseNameOf(beside) + ".zvsign-XXXXXX";
    if (pattern.size() >= sizeof gPendingPath) {
        *error = "the path is too long for a copy beside it";
        return false;
    }
    const SignalsHeld held;
    descriptor_.Reset(mkostemp(pattern.data(), O_CLOEXEC));
    if (!descriptor_.IsHeld()) {
        *error = "cannot create a file in " + DirectoryOf(beside) + ": " + std::strerror(errno);
        return false;
    }
    path_ = pattern;
    std::memcpy(gPendingPath, path_.c_str(), path_.size() + 1);
    gPending = 1;
    return true;
}

bool TemporaryFile::Close() {
    // Closed here rather than by the owner, whose close cannot report an error.
    const int descriptor = descriptor_.Release();
    return descriptor < 0 || close(descriptor) == 0;
}

bool TemporaryFile::RenameOver(const std::string& target) {
    const SignalsHeld held;
    if (rename(path_.c_str(), target.c_str()) != 0) return false;
    gPending = 0;
    path_.clear();
    return true;
}

void TemporaryFile::Remove() {
    Close();
    if (path_.empty()) return;
    const SignalsHeld held;
    unlink(path_.c_str());
    gPending = 0;
    path_.clear();
}

}  // namespace zvsign
