#pragma once

// The plain print types the printing system and the agent share: printers
// with their papers, trays and margins, orientations and image formats. All
// lengths are in inches.

#include <cstdint>
#include <string>
#include <vector>

namespace qrl {

enum print_orientation : int32_t {
  orientation_default = 0,
  orientation_portrait = 1,
  orientation_landscape = 2,
};

enum image_format : int32_t {
  image_format_none = 0,
  image_format_png = 1,
  image_format_jpeg = 2,
  image_format_gif = 3,
};

// The sides a paper of its own size may have, in inches. CUPS takes sizes in
// whole hundredths of a millimetre and multiplies them by 1000 in an int when
// it names them: 845 inches is the last whole inch that still fits.
constexpr double k_min_custom_paper_inches = 0.01;
constexpr double k_max_custom_paper_inches = 845;

// Lengths in inches.
struct Margins {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool valid = false;  // false when the source had no margins

  bool operator==(const Margins& other) const {
    return top == other.top && left == other.left && bottom == other.bottom &&
           right == other.right && valid == other.valid;
  }
  bool operator!=(const Margins& other) const { return !(*this == other); }
};

struct Paper {
  std::string ppd_name;  // the PPD's name of the paper; may be empty
  std::string name;      // localized display name
  std::string id;        // the printing system's id of the paper
  double width = 0;
  double height = 0;
  Margins margins;  // imageable-area margins
  bool is_custom = false;

  bool operator==(const Paper& other) const {
    return ppd_name == other.ppd_name && name == other.name && id == other.id &&
           width == other.width && height == other.height && margins == other.margins &&
           is_custom == other.is_custom;
  }
  bool operator!=(const Paper& other) const { return !(*this == other); }
};

// One choice of the PPD option "InputSlot".
struct Tray {
  std::string id;  // the choice keyword
  std::string name;
  bool is_default = false;

  bool operator==(const Tray& other) const {
    return id == other.id && name == other.name && is_default == other.is_default;
  }
  bool operator!=(const Tray& other) const { return !(*this == other); }
};

struct Printer {
  std::string id;
  std::string name;
  bool is_default = false;
  int32_t default_tray = -1;  // index of the last tray marked default, -1 for none
  int32_t orientation = 0;    // landscape rotation in degrees, 0..359 when negative in the PPD
  uint32_t dpi = 0;           // the resolution it prints at by default, 0 when it does not say
  Margins margins;            // the PPD's custom-size margins
  std::vector<Tray> trays;    // PPD order
  std::vector<Paper> papers;  // printing-system order

  // Printers compare equal when id, name, default flag, default tray, trays and
  // papers are equal; orientation, resolution and margins take no part.
  bool same_as(const Printer& other) const {
    return id == other.id && name == other.name && is_default == other.is_default &&
           default_tray == other.default_tray && trays == other.trays && papers == other.papers;
  }
};

using PrinterList = std::vector<Printer>;

}  // namespace qrl
