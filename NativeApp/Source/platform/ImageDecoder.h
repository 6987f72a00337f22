#pragma once

// Decoding of PNG and JPEG print images into pixels the print session draws.

#include "base/PrintTypes.h"
#include "base/Text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qrl::platform {

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_alpha = false;
  // width x height pixels, rows top to bottom, each a native-endian 32-bit
  // word 0xAARRGGBB with premultiplied colour (0xFF alpha when !has_alpha).
  std::vector<uint32_t> pixels;
};

// Decodes PNG (image_format_png) or JPEG (image_format_jpeg) data. Refuses
// images of more than `max_pixels` pixels before allocating them. False with
// a reason in `error` when the data cannot be decoded.
bool decode_image(const bytes& data, int32_t format, uint64_t max_pixels, DecodedImage& image,
                  std::string& error);

}  // namespace qrl::platform
