#include "authenticity/image_reader.h"

namespace authenticity {

bool LocateRange(uint32_t size, uint32_t base, uint32_t displacement, uint32_t width,
                 uint32_t* offset) {
    if (base > size || displacement > size - base) return false;
    const uint32_t start = base + displacement;
    if (width > size - start) return false;
    *offset = start;
    return true;
}

const uint8_t* BytesAt(const ImageView& image, uint32_t base, uint32_t displacement,
                       uint32_t width) {
    uint32_t offset = 0;
    if (image.bytes == nullptr || !LocateRange(image.size, base, displacement, width, &offset)) {
        return nullptr;
    }
    return image.bytes + offset;
}

uint8_t* MutableBytesAt(uint8_t* image, uint32_t size, uint32_t base, uint32_t displacement,
                        uint32_t width) {
    uint32_t offset = 0;
    if (image == nullptr || !LocateRange(size, base, displacement, width, &offset)) return nullptr;
    return image + offset;
}

bool ReadU16(const ImageView& image, uint32_t base, uint32_t displacement, uint16_t* value) {
    const uint8_t* bytes = BytesAt(image, base, displacement, 2);
    if (bytes == nullptr) return false;
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool ReadU32(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t* value) {
    const uint8_t* bytes = BytesAt(image, base, displacement, 4);
    if (bytes == nullptr) return false;
    *value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

}  // namespace authenticity
