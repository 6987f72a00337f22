#pragma once

// What kind of image a print carries and how large it is, read from the first
// bytes only, so that oversized images are refused before they are decoded.

#include "printing/PrintOptions.h"

#include <cstddef>
#include <cstdint>

namespace qrl {

constexpr size_t k_max_image_bytes = size_t(64) << 20;  // 64 MiB of image data
constexpr uint64_t k_max_image_pixels = 100'000'000;    // 100 million pixels

// image_format_png, _jpeg or _gif from the data's signature; image_format_none otherwise.
int32_t detect_image_format(const bytes& data);

// The pixel size written in a PNG or JPEG header. False when the header is
// missing or malformed.
bool read_image_size(const bytes& data, int32_t format, uint32_t& width, uint32_t& height);

}  // namespace qrl
