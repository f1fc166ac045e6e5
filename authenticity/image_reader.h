// The one way the check touches a file image: every access names a base, a displacement and
// a width, and fails unless all of it lies inside the image. Offsets come from the file, so
// nothing else indexes an image with them. The image is only ever read: a view can instead
// read a few small ranges as zeros, whatever the image holds there.
#pragma once

#include <cstdint>

namespace authenticity {

constexpr uint32_t kMaxZeroedRanges = 2;
constexpr uint32_t kMaxZeroedLength = 8;

// [offset, offset + length) of a view, counted from the view's first byte.
struct ZeroedRange {
    uint32_t offset;
    uint32_t length;  // 0: not in use
};

struct ImageView {
    const uint8_t* bytes;
    uint32_t size;
    // Inside the view, in ascending order and apart; see ZeroRange.
    ZeroedRange zeroed[kMaxZeroedRanges] = {};
};

// True when [base + displacement, + width) lies inside an image of size bytes; *offset is then
// base + displacement. No sum is formed before it is known to fit, so nothing wraps.
bool LocateRange(uint32_t size, uint32_t base, uint32_t displacement, uint32_t width,
                 uint32_t* offset);

// Whether the width bytes at base + displacement all lie inside the image.
bool Contains(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t width);

// Copies the width bytes at base + displacement to out as the view reads them; false, with
// nothing written, when any of them lies outside the image.
bool ReadBytes(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t width,
               uint8_t* out);

// Little-endian fields at base + displacement; false, with *value untouched, when outside.
bool ReadU16(const ImageView& image, uint32_t base, uint32_t displacement, uint16_t* value);
bool ReadU32(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t* value);

// Makes *image read [offset, offset + length) as zeros as well. False, and *image as it was,
// unless the range lies inside the image, after every range already zeroed, is at most
// kMaxZeroedLength bytes long and there is room for it.
bool ZeroRange(ImageView* image, uint32_t offset, uint32_t length);

// The length bytes at offset as a view of their own, reading as they read in image; false
// when they do not all lie inside it.
bool SubView(const ImageView& image, uint32_t offset, uint32_t length, ImageView* part);

// A run of a view's bytes as the view reads them: bytes of the image, or zeros.
struct ImagePiece {
    const uint8_t* bytes;
    uint32_t length;
};

constexpr uint32_t kMaxImagePieces = 2 * kMaxZeroedRanges + 1;

// The whole view, in order, as runs of the image's own bytes and runs of zeros, none empty.
// Returns how many there are.
uint32_t SplitIntoPieces(const ImageView& image, ImagePiece (&pieces)[kMaxImagePieces]);

}  // namespace authenticity
