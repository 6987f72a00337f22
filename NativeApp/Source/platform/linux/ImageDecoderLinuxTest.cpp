/*
 * Checks decode_image on Linux with two tables of generated images. In the first, every PNG and
 * JPEG must decode to 7 by 5 pixels with the expected alpha flag and a matching final pixel. In
 * the second, every input must be refused and must leave a non-empty error message.
 */
#include "platform/ImageDecoder.h"

#include "TestImages.h"
#include "printing/ImageFormat.h"

#include <gtest/gtest.h>

namespace qrl::platform {
namespace {

TEST(ImageDecoderLinuxTest, DecodesPngAndJpeg) {
  // Half-transparent red 0x80FF0000 expects 0x80800000, because premultiplying scales each colour
  // byte by alpha: 0xFF * 0x80 / 0xFF = 0x80.
  struct Case {
    const char* what;
    std::string data;
    int32_t format;
    bool alpha;
    uint32_t pixel;  // premultiplied 0xAARRGGBB
  } cases[] = {
      {"opaque PNG", testing::make_png(7, 5, 0xFF336699), image_format_png, false, 0xFF336699},
      {"half transparent PNG", testing::make_png(7, 5, 0x80FF0000), image_format_png, true,
       0x80800000},
      {"RGB JPEG", testing::make_jpeg(7, 5, 0x000000), image_format_jpeg, false, 0xFF000000},
      {"grey JPEG", testing::make_jpeg(7, 5, 0xFFFFFF, true), image_format_jpeg, false, 0xFFFFFFFF},
      {"progressive JPEG with a repeated scan", testing::make_progressive_jpeg(7, 5, 20),
       image_format_jpeg, false, 0xFFA0A0A0},
  };
  // SCOPED_TRACE adds the case name to every failure, so a failing row can be identified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedImage image;
    std::string error;
    ASSERT_TRUE(decode_image(c.data, c.format, k_max_image_pixels, image, error)) << error;
    EXPECT_EQ(7u, image.width);
    EXPECT_EQ(5u, image.height);
    EXPECT_EQ(c.alpha, image.has_alpha);
    ASSERT_EQ(35u, image.pixels.size());
    // Index 34 is the last of the 7 * 5 = 35 pixels, so the decode must have reached the end of
    // the image.
    uint32_t p = image.pixels[34];
    // Shifts 24, 16, 8 and 0 select the alpha, red, green and blue bytes in turn.
    for (int shift : {24, 16, 8, 0})  // JPEG is lossy: within 2 per channel
      EXPECT_NEAR(int((c.pixel >> shift) & 0xFF), int((p >> shift) & 0xFF), 2) << shift;
  }
}

TEST(ImageDecoderLinuxTest, RefusesWhatItCannotDecode) {
  std::string png = testing::make_png(100, 100);
  struct Case {
    const char* what;
    std::string data;
    int32_t format;
    // 9999 is one below 100 * 100 = 10000, so the pixel limit is exceeded by a single pixel.
    uint64_t max_pixels;
  } cases[] = {
      {"too many pixels", png, image_format_png, 9999},
      {"JPEG with too many pixels", testing::make_jpeg(100, 100), image_format_jpeg, 9999},
      {"truncated PNG", png.substr(0, png.size() / 2), image_format_png, k_max_image_pixels},
      {"not a JPEG", "hello", image_format_jpeg, k_max_image_pixels},
      {"GIF", testing::gif_header(), image_format_gif, k_max_image_pixels},
      // Each scan is another pass over the image: thousands of them would
      // hold the print for seconds.
      {"JPEG of thousands of scans", testing::make_progressive_jpeg(64, 64, 5000),
       image_format_jpeg, k_max_image_pixels},
  };
  for (const Case& c : cases) {
    DecodedImage image;
    std::string error;
    // Each refusal must return false and also explain itself in error.
    EXPECT_FALSE(decode_image(c.data, c.format, c.max_pixels, image, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace qrl::platform
