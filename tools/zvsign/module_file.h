// Reading a module file, and replacing it so that it is either the old file or the new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvsign {

// Refuses files of 4 GiB or more: no module is that large, and offsets in one are 32 bits.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes bytes to a new file beside path with path's permissions, flushes it to the disk and
// renames it over path.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace zvsign
