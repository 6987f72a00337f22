/*
 * Renders a test label into a white image the size of the paper in printer dots, then sends it
 * through a PrintManager print job. draw_test_label frames the paper edge and the imageable area,
 * puts four rulers along that area and writes the label's facts in the middle with a built-in dot
 * font. Canvas drops every dot outside the image, so drawing code need not clip. print_test_label
 * finds the printer, refreshing the catalogue once if needed, picks the named or default paper and
 * a resolution, then draws and prints. It reports through a TestLabelResult, which
 * test_label_summary turns into one sentence.
 */
#include "printing/TestLabel.h"

#include "logging/NativeAppLogging.h"
#include "platform/PrintBackend.h"
#include "printing/ImageFormat.h"
#include "printing/PrintJob.h"
#include "printing/PrintManager.h"
#include "product/PlatformInfo.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace qrl {
namespace {

// The label's text in a 5 x 7 dot font of its own: the core draws no text
// (the printing helper, which could, takes pixels only), and a fixed bitmap
// scaled by whole dots stays sharp at any printer resolution. Each glyph is
// eight rows of five dots, '#' inked, rows separated by a blank: capitals
// and digits take the first seven, descenders the eighth.
constexpr int k_glyph_columns = 5;
constexpr int k_glyph_rows = 8;
constexpr int k_cap_rows = 7;
constexpr int k_cell_columns = k_glyph_columns + 1;  // one dot between characters
constexpr int k_cell_rows = k_glyph_rows + 2;        // two between lines

// Indexed by character code minus ' ', one entry per printable ASCII character; row r, column c of
// a glyph is at index r * 6 + c of its string.
constexpr const char* k_glyphs[] = {
    "..... ..... ..... ..... ..... ..... ..... .....",  // space
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. .....",  // !
    ".#.#. .#.#. .#.#. ..... ..... ..... ..... .....",  // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. .....",  // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#.. .....",  // $
    "##... ##..# ...#. ..#.. .#... #..## ...## .....",  // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# .....",  // &
    "..#.. ..#.. .#... ..... ..... ..... ..... .....",  // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#. .....",  // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#... .....",  // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. ..... .....",  // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. ..... .....",  // +
    "..... ..... ..... ..... ..... .##.. ..#.. .#...",  // ,
    "..... ..... ..... ##### ..... ..... ..... .....",  // -
    "..... ..... ..... ..... ..... .##.. .##.. .....",  // .
    "..... ....# ...#. ..#.. .#... #.... ..... .....",  // /
    ".###. #...# #..## #.#.# ##..# #...# .###. .....",  // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. .....",  // 1
    ".###. #...# ....# ...#. ..#.. .#... ##### .....",  // 2
    "##### ...#. ..#.. ...#. ....# #...# .###. .....",  // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#. .....",  // 4
    "##### #.... ####. ....# ....# #...# .###. .....",  // 5
    "..##. .#... #.... ####. #...# #...# .###. .....",  // 6
    "##### ....# ...#. ..#.. .#... .#... .#... .....",  // 7
    ".###. #...# #...# .###. #...# #...# .###. .....",  // 8
    ".###. #...# #...# .#### ....# ...#. .##.. .....",  // 9
    "..... .##.. .##.. ..... .##.. .##.. ..... .....",  // :
    "..... .##.. .##.. ..... .##.. ..#.. .#... .....",  // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#. .....",  // <
    "..... ..... ##### ..... ##### ..... ..... .....",  // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#... .....",  // >
    ".###. #...# ....# ...#. ..#.. ..... ..#.. .....",  // ?
    ".###. #...# ....# .##.# #.#.# #.#.# .###. .....",  // @
    ".###. #...# #...# ##### #...# #...# #...# .....",  // A
    "####. #...# #...# ####. #...# #...# ####. .....",  // B
    ".###. #...# #.... #.... #.... #...# .###. .....",  // C
    "###.. #..#. #...# #...# #...# #..#. ###.. .....",  // D
    "##### #.... #.... ####. #.... #.... ##### .....",  // E
    "##### #.... #.... ####. #.... #.... #.... .....",  // F
    ".###. #...# #.... #.### #...# #...# .#### .....",  // G
    "#...# #...# #...# ##### #...# #...# #...# .....",  // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",  // I
    "..### ...#. ...#. ...#. ...#. #..#. .##.. .....",  // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...# .....",  // K
    "#.... #.... #.... #.... #.... #.... ##### .....",  // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...# .....",  // M
    "#...# #...# ##..# #.#.# #..## #...# #...# .....",  // N
    ".###. #...# #...# #...# #...# #...# .###. .....",  // O
    "####. #...# #...# ####. #.... #.... #.... .....",  // P
    ".###. #...# #...# #...# #.#.# #..#. .##.# .....",  // Q
    "####. #...# #...# ####. #.#.. #..#. #...# .....",  // R
    ".#### #.... #.... .###. ....# ....# ####. .....",  // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",  // T
    "#...# #...# #...# #...# #...# #...# .###. .....",  // U
    "#...# #...# #...# #...# #...# .#.#. ..#.. .....",  // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. .....",  // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...# .....",  // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.. .....",  // Y
    "##### ....# ...#. ..#.. .#... #.... ##### .....",  // Z
    ".###. .#... .#... .#... .#... .#... .###. .....",  // [
    "..... #.... .#... ..#.. ...#. ....# ..... .....",  // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###. .....",  // ]
    "..#.. .#.#. #...# ..... ..... ..... ..... .....",  // ^
    "..... ..... ..... ..... ..... ..... ##### .....",  // _
    ".#... ..#.. ...#. ..... ..... ..... ..... .....",  // `
    "..... ..... .###. ....# .#### #...# .#### .....",  // a
    "#.... #.... #.##. ##..# #...# #...# ####. .....",  // b
    "..... ..... .###. #.... #.... #...# .###. .....",  // c
    "....# ....# .##.# #..## #...# #...# .#### .....",  // d
    "..... ..... .###. #...# ##### #.... .###. .....",  // e
    "..##. .#..# .#... ###.. .#... .#... .#... .....",  // f
    "..... ..... .#### #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...# .....",  // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. .....",  // i
    "...#. ..... ..##. ...#. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#. .....",  // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",  // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...# .....",  // m
    "..... ..... #.##. ##..# #...# #...# #...# .....",  // n
    "..... ..... .###. #...# #...# #...# .###. .....",  // o
    "..... ..... ####. #...# #...# ####. #.... #....",  // p
    "..... ..... .#### #...# #...# .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #.... .....",  // r
    "..... ..... .###. #.... .###. ....# ####. .....",  // s
    ".#... .#... ###.. .#... .#... .#..# ..##. .....",  // t
    "..... ..... #...# #...# #...# #..## .##.# .....",  // u
    "..... ..... #...# #...# #...# .#.#. ..#.. .....",  // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#. .....",  // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...# .....",  // x
    "..... ..... #...# #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... ##### .....",  // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. .....",  // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",  // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... .....",  // }
    "..... ..... .#... #.#.# ...#. ..... ..... .....",  // ~
};
constexpr char k_first_glyph = ' ';
constexpr char k_last_glyph = '~';
static_assert(sizeof k_glyphs / sizeof *k_glyphs == k_last_glyph - k_first_glyph + 1,
              "one glyph per printable ASCII character");

// Every glyph: rows of five '#' or '.', each but the last followed by a blank.
constexpr bool glyphs_well_formed() {
  // Eight rows of five with seven separating blanks make 47 characters. The terminating NUL is
  // checked too, so a longer glyph also fails.
  constexpr int length = k_glyph_rows * (k_glyph_columns + 1) - 1;
  for (const char* glyph : k_glyphs) {
    for (int i = 0; i < length; ++i) {
      // Every sixth position (index 5, 11, ...) must be the blank between rows.
      const bool between_rows = i % (k_glyph_columns + 1) == k_glyph_columns;
      if (between_rows ? glyph[i] != ' ' : glyph[i] != '#' && glyph[i] != '.') return false;
    }
    if (glyph[length] != '\0') return false;
  }
  return true;
}
static_assert(glyphs_well_formed(), "a glyph of the label font is malformed");

// The characters of UTF-8 text as the font has them: anything beyond
// printable ASCII (one '?' per character, however many bytes it takes).
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80 && c < 0xC0) continue;  // a continuation byte: its character is out already
    // A lead byte (0xC0 and above) or a control byte lands here and becomes the one '?' for its
    // character.
    out += c >= ' ' && c <= '~' ? char(c) : '?';
  }
  return out;
}

constexpr uint32_t k_white = 0xFFFFFFFFu;
constexpr uint32_t k_black = 0xFF000000u;

// A little tolerance in dots: sizes in inches come from hundredths of a
// millimetre and do not always make whole dots exactly.
constexpr double k_dot_slack = 1e-6;

// Draws black dots into a DecodedImage it refers to but does not own; the image must outlive the
// canvas and keep its size.
class Canvas {
 public:
  explicit Canvas(platform::DecodedImage& image) : _image(image) {}

  int width() const { return int(_image.width); }
  int height() const { return int(_image.height); }

  void dot(int x, int y) {
    // Anything outside the image is silently dropped, so rulers, frames and text may run past the
    // edges.
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    _image.pixels[size_t(y) * _image.width + size_t(x)] = k_black;
  }
  // A filled rectangle of w x h dots from (x, y); nothing when either is <= 0.
  void fill(int x, int y, int w, int h) {
    for (int row = y; row < y + h; ++row)
      for (int column = x; column < x + w; ++column) dot(column, row);
  }
  // Corners are inclusive: a side from left to right covers right - left + 1 dots. Each side is
  // one dot thick, and the sides overlap at the corners.
  void frame(int left, int top, int right, int bottom) {
    fill(left, top, right - left + 1, 1);
    fill(left, bottom, right - left + 1, 1);
    fill(left, top, 1, bottom - top + 1);
    fill(right, top, 1, bottom - top + 1);
  }
  // Text from (x, y), its top-left corner, each font dot `scale` x `scale`
  // printer dots.
  void text(int x, int y, const std::string& line, int scale) {
    for (char c : printable(line)) {
      // printable() keeps every character within ' '..'~', so the index is 0..94.
      const char* glyph = k_glyphs[c - k_first_glyph];
      for (int row = 0; row < k_glyph_rows; ++row) {
        for (int column = 0; column < k_glyph_columns; ++column) {
          if (glyph[row * (k_glyph_columns + 1) + column] == '#')
            fill(x + column * scale, y + row * scale, scale, scale);
        }
      }
      // Advances by the glyph's five dots plus one blank column, each scaled.
      x += k_cell_columns * scale;
    }
  }

 private:
  platform::DecodedImage& _image;
};

// Width without the trailing blank column: 3 characters at scale 2 take 3 * 6 * 2 - 2 = 34 dots.
// It counts printable() characters, so it matches what text() draws.
int text_width(const std::string& line, int scale) {
  return int(printable(line).size()) * k_cell_columns * scale - scale;
}

// The ticks of a ruler: how long each kind is, in dots, and the scale of its
// numbers. A number sits beside its long tick beyond the medium ticks' reach,
// so that it never touches a shorter tick.
struct TickLengths {
  int scale = 1;
  int short_dots = 0;
  int medium_dots = 0;
  int long_dots = 0;
};

// At 203 dpi: scale round(2.03) = 2, short round(10.15) = 10, medium max(12, round(18.27)) = 18,
// long 18 + 2 + 7 * 2 + 2 = 36. Below 50 dpi, scale and the short tick sit at their floors of 1
// and 3.
TickLengths tick_lengths(uint32_t dpi) {
  TickLengths t;
  t.scale = std::max(1, int(std::lround(dpi / 100.0)));
  t.short_dots = std::max(3, int(std::lround(dpi * 0.05)));
  t.medium_dots = std::max(t.short_dots + 2, int(std::lround(dpi * 0.09)));
  // A long tick reaches 2 dots past the medium ticks, then a number's cap height at this scale,
  // then 2 more. A number starting `beyond` from the edge therefore ends inside the long tick's
  // reach.
  t.long_dots = t.medium_dots + 2 + k_cap_rows * t.scale + 2;
  return t;
}

enum class Edge { top, left, bottom, right };

// One ruler along an edge of the imageable area: positions measured from the
// paper's own edge (dot 0), ticks from the area's edge inwards, every unit,
// longer every `medium` and every `major` units, the major ones numbered
// (by major units: inches, centimetres).
struct Ruler {
  Edge edge;
  double units_per_inch;
  uint32_t medium;
  uint32_t major;
};

// Walks n = 0, 1, ..., turning each into a dot position measured from the paper's edge. Positions
// before the area are skipped and the loop stops at the first one past it, so the ticks keep the
// paper's own scale even where a margin cuts the first ones off.
void draw_ruler(Canvas& canvas, const Ruler& ruler, uint32_t dpi, int area_left, int area_top,
                int area_right, int area_bottom) {
  const TickLengths t = tick_lengths(dpi);
  const bool across = ruler.edge == Edge::top || ruler.edge == Edge::bottom;
  const int first = across ? area_left : area_top;
  const int last = across ? area_right : area_bottom;
  for (uint32_t n = 0;; ++n) {
    const int at = int(test_label_tick_dot(n, ruler.units_per_inch, dpi));
    if (at > last) break;
    if (at < first) continue;
    // With the rulers used here (medium 5, major 10): n = 10 is long and numbered 1, n = 15 is
    // medium, n = 13 is short.
    const bool major = n % ruler.major == 0;
    const int length = major ? t.long_dots : n % ruler.medium == 0 ? t.medium_dots : t.short_dots;
    const std::string number = std::to_string(n / ruler.major);
    const int gap = 2 * t.scale;
    const int number_width = text_width(number, t.scale);
    // A number stays clear of the ruler that crosses this one at its end.
    const int number_end = at + gap + (across ? number_width : k_cap_rows * t.scale) - 1;
    // No number at 0, nor where it would reach into the last long-tick length of the ruler, the
    // band where the crossing ruler's ticks run.
    const bool numbered = major && n > 0 && number_end < last - t.long_dots;
    const int beyond = t.medium_dots + 2;  // where a number may start, from the edge
    switch (ruler.edge) {
      case Edge::top:
        canvas.fill(at, area_top, 1, length);
        if (numbered) canvas.text(at + gap, area_top + beyond, number, t.scale);
        break;
      case Edge::bottom:
        // Bottom and right ticks grow inwards from the area's last dot, so each starts at the edge
        // minus its length plus one.
        canvas.fill(at, area_bottom - length + 1, 1, length);
        if (numbered)
          canvas.text(at + gap, area_bottom - beyond - k_cap_rows * t.scale + 1, number, t.scale);
        break;
      case Edge::left:
        canvas.fill(area_left, at, length, 1);
        if (numbered) canvas.text(area_left + beyond, at + gap, number, t.scale);
        break;
      case Edge::right:
        canvas.fill(area_right - length + 1, at, length, 1);
        if (numbered)
          canvas.text(area_right - beyond - number_width + 1, at + gap, number, t.scale);
        break;
    }
  }
}

std::string inches_text(double inches) {
  return format_text("%.2f", inches);
}

std::vector<std::string> label_lines(const TestLabelFacts& facts) {
  // Order matters: draw_text_block drops lines from the end when room runs out.
  std::vector<std::string> lines;
  lines.push_back("Test label");
  lines.push_back("Printer: " + facts.printer_name);
  lines.push_back("Paper: " + facts.paper_name);
  lines.push_back(format_text("Size: %s x %s in (%.1f x %.1f mm)",
                              inches_text(facts.paper_width).c_str(),
                              inches_text(facts.paper_height).c_str(), facts.paper_width * 25.4,
                              facts.paper_height * 25.4));
  const Margins& m = facts.margins;
  if (!m.valid)
    lines.push_back("Margins: not known (inner frame = paper)");
  else
    lines.push_back(format_text("Margins: T %s L %s B %s R %s in", inches_text(m.top).c_str(),
                                inches_text(m.left).c_str(), inches_text(m.bottom).c_str(),
                                inches_text(m.right).c_str()));
  lines.push_back(format_text("Resolution: %u dpi%s", facts.dpi,
                              facts.dpi_assumed ? " (assumed: the printer does not say)" : ""));
  lines.push_back("Ticks: 1/10 in top and left, 1 mm bottom and right");
  lines.push_back("Frames: paper edge, imageable area");
  lines.push_back("Date: " + facts.date);
  lines.push_back("Agent version: " + facts.version);
  return lines;
}

// The text in the middle, about 0.07 in high where the room allows: smaller
// when the lines would not fit one below the other, a long line smaller on
// its own, cut when it does not fit even at one dot per font dot; lines
// beyond the room are left out (the first ones matter most).
void draw_text_block(Canvas& canvas, const std::vector<std::string>& lines, uint32_t dpi, int left,
                     int top, int right, int bottom) {
  const int room_x = right - left + 1;
  const int room_y = bottom - top + 1;
  if (room_x <= 0 || room_y <= 0) return;
  // Starts at the ruler numbers' scale (2 at 203 dpi) and shrinks it until all lines, 10 font rows
  // each, fit the height. At scale 1, lines that still do not fit are dropped below.
  int scale = std::max(1, int(std::lround(dpi / 100.0)));
  while (scale > 1 && int(lines.size()) * k_cell_rows * scale > room_y) --scale;
  int y = top;
  for (const std::string& line : lines) {
    // Only the glyph's 8 rows must fit, not the gap after them.
    if (y + k_glyph_rows * scale - 1 > bottom) break;
    int line_scale = scale;
    while (line_scale > 1 && text_width(line, line_scale) > room_x) --line_scale;
    std::string shown = printable(line);
    // n characters need n * 6 * s - s dots, so n = (room_x + s) / (6 * s); at room_x 100 and scale
    // 1, 101 / 6 = 16 characters.
    const size_t fit = size_t((room_x + line_scale) / (k_cell_columns * line_scale));
    if (shown.size() > fit) shown = shown.substr(0, fit);
    canvas.text(left, y, shown, line_scale);
    // Lines advance by the block's scale, not the line's, so a shrunk line keeps the same spacing.
    y += k_cell_rows * scale;
  }
}

std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant POSIX form fills this local tm rather than a shared one.
  localtime_r(&now, &local);
  char text[32];
  // The format gives 16 characters, within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string paper_list(const Printer& printer) {
  std::string names;
  for (const Paper& paper : printer.papers) {
    if (!names.empty()) names += ", ";
    names += "\"" + paper.name + "\"";
  }
  return names.empty() ? "none" : names;
}

std::string printer_list(const PrinterList& printers) {
  std::string names;
  for (const Printer& printer : printers) {
    if (!names.empty()) names += ", ";
    // Adds the name in parentheses only when it differs from the id.
    names += printer.id == printer.name ? printer.id : printer.id + " (" + printer.name + ")";
  }
  return names;
}

std::string unknown_printer_text(const std::string& printer, const PrinterList& printers) {
  if (printers.empty())
    return format_text(
        "Printer \"%s\" not found: the print server (CUPS) lists no printers. Start it "
        "(systemctl start cups) or add the printer in the system's printer settings.",
        printer.c_str());
  return format_text(
      "Printer \"%s\" not found. Name one of: %s (\"lpstat -p\" lists the same queues).",
      printer.c_str(), printer_list(printers).c_str());
}

}  // namespace

// Counts the whole dots that fit in a length. The 1e-6 slack lets a product that falls just short
// through rounding, such as 811.9999999, still count as 812. Non-positive lengths, NaN and results
// of 4e9 or more give 0, which callers treat as no size.
uint32_t test_label_dots(double inches, uint32_t dpi) {
  const double dots = std::floor(inches * dpi + k_dot_slack);
  return dots > 0 && dots < 4e9 ? uint32_t(dots) : 0;
}

// Tick n sits at n units converted to dots and rounded: tenths at 203 dpi put tick 1 at 20 and
// tick 10 at 203; millimetres put tick 1 at round(7.99) = 8.
uint32_t test_label_tick_dot(uint32_t n, double units_per_inch, uint32_t dpi) {
  return uint32_t(std::lround(n * double(dpi) / units_per_inch));
}

platform::DecodedImage draw_test_label(const TestLabelFacts& facts) {
  platform::DecodedImage image;
  // For dpi 0, or a size that fails the checks below, the image comes back empty, which callers
  // test with pixels.empty().
  if (facts.dpi == 0) return image;
  const uint32_t width = test_label_dots(facts.paper_width, facts.dpi);
  const uint32_t height = test_label_dots(facts.paper_height, facts.dpi);
  // The printing helper draws at most 32767 dots a side.
  if (width == 0 || height == 0 || width > 32767 || height > 32767 ||
      uint64_t(width) * height > k_max_image_pixels)
    return image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height, k_white);
  Canvas canvas(image);

  const int right = int(width) - 1, bottom = int(height) - 1;
  canvas.frame(0, 0, right, bottom);

  // The imageable area's edge: its first and last whole dots.
  int area_left = 0, area_top = 0, area_right = right, area_bottom = bottom;
  const Margins& m = facts.margins;
  if (m.valid) {
    // The area spans the first and last whole dots inside the margins. Left and top round up, for
    // example 0.125 in at 203 dpi gives ceil(25.375) = 26. Right and bottom are the dots that fit
    // before the margin, minus one.
    area_left = int(std::ceil(m.left * facts.dpi - k_dot_slack));
    area_top = int(std::ceil(m.top * facts.dpi - k_dot_slack));
    area_right = int(test_label_dots(facts.paper_width - m.right, facts.dpi)) - 1;
    area_bottom = int(test_label_dots(facts.paper_height - m.bottom, facts.dpi)) - 1;
    // Margins that leave no area at least two dots wide and tall fall back to the whole paper.
    if (area_left >= area_right || area_top >= area_bottom) {
      area_left = area_top = 0;
      area_right = right;
      area_bottom = bottom;
    }
  }
  canvas.frame(area_left, area_top, area_right, area_bottom);

  // Each ruler gives its edge, units per inch, a medium tick every 5 units and a numbered tick
  // every 10: tenths numbered in inches on the top and left, millimetres numbered in centimetres
  // on the bottom and right.
  const Ruler rulers[] = {{Edge::top, 10, 5, 10},
                          {Edge::left, 10, 5, 10},
                          {Edge::bottom, 25.4, 5, 10},
                          {Edge::right, 25.4, 5, 10}};
  for (const Ruler& ruler : rulers)
    draw_ruler(canvas, ruler, facts.dpi, area_left, area_top, area_right, area_bottom);

  const TickLengths t = tick_lengths(facts.dpi);
  // Keeps the text clear of the long ticks and their numbers: a long tick, the number gap of 2 *
  // scale, and 2 dots more.
  const int inset = t.long_dots + 2 * t.scale + 2;
  draw_text_block(canvas, label_lines(facts), facts.dpi, area_left + inset, area_top + inset,
                  area_right - inset, area_bottom - inset);
  return image;
}

TestLabelResult print_test_label(PrintManager& manager, const std::string& printer_name,
                                 const std::string& paper_name) {
  TestLabelResult result;
  const Printer* printer = find_printer(manager.printers(), printer_name);
  // When the printer is not found, the catalogue is refreshed once, and the lookup repeats only if
  // the refresh reported a change.
  if (!printer && manager.update_printers())
    printer = find_printer(manager.printers(), printer_name);
  if (!printer) {
    result.status = unknown_printer_text(printer_name, manager.printers());
    return result;
  }
  result.printer_id = printer->id;
  result.printer_name = printer->name;

  Paper paper;
  if (!paper_name.empty()) {
    const Paper* found = find_paper(*printer, paper_name);
    if (!found) {
      result.status =
          format_text("The printer %s has no paper \"%s\". Name one of: %s.", printer->id.c_str(),
                      paper_name.c_str(), paper_list(*printer).c_str());
      return result;
    }
    paper = *found;
  } else {
    QrlError error;
    // The manager's default paper is used instead; its error becomes a status with the "failed: "
    // prefix that test_label_summary strips.
    if (!manager.default_paper(printer->id, paper, error)) {
      result.status = "failed: " + error_text(&error);
      return result;
    }
    // The catalogue's record of it has its display name.
    if (const Paper* listed = find_paper(*printer, paper.id)) paper = *listed;
  }
  result.paper_id = paper.id;
  result.paper_name = paper.name;
  result.paper_width = paper.width;
  result.paper_height = paper.height;
  result.margins = paper.margins;
  // A printer reporting 0 dpi gets k_default_print_dpi, and the result is flagged as assumed.
  result.dpi = printer->dpi != 0 ? printer->dpi : k_default_print_dpi;
  result.dpi_assumed = printer->dpi == 0;

  TestLabelFacts facts;
  facts.printer_name = printer->name;
  facts.paper_name = paper.name;
  facts.paper_width = paper.width;
  facts.paper_height = paper.height;
  facts.margins = paper.margins;
  facts.dpi = result.dpi;
  facts.dpi_assumed = result.dpi_assumed;
  facts.date = local_date();
  facts.version = application_version();
  const platform::DecodedImage image = draw_test_label(facts);
  if (image.pixels.empty()) {
    result.status = format_text(
        "failed: a test label of %.2f x %.2f in at %u dpi is too large to draw. Choose a "
        "smaller paper.",
        paper.width, paper.height, result.dpi);
    return result;
  }
  QRL_INFO("Test label: printer %s, paper %s (%.2f x %.2f in), %u dpi%s", printer->id.c_str(),
           paper.id.c_str(), paper.width, paper.height, result.dpi,
           result.dpi_assumed ? " (assumed)" : "");

  PrintOptions options;
  options.printer_id = printer->id;
  options.paper_id = paper.id;
  options.dpi = result.dpi;
  // Portrait, because the label is drawn in the paper's own width by height.
  options.orientation = orientation_portrait;
  manager.run_print_job(options, image);
  result.status = manager.print_status();
  // Success is judged only by the manager's status being exactly "succeeded".
  result.ok = result.status == "succeeded";
  return result;
}

TestLabelResult print_test_label(std::unique_ptr<platform::PrintBackend> backend,
                                 const std::string& printer, const std::string& paper) {
  // The manager and the backend it now owns last for this one call only.
  PrintManager manager(std::move(backend));
  return print_test_label(manager, printer, paper);
}

bool test_label_printers(platform::PrintBackend& backend, PrinterList& printers,
                         std::string& problem) {
  QrlError error;
  // On success printers holds the listing and problem is left untouched; on failure problem gets a
  // sentence with the backend's error.
  if (backend.list_printers(printers, error)) return true;
  problem = format_text(
      "The printers cannot be listed: %s. Check that the print server (CUPS) runs "
      "(systemctl start cups).",
      error_text(&error).c_str());
  return false;
}

std::string test_label_summary(const TestLabelResult& result) {
  if (!result.ok) {
    const std::string& status = result.status;
    // A status starting with "failed: " loses those 8 characters. Others, such as the unknown
    // printer or paper texts, are shown as they are.
    const bool print_status = status.rfind("failed: ", 0) == 0;
    return "Test label not printed: " + (print_status ? status.substr(8) : status);
  }
  // The printer shows as its id, or as name (id) when they differ. The concatenated temporary
  // lives until the end of the full expression, so its c_str() is still valid while format_text
  // runs.
  return format_text("Test label printed on %s, paper %s (%s x %s in), %u dpi%s.",
                     result.printer_id == result.printer_name
                         ? result.printer_id.c_str()
                         : (result.printer_name + " (" + result.printer_id + ")").c_str(),
                     result.paper_name.c_str(), inches_text(result.paper_width).c_str(),
                     inches_text(result.paper_height).c_str(), result.dpi,
                     result.dpi_assumed ? " (assumed: the printer does not say)" : "");
}

}  // namespace qrl
