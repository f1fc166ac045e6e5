// The PE checksum in the optional header, which writing a signature in place makes stale.
#pragma once

#include <cstdint>
#include <vector>

namespace zvsign {

// The file as little-endian 16-bit words (an odd last byte as a word of its own), with the 4
// bytes of the CheckSum field at checkSumOffset counted as zero, added with the carry folded
// back into 16 bits, plus the file's length: what the loader and imagehlp compare.
uint32_t PeChecksum(const std::vector<uint8_t>& file, uint32_t checkSumOffset);

}  // namespace zvsign
