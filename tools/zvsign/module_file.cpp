#include "tools/zvsign/module_file.h"

#include "platform/unique_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zvsign {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

struct DescriptorTraits {
    using Value = int;
    static Value Empty() { return -1; }
    static bool IsHeld(Value descriptor) { return descriptor >= 0; }
    static void Close(Value descriptor) { close(descriptor); }
};

using UniqueDescriptor = platform::UniqueResource<DescriptorTraits>;

bool WriteAll(int descriptor, const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    UniqueDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status = {};
    if (!file.IsHeld() || fstat(file.Get(), &status) != 0) {
        *error = SystemError("cannot read");
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(status.st_size) > 0xFFFFFFFFu) {
        *error = "4 GiB or larger";
        return false;
    }
    bytes->clear();
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = read(file.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            *error = SystemError("cannot read");
            return false;
        }
        if (count == 0) break;
        bytes->insert(bytes->end(), buffer, buffer + count);
    }
    // It may have grown while it was read.
    if (bytes->size() > 0xFFFFFFFFu) {
        *error = "4 GiB or larger";
        return false;
    }
    return true;
}

bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        *error = SystemError("cannot stat");
        return false;
    }
    std::string temporary = path + ".zvsign-XXXXXX";
    UniqueDescriptor file(mkstemp(temporary.data()));
    if (!file.IsHeld()) {
        *error = SystemError("cannot create a file beside it");
        return false;
    }
    const bool written = fchmod(file.Get(), status.st_mode & 07777) == 0 && WriteAll(file.Get(), bytes) &&
                         fsync(file.Get()) == 0;
    // Closed here, not by the owner: a failed close means the copy may not be whole.
    const bool closed = close(file.Release()) == 0;
    if (!closed || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        *error = SystemError("cannot write " + temporary);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    UniqueDescriptor directory(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsHeld()) fsync(directory.Get());
    return true;
}

}  // namespace zvsign
