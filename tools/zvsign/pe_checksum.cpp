#include "tools/zvsign/pe_checksum.h"

#include <cstddef>

namespace zvsign {

uint32_t PeChecksum(const std::vector<uint8_t>& file, uint32_t checkSumOffset) {
    const auto byteAt = [&](std::size_t index) -> uint32_t {
        if (index >= file.size()) return 0;
        if (index >= checkSumOffset && index - checkSumOffset < 4) return 0;
        return file[index];
    };
    uint32_t sum = 0;
    for (std::size_t index = 0; index < file.size(); index += 2) {
        sum += byteAt(index) | (byteAt(index + 1) << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<uint32_t>(file.size());
}

}  // namespace zvsign
