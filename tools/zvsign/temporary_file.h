// The one file zvsign makes beside another while it works: removed on every error path by its
// owner, and on SIGINT, SIGTERM and SIGHUP by a handler, so no copy is ever left behind.
#pragma once

#include "tools/zvsign/unique_descriptor.h"

#include <signal.h>

#include <string>

namespace zvsign {

// Blocks the three signals for the life of the scope: a step that must not be cut in two
// (creating the copy and noting its name, a rename, a write into the original) runs whole,
// and a signal that came meanwhile is handled when the scope ends.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { Remove(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates ".NAME.zvsign-XXXXXX", mode 0600, in the folder of beside (whose last part is
    // NAME), open for reading and writing. The signal handlers are installed on first use.
    bool Create(const std::string& beside, std::string* error);

    int Descriptor() const { return descriptor_.Get(); }
    const std::string& Path() const { return path_; }

    // Closes the descriptor; false when the close reports an error (the copy may not be whole).
    bool Close();

    // Renames the copy over target; there is then nothing left to remove.
    bool RenameOver(const std::string& target);

    // Closes and unlinks the copy, if it is still there.
    void Remove();

private:
    UniqueDescriptor descriptor_;
    std::string path_;
};

// The folder part of path ("." when there is none), and the last part.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

}  // namespace zvsign
