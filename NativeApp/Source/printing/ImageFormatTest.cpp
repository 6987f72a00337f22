/*
 * Checks that the format comes from the signature alone and that the size is read from the header.
 * Truncated data fails, and so does data whose signature does not match the named format.
 */
#include "printing/ImageFormat.h"

#include "TestImages.h"

#include <gtest/gtest.h>

namespace qrl {
namespace {

TEST(ImageFormatTest, DetectsTheKindFromTheBytes) {
  // "GIF88a" is neither GIF signature, and four bytes of the PNG signature are not enough.
  const std::pair<std::string, int32_t> cases[] = {
      {testing::make_png(3, 2), image_format_png},
      {testing::make_jpeg(3, 2), image_format_jpeg},
      {testing::gif_header(), image_format_gif},
      {"GIF88a", image_format_none},
      {"", image_format_none},
      {"\x89PNG", image_format_none},
  };
  for (const auto& [data, format] : cases) EXPECT_EQ(format, detect_image_format(data));
}

TEST(ImageFormatTest, ReadsTheSizeFromTheHeader) {
  const struct {
    std::string data;
    int32_t format;
    bool ok;
    uint32_t width, height;
  } cases[] = {
      {testing::make_png(400, 300), image_format_png, true, 400, 300},
      {testing::png_header_only(20000, 6000), image_format_png, true, 20000, 6000},
      {testing::make_jpeg(401, 33), image_format_jpeg, true, 401, 33},
      {testing::make_jpeg(401, 33, 0, true), image_format_jpeg, true, 401, 33},
      {testing::make_jpeg(401, 33).substr(0, 20), image_format_jpeg, false, 0, 0},
      {testing::make_png(4, 4).substr(0, 20), image_format_png, false, 0, 0},
      {testing::make_png(4, 4), image_format_jpeg, false, 0, 0},
  };
  // On every failing case width and height keep the zero they start with, because each refusal
  // comes before anything is written.
  for (const auto& c : cases) {
    uint32_t width = 0, height = 0;
    EXPECT_EQ(c.ok, read_image_size(c.data, c.format, width, height));
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.height, height);
  }
}

}  // namespace
}  // namespace qrl
