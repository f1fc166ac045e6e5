// The bounded reader on its own: where a range stops being inside, at the very end of an image
// and where an offset from a file would wrap, and what the zeroed ranges read as.
#include "authenticity/image_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using authenticity::ImagePiece;
using authenticity::ImageView;
using authenticity::kMaxImagePieces;

std::vector<uint8_t> Counting(uint32_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
    return bytes;
}

TEST(ImageReader, ARangeIsInsideUpToTheLastByteAndNotOneFurther) {
    constexpr uint32_t kTop = 0xFFFFFFFFu;
    struct Row {
        const char* name;
        uint32_t size, base, displacement, width;
        bool inside;
        uint32_t offset;  // when inside
    };
    const Row rows[] = {
        {"the whole image", 10, 0, 0, 10, true, 0},
        {"one byte more than the image", 10, 0, 0, 11, false, 0},
        {"a range ending at the last byte", 10, 4, 3, 3, true, 7},
        {"a range one byte past it", 10, 4, 3, 4, false, 0},
        {"an empty range at the end, by base", 10, 10, 0, 0, true, 10},
        {"an empty range at the end, by displacement", 10, 0, 10, 0, true, 10},
        {"an empty range at the end, by both", 10, 9, 1, 0, true, 10},
        {"an empty range one byte past the end, by base", 10, 11, 0, 0, false, 0},
        {"an empty range one byte past the end, by displacement", 10, 4, 7, 0, false, 0},
        {"one byte at the end", 10, 10, 0, 1, false, 0},
        {"an empty image, an empty range", 0, 0, 0, 0, true, 0},
        {"an empty image, one byte", 0, 0, 0, 1, false, 0},
        {"base and displacement wrap to 0", 10, 5, kTop - 4, 0, false, 0},
        {"displacement at the top", 10, 5, kTop, 0, false, 0},
        {"width wraps past the start", 10, 2, 3, kTop - 2, false, 0},
        {"the largest image, its last byte", kTop, kTop - 0x10, 0x0F, 1, true, kTop - 1},
        {"the largest image, an empty range at its end", kTop, kTop - 0x10, 0x10, 0, true, kTop},
        {"the largest image, one byte past", kTop, kTop - 0x10, 0x10, 1, false, 0},
    };
    for (const Row& row : rows) {
        uint32_t offset = 0xC0C0C0C0u;
        EXPECT_EQ(authenticity::LocateRange(row.size, row.base, row.displacement, row.width, &offset), row.inside)
            << row.name;
        EXPECT_EQ(offset, row.inside ? row.offset : 0xC0C0C0C0u) << row.name << ": the offset";
    }
}

TEST(ImageReader, ReadsInsideAndLeavesTheOutputAloneOutside) {
    const std::vector<uint8_t> bytes = Counting(10);
    const ImageView image = {bytes.data(), 10};
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};

    EXPECT_TRUE(authenticity::ReadBytes(image, 10, 0, 0, out)) << "an empty read at the end";
    EXPECT_FALSE(authenticity::ReadBytes(image, 10, 1, 0, out)) << "an empty read one byte past the end";
    EXPECT_TRUE(authenticity::Contains(image, 6, 0, 4));
    EXPECT_FALSE(authenticity::Contains(image, 6, 1, 4));
    EXPECT_FALSE(authenticity::Contains(ImageView{nullptr, 10}, 0, 0, 1)) << "no image holds nothing";
    EXPECT_FALSE(authenticity::ReadBytes(ImageView{nullptr, 10}, 0, 0, 1, out));
    EXPECT_FALSE(authenticity::ReadBytes(image, 7, 0, 4, out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0xEE)) << "nothing written outside";
    ASSERT_TRUE(authenticity::ReadBytes(image, 4, 2, 4, out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(bytes.begin() + 6, bytes.end()));

    uint16_t half = 0xABCD;
    uint32_t word = 0xABCDEF01u;
    ASSERT_TRUE(authenticity::ReadU16(image, 8, 0, &half));
    EXPECT_EQ(half, 0x1918) << "little-endian";
    ASSERT_TRUE(authenticity::ReadU32(image, 2, 4, &word));
    EXPECT_EQ(word, 0x19181716u) << "little-endian, ending at the last byte";
    half = 0xABCD;
    word = 0xABCDEF01u;
    EXPECT_FALSE(authenticity::ReadU16(image, 9, 0, &half));
    EXPECT_FALSE(authenticity::ReadU32(image, 7, 0, &word));
    EXPECT_EQ(half, 0xABCD);
    EXPECT_EQ(word, 0xABCDEF01u);
}

TEST(ImageReader, ZeroedRangesAreInsideInOrderApartAndShort) {
    std::vector<uint8_t> bytes = Counting(40);
    struct Row {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // offset, length, in the order given
        std::vector<bool> taken;
    };
    const Row rows[] = {
        {"two apart", {{4, 4}, {20, 8}}, {true, true}},
        {"the second right after the first", {{4, 4}, {8, 2}}, {true, true}},
        {"the second overlapping the first", {{4, 4}, {7, 2}}, {true, false}},
        {"the second before the first", {{20, 4}, {4, 4}}, {true, false}},
        {"no room for a third", {{0, 1}, {2, 1}, {4, 1}}, {true, true, false}},
        {"empty", {{4, 0}}, {false}},
        {"the longest", {{4, 8}}, {true}},
        {"one byte too long", {{4, 9}}, {false}},
        {"ending at the image's end", {{36, 4}}, {true}},
        {"one byte past it", {{37, 4}}, {false}},
    };
    for (const Row& row : rows) {
        ImageView image = {bytes.data(), 40};
        for (size_t i = 0; i < row.ranges.size(); ++i) {
            const ImageView before = image;
            const bool taken = authenticity::ZeroRange(&image, row.ranges[i].first, row.ranges[i].second);
            EXPECT_EQ(taken, row.taken[i]) << row.name << ", range " << i;
            if (!taken) {
                EXPECT_EQ(std::memcmp(&before.zeroed, &image.zeroed, sizeof image.zeroed), 0)
                    << row.name << ", range " << i << ": a refused range changes nothing";
            }
        }
    }
}

// The view read byte by byte, and read whole, and as its pieces: all three must agree.
std::vector<uint8_t> ReadByBytes(const ImageView& view) {
    std::vector<uint8_t> out(view.size);
    for (uint32_t i = 0; i < view.size; ++i) EXPECT_TRUE(authenticity::ReadBytes(view, i, 0, 1, &out[i]));
    return out;
}

std::vector<uint8_t> ReadByPieces(const ImageView& view) {
    ImagePiece pieces[kMaxImagePieces];
    const uint32_t count = authenticity::SplitIntoPieces(view, pieces);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_NE(pieces[i].length, 0u) << "piece " << i << " is empty";
        out.insert(out.end(), pieces[i].bytes, pieces[i].bytes + pieces[i].length);
    }
    return out;
}

TEST(ImageReader, ZeroedBytesReadAsZerosInEveryReadAndEveryPart) {
    const std::vector<uint8_t> bytes = Counting(32);
    ImageView image = {bytes.data(), 32};
    ASSERT_TRUE(authenticity::ZeroRange(&image, 4, 4));
    ASSERT_TRUE(authenticity::ZeroRange(&image, 12, 8));
    std::vector<uint8_t> expected = bytes;
    std::fill(expected.begin() + 4, expected.begin() + 8, 0);
    std::fill(expected.begin() + 12, expected.begin() + 20, 0);

    std::vector<uint8_t> whole(32);
    ASSERT_TRUE(authenticity::ReadBytes(image, 0, 0, 32, whole.data()));
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(ReadByBytes(image), expected);
    EXPECT_EQ(ReadByPieces(image), expected);
    EXPECT_EQ(bytes, Counting(32)) << "the image itself is never written";

    // Parts that start and end inside, at the edges of and across the zeroed ranges.
    for (uint32_t offset = 0; offset <= 32; ++offset) {
        for (uint32_t length = 0; offset + length <= 32; ++length) {
            const std::string where = "part [" + std::to_string(offset) + ", +" + std::to_string(length) + ")";
            ImageView part = {};
            ASSERT_TRUE(authenticity::SubView(image, offset, length, &part)) << where;
            const std::vector<uint8_t> partExpected(expected.begin() + offset, expected.begin() + offset + length);
            EXPECT_EQ(part.size, length) << where;
            EXPECT_EQ(ReadByBytes(part), partExpected) << where;
            EXPECT_EQ(ReadByPieces(part), partExpected) << where;
            std::vector<uint8_t> read(length);
            ASSERT_TRUE(authenticity::ReadBytes(image, offset, 0, length, read.data())) << where;
            EXPECT_EQ(read, partExpected) << where << ", read from the image";
        }
    }
    ImageView part = {};
    EXPECT_FALSE(authenticity::SubView(image, 30, 3, &part)) << "a part one byte past the end";
    EXPECT_FALSE(authenticity::SubView(image, 33, 0, &part)) << "an empty part one byte past the end";
}

}  // namespace
