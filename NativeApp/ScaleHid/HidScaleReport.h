#pragma once

// Reading a USB HID scale: what its report descriptor says about the reports
// it sends (the Scales usage page, 0x8D), and what one Scale Data Report
// means in tenths of an ounce. Pure functions, no device.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scale_hid {

// One field of a report: where it sits and what it holds.
struct HidField {
  uint32_t bit_offset = 0;  // from the first byte after the report ID
  uint32_t bit_size = 0;
  int32_t logical_minimum = 0;
  int32_t logical_maximum = 0;
  int32_t unit_exponent = 0;
  bool array = false;  // a selector: the value picks one of usages
  // Variable field: its usage. Array: the usages the values 1.. select
  // (logical_minimum selects usages.front()).
  std::vector<uint32_t> usages;  // usage page << 16 | usage id
};

// Caps on a report descriptor, the kernel's own: a device over them is
// refused whole, with the reason. Within them a parse keeps one record per
// main item, however many fields the item's Report Count makes.
inline constexpr size_t k_longest_descriptor = 4096;  // bytes
// Usages of one main item; also the largest Report Count.
inline constexpr uint32_t k_most_usages = 12288;
// Bits of one field.
inline constexpr uint32_t k_largest_report_size = 256;
// Main items with usages in one report.
inline constexpr uint32_t k_most_fields = 256;
// Bytes of one report, its report ID included (the data at most one less).
inline constexpr size_t k_longest_report = 16384;
// Buttons the agent can be told about.
inline constexpr size_t k_most_buttons = 32;

// The report a scale sends its weight in, as its descriptor lays it out.
struct ScaleLayout {
  uint8_t report_id = 0;  // 0: the device uses no report IDs
  size_t length = 0;      // bytes read from the device, report ID included
  HidField status, unit, weight;
  std::optional<HidField> scaling;  // Data Scaling: the weight's power of ten
  // Zeroing: an output or feature report with the Zero Scale usage.
  struct Control {
    bool feature = false;  // else an output report
    uint8_t report_id = 0;
    size_t length = 0;
    HidField field;
  };
  std::optional<Control> zero;
  // Buttons (usage page 9) in the weight report, in descriptor order; the
  // first k_most_buttons.
  std::vector<HidField> buttons;
};

struct DescriptorFacts {
  bool scales_page = false;           // the descriptor names the Scales page
  std::optional<ScaleLayout> layout;  // absent: not the standard data report
  // Why the descriptor is refused ("has a Report Count over 12288", ...);
  // empty when it was read. A refused descriptor has no layout.
  std::string refused;
  // What the parse kept: one record per main item with data fields, holding
  // its usages as runs (a Usage, or a Usage Minimum to Maximum).
  size_t items = 0;
  size_t usage_runs = 0;
};

DescriptorFacts read_descriptor(const std::vector<uint8_t>& descriptor);

// The state a report gives the scale in.
enum class ScaleStatus {
  unknown,
  fault,
  stable_at_zero,
  in_motion,
  stable,
  under_zero,
  over_limit,
  needs_calibration,
  needs_rezeroing,
};

const char* status_text(ScaleStatus status);

struct Reading {
  ScaleStatus status = ScaleStatus::unknown;
  // Tenths of an ounce, rounded to the nearest; absent when the report holds
  // no weight that fits (unknown unit, out of range).
  std::optional<int32_t> tenths;
  uint32_t buttons = 0;  // bit n: button n + 1 is down
};

// The reading in report (as read from the device: report ID first when the
// device uses them); absent when the report is not the layout's data report.
std::optional<Reading> decode_report(const ScaleLayout& layout, const uint8_t* report, size_t size);

// Tenths of an ounce for raw * 10^exponent of the weight unit with that usage
// id (0x51 milligram ... 0x5C pound), rounded half away from zero; absent
// for an unknown unit or a result beyond 32 bits.
std::optional<int32_t> tenths_of_ounces(int64_t raw, int exponent, uint32_t unit_usage);

// The report that zeroes the scale, as hidraw takes it: the report ID first
// (0 when the device uses none).
std::vector<uint8_t> zero_report(const ScaleLayout::Control& control);

}  // namespace scale_hid
