/*
 * Inspects a PDF produced by a print test by running the poppler command-line tools.
 * read_printed_page takes page size and rotation from pdfinfo's text, renders a grey PGM with
 * pdftoppm, and finds the bounding box of dark pixels in unrotated page coordinates, converted to
 * points. render_printed_page renders through pdftocairo to PNG and decodes it with the agent's
 * image decoder into a grey byte raster. Temporary raster files are written next to the PDF and
 * deleted after reading.
 */
#include "PrintedPage.h"

#include "TestEnvironment.h"
#include "platform/ImageDecoder.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qrl::testing {
namespace {

// Returns whatever was read, or an empty string if the pipe cannot be opened.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Returns the rest of the line after "name:", leading spaces included. A missing name gives an
// empty string.
std::string field(const std::string& info, const std::string& name) {
  size_t at = info.find(name + ":");
  if (at == std::string::npos) return {};
  size_t end = info.find('\n', at);
  return info.substr(at + name.size() + 1, end - at - name.size() - 1);
}

// A binary PGM (P5, maxval 255): width, height and the grey bytes.
bool read_pgm(const std::string& data, int& width, int& height, std::string& pixels) {
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  if (magic != "P5" || maxval != 255) return false;
  // Skips the single whitespace byte that ends the header, so that tellg points at the first
  // pixel.
  in.get();
  size_t offset = size_t(in.tellg());
  pixels = data.substr(offset);
  return pixels.size() >= size_t(width) * size_t(height);
}

}  // namespace

PrintedPage read_printed_page(const std::string& pdf, int dpi) {
  PrintedPage page;
  std::string info = command_output("pdfinfo '" + pdf + "' 2>/dev/null");
  // pdfinfo writes sizes as "612 x 792 pts"; the leading space in the format skips the padding
  // after the colon. On failure the page keeps read = false.
  if (sscanf(field(info, "Page size").c_str(), " %lf x %lf", &page.width, &page.height) != 2)
    return page;
  // A missing "Page rot" line gives atoi(""), which is 0.
  page.rotation = std::atoi(field(info, "Page rot").c_str());

  std::string root = pdf + "-raster";
  std::string command = "pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " '" + pdf +
                        "' '" + root + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return page;
  std::string data = read_file(root + ".pgm");
  unlink((root + ".pgm").c_str());
  int w = 0, h = 0;
  std::string pixels;
  if (!read_pgm(data, w, h, pixels)) return page;
  page.read = true;

  // Raster pixel (x, y) back to the unrotated page (u, v); wp, hp: page size in pixels.
  bool turned = page.rotation == 90 || page.rotation == 270;
  // The raster shows the rotated page, so for 90 and 270 its width is the page's height in pixels.
  int wp = turned ? h : w, hp = turned ? w : h;
  int left = wp, top = hp, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Any pixel darker than mid-grey (value below 128) counts as ink.
      if (uint8_t(pixels[size_t(y) * size_t(w) + size_t(x)]) >= 128) continue;
      int u = x, v = y;
      // For example, with rotation 90 and a page of 100 by 200 pixels, the raster is 200 by 100,
      // and raster (0, 0) maps to page (0, 199).
      if (page.rotation == 90) u = y, v = hp - 1 - x;
      if (page.rotation == 180) u = wp - 1 - x, v = hp - 1 - y;
      if (page.rotation == 270) u = wp - 1 - y, v = x;
      left = std::min(left, u), right = std::max(right, u);
      top = std::min(top, v), bottom = std::max(bottom, v);
    }
  }
  // Without ink, right stays -1 and the ink fields hold meaningless values.
  page.has_ink = right >= 0;
  double per_pixel = 72.0 / dpi;
  page.ink_left = left * per_pixel;
  page.ink_top = top * per_pixel;
  // Adding 1 covers the whole last pixel. At 144 dpi a pixel is 0.5 pt, so pixels 10 through 19
  // span 5 to 10 pt.
  page.ink_right = (right + 1) * per_pixel;
  page.ink_bottom = (bottom + 1) * per_pixel;
  return page;
}

GreyRaster render_printed_page(const std::string& pdf, int dpi) {
  // pdftocairo: pdftoppm, at a page's own resolution, places some columns
  // of an image drawn dot for dot one dot off.
  GreyRaster raster;
  const std::string root = pdf + "-dots";
  const std::string command = "pdftocairo -png -gray -antialias none -singlefile -r " +
                              std::to_string(dpi) + " '" + pdf + "' '" + root + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return raster;
  const std::string png = read_file(root + ".png");
  unlink((root + ".png").c_str());
  platform::DecodedImage image;
  std::string error;
  // On a failed render or decode, the raster is returned as default-constructed.
  if (!platform::decode_image(png, image_format_png, uint64_t(1) << 30, image, error))
    return raster;
  raster.width = int(image.width);
  raster.height = int(image.height);
  raster.pixels.resize(image.pixels.size());
  // Keeps the low 8 bits of each decoded pixel value as its grey byte.
  for (size_t i = 0; i < image.pixels.size(); ++i) raster.pixels[i] = char(image.pixels[i] & 0xFF);
  return raster;
}

}  // namespace qrl::testing
