/*
 * Checks encoding, decoding and scaling on a two-coloured picture, whose known corner pixels
 * reveal a swapped channel, a crop or a shift.
 */
#include <gtest/gtest.h>

#include "shared/files/Image.h"

namespace tessiva {
namespace {

// Colours are packed as red, green, blue, alpha from the top byte down, so both are fully opaque.
constexpr std::uint32_t kRed = 0xFF0000FF, kBlue = 0x0000FFFF;

Image halves(int width, int height) {
    Image image = *Image::blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, x < width / 2 ? kRed : kBlue);
    return image;
}

TEST(Image, PngRoundTripsThePicture) {
    const Image image = halves(100, 50);
    const auto png = image.png();
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 8u);
    // A PNG signature starts with a non-text byte, so the letters begin at index 1.
    EXPECT_EQ((*png)[1], 'P');
    const auto decoded = Image::fromData(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 100);
    EXPECT_EQ(decoded->height(), 50);
    EXPECT_EQ(decoded->pixel(0, 0), kRed);
    EXPECT_EQ(decoded->pixel(99, 49), kBlue);
}

TEST(Image, ResizeSqueezesTheWholePicture) {
    const Image image = halves(100, 50);
    const Image small = image.resize(20, 20);
    EXPECT_EQ(small.width(), 20);
    EXPECT_EQ(small.height(), 20);
    // Going from 100x50 to 20x20 drops the aspect ratio, yet both side edges must survive.
    EXPECT_EQ(small.pixel(0, 19), kRed);
    EXPECT_EQ(small.pixel(19, 0), kBlue);
    EXPECT_EQ(image.width(), 100);  // the original is unchanged
}

TEST(Image, DataThatIsNoImageGivesNothing) {
    EXPECT_FALSE(Image::fromData({'n', 'o', 't'}));
    EXPECT_FALSE(Image::blank(0, 10));
}

}  // namespace
}  // namespace tessiva
