/*
 * Builds image bytes in memory for tests. Cairo surfaces become PNG through a stream callback that
 * appends to a string. JPEGs come from libjpeg's memory destination, fed one row at a time by a
 * callback. The GIF and PNG headers are written byte by byte. The label drawing is shared by the
 * PNG and JPEG labels, and a progressive JPEG is made longer by repeating its last scan.
 */
#include "TestImages.h"

#include <cairo.h>
#include <jpeglib.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

namespace qrl::testing {
namespace {

// Cairo's write callback appends each chunk to the std::string passed as the closure.
cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Writes the surface as PNG and destroys it.
std::string png_of(cairo_surface_t* surface) {
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_to, &png);
  // The surface is destroyed before the status check, so it is released on failure too.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("PNG not written");
  return png;
}

void put_u32(std::string& out, uint32_t value) {
  // Big-endian, as PNG stores integers: 13 gives the bytes 00 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
}

// A white label with a rule at the top and bars in its lower half.
cairo_surface_t* label_surface(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 20, 20, width - 40, 8);
  // Bars start every 7 pixels from x 20, each (x / 7) % 3 + 1 wide: x 20 gives 3, 27 gives 1 and
  // 34 gives 2. Each bar spans from height / 2 for height / 4.
  for (int x = 20; x < width - 20; x += 7)
    cairo_rectangle(cr, x, height / 2, (x / 7) % 3 + 1, height / 4);
  // A single fill paints the rule and all the bars. The flush makes the pixels readable through
  // cairo_image_surface_get_data.
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

// A baseline JPEG, quality 95, whose rows `fill_row` writes (one byte a
// sample: grey, or red, green, blue).
std::string jpeg_of(int width, int height, bool grey,
                    const std::function<void(int y, unsigned char* row)>& fill_row,
                    bool progressive = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer, which is copied into the string and then freed with
  // free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // One row of width × components bytes, reused for every scanline.
  std::vector<unsigned char> row(size_t(width) * size_t(info.input_components));
  JSAMPROW rows[1] = {row.data()};
  while (info.next_scanline < info.image_height) {
    fill_row(int(info.next_scanline), row.data());
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return jpeg;
}

}  // namespace

std::string make_png(int width, int height, uint32_t argb) {
  // Fully opaque colours use an RGB24 surface and others ARGB32; for example, 0x80FF0000 is red at
  // alpha 128/255.
  bool opaque = (argb >> 24) == 0xFF;
  cairo_surface_t* surface =
      cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // SOURCE writes the colour as given instead of blending it with the surface's initial content.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return png_of(surface);
}

std::string make_marked_png(int width, int height, int square) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // A black square of side `square` at the top-left corner; the rest stays white.
  cairo_rectangle(cr, 0, 0, square, square);
  cairo_fill(cr);
  cairo_destroy(cr);
  return png_of(surface);
}

std::string make_label_png(int width, int height) {
  return png_of(label_surface(width, height));
}

std::string make_label_jpeg(int width, int height) {
  cairo_surface_t* surface = label_surface(width, height);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::string jpeg = jpeg_of(width, height, true, [&](int y, unsigned char* row) {
    // Each RGB24 pixel is one native uint32 whose low byte is blue. The label is only black and
    // white, so blue equals grey. The stride may exceed width × 4, hence the per-row offset.
    const auto* line = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * size_t(stride));
    for (int x = 0; x < width; ++x) row[x] = (unsigned char)(line[x] & 0xFF);  // black or white
  });
  cairo_surface_destroy(surface);
  return jpeg;
}

std::string make_jpeg(int width, int height, uint32_t rgb, bool grey) {
  return jpeg_of(width, height, grey, [&](int, unsigned char* row) {
    for (int x = 0; x < width; ++x) {
      if (grey) {
        // Grey takes only the low byte of rgb.
        row[x] = (unsigned char)(rgb & 0xFF);
      } else {
        row[size_t(x) * 3] = (unsigned char)((rgb >> 16) & 0xFF);
        row[size_t(x) * 3 + 1] = (unsigned char)((rgb >> 8) & 0xFF);
        row[size_t(x) * 3 + 2] = (unsigned char)(rgb & 0xFF);
      }
    }
  });
}

std::string make_progressive_jpeg(int width, int height, int repeats) {
  std::string jpeg = jpeg_of(
      width, height, true,
      [&](int y, unsigned char* row) {
        // A diagonal ramp whose byte wraps every 16 steps of x + y.
        for (int x = 0; x < width; ++x) row[x] = (unsigned char)((x + y) * 16);
      },
      true);
  // The last scan runs from its start-of-scan marker to the end-of-image
  // marker, the file's last two bytes.
  const size_t last_scan = jpeg.rfind("\xFF\xDA");
  // Inside scan data every 0xFF is followed by a stuffed zero, so rfind finds the marker itself.
  // The scan is appended `repeats` times before the end-of-image marker, and 0 leaves the file
  // unchanged.
  const std::string scan = jpeg.substr(last_scan, jpeg.size() - 2 - last_scan);
  std::string repeated = jpeg.substr(0, jpeg.size() - 2);
  for (int i = 0; i < repeats; ++i) repeated += scan;
  return repeated + "\xFF\xD9";
}

std::string gif_header() {
  // The length is given because the bytes include zeros, which would otherwise end the string.
  return std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
}

std::string png_header_only(uint32_t width, uint32_t height) {
  // The signature, then an IHDR chunk of length 13 carrying width and height; no image data
  // follows.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_u32(png, 13);
  png += "IHDR";
  put_u32(png, width);
  put_u32(png, height);
  png += std::string("\x08\x06\x00\x00\x00", 5);
  put_u32(png, 0);  // CRC: never checked before the size is
  return png;
}

}  // namespace qrl::testing
