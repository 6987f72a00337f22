#pragma once

// Small images made in memory for the printing tests.

#include <cstdint>
#include <string>

namespace qrl::testing {

// A PNG of one colour (0xAARRGGBB, not premultiplied); with alpha when the
// colour is not opaque.
std::string make_png(int width, int height, uint32_t argb = 0xFF000000);
// A white PNG with a black square of `square` pixels in its top-left corner.
std::string make_marked_png(int width, int height, int square);
// A white label with a rule at the top and bars of one to three pixels, like
// a barcode, in its lower half.
std::string make_label_png(int width, int height);
// The same label as a grey-scale JPEG.
std::string make_label_jpeg(int width, int height);
// A baseline JPEG of one colour (0xRRGGBB); grey scale when `grey` is true.
std::string make_jpeg(int width, int height, uint32_t rgb = 0x000000, bool grey = false);
// A grey-scale progressive JPEG whose last scan is written `repeats` more
// times, as a hostile file would, to make a decoder go over the image again.
std::string make_progressive_jpeg(int width, int height, int repeats = 0);
// The first bytes of a GIF (enough to be recognised, not a whole image).
std::string gif_header();
// A PNG signature and header chunk claiming width x height, without image data.
std::string png_header_only(uint32_t width, uint32_t height);

}  // namespace qrl::testing
