// The one way the check touches a file image: every access names a base, a displacement and
// a width, and fails unless all of it lies inside the image. Offsets come from the file, so
// nothing else indexes an image with them.
#pragma once

#include <cstdint>

namespace authenticity {

struct ImageView {
    const uint8_t* bytes;
    uint32_t size;
};

// True when [base + displacement, + width) lies inside an image of size bytes; *offset is then
// base + displacement. No sum is formed before it is known to fit, so nothing wraps.
bool LocateRange(uint32_t size, uint32_t base, uint32_t displacement, uint32_t width,
                 uint32_t* offset);

// The width bytes at base + displacement, or null when any of them lies outside the image.
const uint8_t* BytesAt(const ImageView& image, uint32_t base, uint32_t displacement,
                       uint32_t width);
uint8_t* MutableBytesAt(uint8_t* image, uint32_t size, uint32_t base, uint32_t displacement,
                        uint32_t width);

// Little-endian fields at base + displacement; false, with *value untouched, when outside.
bool ReadU16(const ImageView& image, uint32_t base, uint32_t displacement, uint16_t* value);
bool ReadU32(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t* value);

}  // namespace authenticity
