#include "authenticity/image_reader.h"

#include <cstring>

namespace authenticity {
namespace {

constexpr uint8_t kZeros[kMaxZeroedLength] = {};

uint32_t End(const ZeroedRange& range) { return range.offset + range.length; }

// The part of range inside [offset, offset + width), counted from offset; length 0 when
// none. Both lie inside one image, so no sum here wraps.
ZeroedRange Clip(const ZeroedRange& range, uint32_t offset, uint32_t width) {
    const uint32_t start = range.offset > offset ? range.offset : offset;
    const uint32_t end = End(range) < offset + width ? End(range) : offset + width;
    return start < end ? ZeroedRange{start - offset, end - start} : ZeroedRange{0, 0};
}

}  // namespace

bool LocateRange(uint32_t size, uint32_t base, uint32_t displacement, uint32_t width,
                 uint32_t* offset) {
    if (base > size || displacement > size - base) return false;
    const uint32_t start = base + displacement;
    if (width > size - start) return false;
    *offset = start;
    return true;
}

bool Contains(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t width) {
    uint32_t offset = 0;
    return image.bytes != nullptr && LocateRange(image.size, base, displacement, width, &offset);
}

bool ReadBytes(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t width,
               uint8_t* out) {
    uint32_t offset = 0;
    if (image.bytes == nullptr || !LocateRange(image.size, base, displacement, width, &offset)) return false;
    if (width != 0) std::memcpy(out, image.bytes + offset, width);
    for (const ZeroedRange& range : image.zeroed) {
        const ZeroedRange inside = Clip(range, offset, width);
        if (inside.length != 0) std::memset(out + inside.offset, 0, inside.length);
    }
    return true;
}

bool ReadU16(const ImageView& image, uint32_t base, uint32_t displacement, uint16_t* value) {
    uint8_t bytes[2];
    if (!ReadBytes(image, base, displacement, sizeof bytes, bytes)) return false;
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool ReadU32(const ImageView& image, uint32_t base, uint32_t displacement, uint32_t* value) {
    uint8_t bytes[4];
    if (!ReadBytes(image, base, displacement, sizeof bytes, bytes)) return false;
    *value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool ZeroRange(ImageView* image, uint32_t offset, uint32_t length) {
    if (!Contains(*image, offset, 0, length) || length == 0 || length > kMaxZeroedLength) return false;
    for (ZeroedRange& range : image->zeroed) {
        if (range.length == 0) {
            range = {offset, length};
            return true;
        }
        if (offset < End(range)) return false;
    }
    return false;
}

bool SubView(const ImageView& image, uint32_t offset, uint32_t length, ImageView* part) {
    if (!Contains(image, offset, 0, length)) return false;
    ImageView view = {image.bytes + offset, length};
    uint32_t count = 0;
    for (const ZeroedRange& range : image.zeroed) {
        const ZeroedRange inside = Clip(range, offset, length);
        if (inside.length != 0) view.zeroed[count++] = inside;
    }
    *part = view;
    return true;
}

uint32_t SplitIntoPieces(const ImageView& image, ImagePiece (&pieces)[kMaxImagePieces]) {
    uint32_t count = 0;
    uint32_t at = 0;
    for (const ZeroedRange& range : image.zeroed) {
        if (range.length == 0) continue;
        if (range.offset > at) pieces[count++] = {image.bytes + at, range.offset - at};
        pieces[count++] = {kZeros, range.length};
        at = End(range);
    }
    if (image.size > at) pieces[count++] = {image.bytes + at, image.size - at};
    return count;
}

}  // namespace authenticity
