/*
 * Identifies PNG, JPEG and GIF data by its leading signature, and reads a PNG or JPEG pixel size
 * straight from the header bytes without decoding the image. read_image_size checks the signature
 * of the named format again, so data of another kind gives false whatever format is passed.
 */
#include "printing/ImageFormat.h"

#include <cstring>

namespace qrl {
namespace {

const char png_signature[] = "\x89PNG\r\n\x1a\n";

// Reads count bytes from at as one big-endian number; callers must first make sure that at + count
// lies within data.
uint32_t big_endian(const bytes& data, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | uint8_t(data[at + i]);
  return value;
}

bool starts_with(const bytes& data, const char* prefix, size_t length) {
  return data.size() >= length && std::memcmp(data.data(), prefix, length) == 0;
}

// Needs 24 bytes: the eight of the signature, the IHDR length at 8, its type at 12, the width at
// 16 and the height at 20, each four bytes.
bool png_size(const bytes& data, uint32_t& width, uint32_t& height) {
  // Signature, then the IHDR chunk: length, "IHDR", width, height.
  if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return false;
  width = big_endian(data, 16, 4);
  height = big_endian(data, 20, 4);
  return true;
}

bool is_start_of_frame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments after the start marker until a frame header. Each step needs four
// bytes, so that the two-byte segment length can be read.
bool jpeg_size(const bytes& data, uint32_t& width, uint32_t& height) {
  size_t at = 2;  // after SOI
  while (at + 4 <= data.size()) {
    if (uint8_t(data[at]) != 0xFF) return false;
    uint8_t marker = uint8_t(data[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;          // no frame before the scan
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without length
      at += 2;
      continue;
    }
    size_t length = big_endian(data, at + 2, 2);
    if (is_start_of_frame(marker)) {
      // In a frame header the precision byte is at at + 4, the height at at + 5 and the width at
      // at + 7, so nine bytes from the marker must be present.
      if (length < 7 || at + 9 > data.size()) return false;
      height = big_endian(data, at + 5, 2);
      width = big_endian(data, at + 7, 2);
      return true;
    }
    // A segment length counts its own two bytes, so a value under 2 is malformed.
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

}  // namespace

int32_t detect_image_format(const bytes& data) {
  if (starts_with(data, png_signature, 8)) return image_format_png;
  if (starts_with(data, "\xFF\xD8\xFF", 3)) return image_format_jpeg;
  if (starts_with(data, "GIF87a", 6) || starts_with(data, "GIF89a", 6)) return image_format_gif;
  return image_format_none;
}

bool read_image_size(const bytes& data, int32_t format, uint32_t& width, uint32_t& height) {
  if (format == image_format_png && starts_with(data, png_signature, 8))
    return png_size(data, width, height);
  if (format == image_format_jpeg && starts_with(data, "\xFF\xD8", 2))
    return jpeg_size(data, width, height);
  return false;
}

}  // namespace qrl
