// PNG through libpng's simplified reader, JPEG through libjpeg(-turbo).

#include "platform/ImageDecoder.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace qrl::platform {
namespace {

bool too_many_pixels(uint64_t width, uint64_t height, uint64_t max_pixels, std::string& error) {
  if (width * height <= max_pixels) return false;
  error =
      "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large";
  return true;
}

uint32_t premultiplied(uint32_t argb) {
  uint32_t alpha = argb >> 24;
  if (alpha == 0xFF) return argb;
  auto scale = [alpha](uint32_t channel) { return (channel * alpha + 127) / 255; };
  return (alpha << 24) | (scale((argb >> 16) & 0xFF) << 16) | (scale((argb >> 8) & 0xFF) << 8) |
         scale(argb & 0xFF);
}

bool decode_png(const bytes& data, uint64_t max_pixels, DecodedImage& image, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
    error = png.message;
    return false;
  }
  if (too_many_pixels(png.width, png.height, max_pixels, error)) {
    png_image_free(&png);
    return false;
  }
  bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;  // of the file, before conversion
  // Native-endian 0xAARRGGBB words: B, G, R, A in memory on little-endian machines.
  png.format = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  image.width = png.width;
  image.height = png.height;
  image.pixels.resize(size_t(png.width) * png.height);
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    error = png.message;
    png_image_free(&png);
    return false;
  }
  image.has_alpha = alpha;
  for (uint32_t& pixel : image.pixels) pixel = premultiplied(pixel);
  return true;
}

// Encoders write about ten scans; every scan makes libjpeg go over the whole
// image again, so a file of thousands of tiny scans would hold the print for
// seconds. Browsers refuse such files the same way.
constexpr int k_max_jpeg_scans = 100;

struct JpegReader {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf failed;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_failed(j_common_ptr info) {
  auto* reader = reinterpret_cast<JpegReader*>(info);  // info is the first member
  (*info->err->format_message)(info, reader->message);
  std::longjmp(reader->failed, 1);
}

// Called by libjpeg as it reads, also between the scans of a progressive file.
void jpeg_progress(j_common_ptr info) {
  auto* reader = reinterpret_cast<JpegReader*>(info);
  if (reader->info.input_scan_number <= k_max_jpeg_scans) return;
  std::snprintf(reader->message, sizeof reader->message, "JPEG image of more than %d scans refused",
                k_max_jpeg_scans);
  std::longjmp(reader->failed, 1);
}

void jpeg_warning_ignored(j_common_ptr) {}  // libjpeg would print warnings to stderr

uint32_t cmyk_pixel(const JSAMPLE* p) {
  // Adobe writes inverted CMYK: each sample is already 255 - ink.
  uint32_t k = p[3];
  auto channel = [k](uint32_t inverted) { return (inverted * k + 127) / 255; };
  return 0xFF000000u | (channel(p[0]) << 16) | (channel(p[1]) << 8) | channel(p[2]);
}

// Only trivially destructible locals here: jpeg_failed leaves with longjmp.
bool read_jpeg(JpegReader& reader, const bytes& data, uint64_t max_pixels, DecodedImage& image,
               std::string& error) {
  jpeg_decompress_struct& info = reader.info;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&info, TRUE);
  if (too_many_pixels(info.image_width, info.image_height, max_pixels, error)) return false;
  bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space =
      cmyk ? JCS_CMYK : (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? JCS_EXT_BGRX : JCS_EXT_XRGB);
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.pixels.resize(size_t(image.width) * image.height);
  JSAMPARRAY cmyk_row =
      cmyk ? (*info.mem->alloc_sarray)(j_common_ptr(&info), JPOOL_IMAGE, image.width * 4, 1)
           : nullptr;
  while (info.output_scanline < info.output_height) {
    uint32_t* row = image.pixels.data() + size_t(info.output_scanline) * image.width;
    JSAMPROW target = cmyk ? cmyk_row[0] : reinterpret_cast<JSAMPROW>(row);
    jpeg_read_scanlines(&info, &target, 1);
    for (uint32_t x = 0; x < image.width; ++x)
      row[x] = cmyk ? cmyk_pixel(cmyk_row[0] + 4 * x) : (row[x] | 0xFF000000u);
  }
  jpeg_finish_decompress(&info);
  return true;
}

bool decode_jpeg(const bytes& data, uint64_t max_pixels, DecodedImage& image, std::string& error) {
  JpegReader reader;
  reader.info.err = jpeg_std_error(&reader.errors);
  reader.errors.error_exit = jpeg_failed;
  reader.errors.output_message = jpeg_warning_ignored;
  reader.progress.progress_monitor = jpeg_progress;
  reader.message[0] = '\0';
  if (setjmp(reader.failed)) {
    jpeg_destroy_decompress(&reader.info);
    error = reader.message;
    image = DecodedImage();
    return false;
  }
  jpeg_create_decompress(&reader.info);
  reader.info.progress = &reader.progress;
  bool ok = read_jpeg(reader, data, max_pixels, image, error);
  jpeg_destroy_decompress(&reader.info);
  return ok;
}

}  // namespace

bool decode_image(const bytes& data, int32_t format, uint64_t max_pixels, DecodedImage& image,
                  std::string& error) {
  image = DecodedImage();
  if (format == image_format_png) return decode_png(data, max_pixels, image, error);
  if (format == image_format_jpeg) return decode_jpeg(data, max_pixels, image, error);
  error = "not a PNG or JPEG image";
  return false;
}

}  // namespace qrl::platform
