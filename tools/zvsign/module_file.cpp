#include "tools/zvsign/module_file.h"

#include "tools/zvsign/temporary_file.h"
#include "tools/zvsign/unique_descriptor.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zvsign {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteAllAt(int descriptor, const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = pwrite(descriptor, bytes.data() + written, bytes.size() - written,
                                     static_cast<off_t>(written));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

// Whether the file holds exactly bytes, as read back from it.
bool HoldsExactly(int descriptor, const std::vector<uint8_t>& bytes, std::string* error) {
    uint8_t buffer[65536];
    size_t offset = 0;
    for (;;) {
        const ssize_t count = pread(descriptor, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            *error = SystemError("cannot read back the copy");
            return false;
        }
        if (count == 0) break;
        if (offset + static_cast<size_t>(count) > bytes.size() ||
            std::memcmp(buffer, bytes.data() + offset, static_cast<size_t>(count)) != 0) {
            break;
        }
        offset += static_cast<size_t>(count);
    }
    if (offset != bytes.size()) *error = "the copy read back differs from what was written";
    return offset == bytes.size();
}

// The copy complete on the disk, checked and closed.
bool WriteAndCheck(TemporaryFile& copy, const std::vector<uint8_t>& bytes, std::string* error) {
    if (!WriteAllAt(copy.Descriptor(), bytes) || fsync(copy.Descriptor()) != 0) {
        *error = SystemError("cannot write the copy");
        return false;
    }
    if (!HoldsExactly(copy.Descriptor(), bytes, error)) return false;
    // A failed close means the copy may not be whole.
    if (!copy.Close()) {
        *error = SystemError("cannot write the copy");
        return false;
    }
    return true;
}

// Some file systems cannot sync a folder; that is not a failure of ours.
bool SyncDirectory(const std::string& directory) {
    UniqueDescriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.IsHeld() && (fsync(folder.Get()) == 0 || errno == EINVAL);
}

// The copy's name reaches the disk before the rename, and the rename after it.
bool RenameIntoPlace(TemporaryFile& copy, const std::string& target, std::string* error) {
    const std::string directory = DirectoryOf(target);
    if (!SyncDirectory(directory)) {
        *error = SystemError("cannot sync the folder " + directory);
        return false;
    }
    if (!copy.RenameOver(target)) {
        *error = SystemError("cannot rename the copy over it");
        return false;
    }
    SyncDirectory(directory);
    return true;
}

// Why a module is written into rather than replaced.
std::string WhyWrittenInto(const struct stat& status) {
    if (status.st_nlink > 1) return "it has " + std::to_string(status.st_nlink) + " hard links, so it is written into";
    return "a new file could not keep its owner (uid " + std::to_string(status.st_uid) + ", gid " +
           std::to_string(status.st_gid) + "), so it is written into";
}

bool WriteIntoOriginal(const ModuleFile& module, const std::vector<uint8_t>& bytes, std::string* error) {
    UniqueDescriptor original(open(module.target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!original.IsHeld()) {
        *error = SystemError(WhyWrittenInto(module.status) + ", and cannot be");
        return false;
    }
    struct stat now = {};
    if (fstat(original.Get(), &now) != 0 || now.st_dev != module.status.st_dev || now.st_ino != module.status.st_ino) {
        *error = "the file was replaced while it was being signed";
        return false;
    }
    // Held, so that a signal cannot leave the original half written.
    const SignalsHeld held;
    if (!WriteAllAt(original.Get(), bytes) || ftruncate(original.Get(), static_cast<off_t>(bytes.size())) != 0 ||
        fsync(original.Get()) != 0) {
        *error = SystemError("writing into it failed; sign it again");
        return false;
    }
    return true;
}

}  // namespace

bool ReadModuleFile(const std::string& path, ModuleFile* module, std::string* error) {
    struct stat link = {};
    module->target = path;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) {
            *error = SystemError("cannot follow the link");
            return false;
        }
        module->target = resolved;
    }
    UniqueDescriptor file(open(module->target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsHeld() || fstat(file.Get(), &module->status) != 0) {
        *error = SystemError("cannot read");
        return false;
    }
    if (!S_ISREG(module->status.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(module->status.st_size) > 0xFFFFFFFFu) {
        *error = "4 GiB or larger";
        return false;
    }
    module->bytes.clear();
    module->bytes.reserve(static_cast<size_t>(module->status.st_size));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = read(file.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            *error = SystemError("cannot read");
            return false;
        }
        if (count == 0) break;
        module->bytes.insert(module->bytes.end(), buffer, buffer + count);
    }
    // It may have grown while it was read.
    if (module->bytes.size() > 0xFFFFFFFFu) {
        *error = "4 GiB or larger";
        return false;
    }
    return true;
}

bool WriteSignedInPlace(const ModuleFile& module, const std::vector<uint8_t>& bytes, std::string* error) {
    TemporaryFile copy;
    if (!copy.Create(module.target, error)) return false;
    // Only root, or the owner giving one of its own groups, can keep the owner this way.
    const bool ownerKept = fchown(copy.Descriptor(), module.status.st_uid, module.status.st_gid) == 0;
    const bool byRename = module.status.st_nlink == 1 && ownerKept;
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (byRename && fchmod(copy.Descriptor(), module.status.st_mode & 07777) != 0) {
        *error = SystemError("cannot give the copy the file's mode");
        return false;
    }
    if (!WriteAndCheck(copy, bytes, error)) return false;
    return byRename ? RenameIntoPlace(copy, module.target, error) : WriteIntoOriginal(module, bytes, error);
}

bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode, std::string* error) {
    TemporaryFile copy;
    if (!copy.Create(path, error)) return false;
    if (fchmod(copy.Descriptor(), mode) != 0) {
        *error = SystemError("cannot set the copy's mode");
        return false;
    }
    return WriteAndCheck(copy, bytes, error) && RenameIntoPlace(copy, path, error);
}

bool NamesTheFile(const std::string& path, const struct stat& status) {
    struct stat here = {};
    return lstat(path.c_str(), &here) == 0 && here.st_dev == status.st_dev && here.st_ino == status.st_ino;
}

}  // namespace zvsign
