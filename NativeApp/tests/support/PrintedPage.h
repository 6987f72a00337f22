#pragma once

// Reads a printed PDF back with poppler's pdfinfo and pdftoppm: the first
// page's size and rotation, and where its dark pixels are.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrl::testing {

struct PrintedPage {
  bool read = false;
  double width = 0;  // points, as the page's MediaBox (before /Rotate)
  double height = 0;
  int rotation = 0;  // the page's /Rotate
  bool has_ink = false;
  // The box around the dark pixels, in points from the page's own top-left
  // corner (the /Rotate of the page undone).
  double ink_left = 0, ink_top = 0, ink_right = 0, ink_bottom = 0;
};

// Rendered at `dpi` (a finer raster gives a finer box).
PrintedPage read_printed_page(const std::string& pdf, int dpi = 144);

// The first page rendered in grey at `dpi` without smoothing, so that an
// image drawn one pixel per dot at that resolution comes back dot for dot:
// one byte a pixel (0 black, 255 white), rows top to bottom, /Rotate
// applied. Empty (0 x 0) when it cannot be rendered.
struct GreyRaster {
  int width = 0;
  int height = 0;
  std::string pixels;
  bool dark(int x, int y) const {
    return uint8_t(pixels[size_t(y) * size_t(width) + size_t(x)]) < 128;
  }
};
GreyRaster render_printed_page(const std::string& pdf, int dpi);

}  // namespace qrl::testing
