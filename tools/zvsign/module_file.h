// Reading a module file and putting the signed bytes back as release engineers expect of an
// in-place tool: the file keeps its mode, its owner and its other names, a symbolic link
// stays a link, and the file is at every moment either the old module or the new one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvsign {

struct ModuleFile {
    std::string target;       // the regular file the path names, a symbolic link followed
    struct stat status;       // of that file, as it was read
    std::vector<uint8_t> bytes;
};

// Refuses files of 4 GiB or more: no module is that large, and offsets in one are 32 bits.
bool ReadModuleFile(const std::string& path, ModuleFile* module, std::string* error);

// Replaces the module's bytes with bytes (of the same length). A complete copy is written
// beside the target first, synced and read back. A file with one name whose owner the copy can
// be given becomes that copy by rename, with the original's mode and owner. Otherwise (more
// than one hard link, or an owner only root could give) the copy's bytes are written into the
// original, which must then be writable. In every case the copy is gone afterwards.
bool WriteSignedInPlace(const ModuleFile& module, const std::vector<uint8_t>& bytes, std::string* error);

// Writes bytes as a new file at path with the permission bits mode, by a synced copy renamed
// over path: whatever path named before, a symbolic link included, is replaced, not written
// through.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode, std::string* error);

// Whether path itself (not what a link there points to) is the file status describes.
bool NamesTheFile(const std::string& path, const struct stat& status);

}  // namespace zvsign
