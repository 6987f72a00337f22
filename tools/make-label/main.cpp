// make-label: a sample shipping label, drawn to the dot, as a PNG.
//
//   make-label [--dpi N] [--width INCHES] [--height INCHES] OUT.png
//
// Defaults: 203 dpi, 4 x 6 inches (812 x 1218 dots). The label carries a
// one-dot frame on its outermost dots, so that a printout shows at once
// whether it was scaled, shifted or cut; a bar pattern, whose bars are one,
// two and three dots wide, shows whether single dots survived. It says
// plainly that it is a sample and not postage.

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  double dpi = 203;
  double width = 4;
  double height = 6;
  std::string out;
};

int usage(const char* why) {
  if (why) std::fprintf(stderr, "make-label: %s\n", why);
  std::fprintf(stderr, "usage: make-label [--dpi N] [--width INCHES] [--height INCHES] OUT.png\n");
  return why ? 64 : 0;
}

bool number(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= low && value <= high;
}

void text_at(cairo_t* cr, double x, double y, double size, const char* text, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text);
}

// Whole-dot rectangles, so that nothing is smoothed across dot boundaries.
void fill_dots(cairo_t* cr, int x, int y, int w, int h) {
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void draw(cairo_t* cr, int w, int h, double dpi) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);

  // The frame on the outermost dots.
  fill_dots(cr, 0, 0, w, 1);
  fill_dots(cr, 0, h - 1, w, 1);
  fill_dots(cr, 0, 0, 1, h);
  fill_dots(cr, w - 1, 0, 1, h);

  const double pt = dpi / 72.0;  // dots per point
  const int margin = int(std::lround(dpi / 8));
  const int inner = w - 2 * margin;

  // Header band.
  const int band = int(std::lround(dpi * 0.55));
  fill_dots(cr, margin, margin, inner, band);
  cairo_set_source_rgb(cr, 1, 1, 1);
  text_at(cr, margin + 10 * pt, margin + band * 0.68, 20 * pt, "SAMPLE LABEL", true);
  cairo_set_source_rgb(cr, 0, 0, 0);
  text_at(cr, margin, margin + band + 22 * pt, 11 * pt, "Not postage: a demo print.");

  // Addresses.
  int y = margin + band + int(std::lround(dpi * 0.7));
  const char* from[] = {"FROM:", "Demo Sender", "1 Loopback Lane", "Localhost, LH 00001"};
  for (const char* line : from) {
    text_at(cr, margin, y, 10 * pt, line, line == from[0]);
    y += int(std::lround(13 * pt));
  }
  y += int(std::lround(dpi * 0.3));
  fill_dots(cr, margin, y, inner, 3);
  y += int(std::lround(dpi * 0.4));
  const char* to[] = {"SHIP TO:", "Demo Recipient", "127 Example Street", "Testville, TV 12345"};
  for (const char* line : to) {
    text_at(cr, margin + int(dpi * 0.4), y, 14 * pt, line, line == to[0]);
    y += int(std::lround(18 * pt));
  }

  // Bars of one, two and three dots with gaps of the same widths.
  const int bars_top = h - margin - int(std::lround(dpi * 1.6));
  const int bars_height = int(std::lround(dpi * 1.1));
  fill_dots(cr, margin, bars_top - int(std::lround(dpi * 0.25)), inner, 3);
  unsigned pattern = 0x9E3779B9u;
  for (int x = margin + int(dpi / 4); x < w - margin - int(dpi / 4);) {
    pattern = pattern * 1664525u + 1013904223u;
    const int bar = 1 + int((pattern >> 24) % 3);
    const int gap = 1 + int((pattern >> 16) % 3);
    fill_dots(cr, x, bars_top, bar, bars_height);
    x += bar + gap;
  }
  text_at(cr, margin + int(dpi / 4), h - margin - int(std::lround(dpi * 0.2)), 9 * pt,
          "SAMPLE 0000 0000 0000 0000 0000");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    double* target = arg == "--dpi"      ? &options.dpi
                     : arg == "--width"  ? &options.width
                     : arg == "--height" ? &options.height
                                         : nullptr;
    if (arg == "--help") return usage(nullptr);
    if (target) {
      const double high = target == &options.dpi ? 1200 : 40;
      if (i + 1 >= argc || !number(argv[++i], target == &options.dpi ? 72 : 1, high, *target))
        return usage(("bad value for " + arg).c_str());
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else if (options.out.empty()) {
      options.out = arg;
    } else {
      return usage("more than one output file");
    }
  }
  if (options.out.empty()) return usage("no output file");

  const int w = int(std::lround(options.width * options.dpi));
  const int h = int(std::lround(options.height * options.dpi));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  draw(cr, w, h, options.dpi);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, options.out.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "make-label: cannot write %s: %s\n", options.out.c_str(),
                 cairo_status_to_string(status));
    return 1;
  }
  std::printf("%s: %d x %d dots, %.0f dpi\n", options.out.c_str(), w, h, options.dpi);
  return 0;
}
