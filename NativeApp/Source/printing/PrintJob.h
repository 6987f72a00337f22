#pragma once

// One image on one page: chooses printer, tray, paper and orientation, places
// the image at 72 / dpi points per pixel from the page's top-left corner
// (never scaled to the page, cut off at its edge) and hands the page to the
// printing system.

#include "printing/PrintOptions.h"
#include "printing/PrintStatus.h"
#include "printing/PrinterCatalogue.h"

#include <cstdint>

namespace qrl {

namespace platform {
class PrintBackend;
struct DecodedImage;
}  // namespace platform

constexpr uint32_t k_default_print_dpi = 200;
constexpr double k_points_per_inch = 72.0;

// The image's size on the page in points: pixels x 72 / dpi, truncated to
// whole points (401 pixels at 200 dpi give 144 points). dpi must not be 0.
uint64_t image_extent_points(uint32_t pixels, uint32_t dpi);

class PrintJob {
 public:
  PrintJob(platform::PrintBackend& backend, const PrinterList& printers)
      : _backend(backend), _printers(printers) {}

  // Prints `image` with `options`; failed when nothing was printed.
  PrintStatus print(const PrintOptions& options, const platform::DecodedImage& image);

 private:
  platform::PrintBackend& _backend;
  const PrinterList& _printers;
};

}  // namespace qrl
