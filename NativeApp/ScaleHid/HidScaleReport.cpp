/*
 * Parses a HID report descriptor and, when it names the Scales page, finds the input report
 * holding weight, status and unit, plus optional scaling, buttons and a zero control, then decodes
 * reports of that layout into tenths of an ounce. Parser walks the items once, keeping global
 * state (with push/pop), local usages reset at each main item, and one MainItem per recorded data
 * item with its bit offset inside its report. read_descriptor groups input items by report ID and
 * searches them with find_variable, find_selector and buttons_of, which turn items into HidFields
 * through field_of. decode_report then reads those fields with extract and field_value and
 * converts the weight with tenths_of_ounces.
 */
#include "HidScaleReport.h"

#include <algorithm>
#include <map>

namespace scale_hid {

namespace {

constexpr uint32_t k_scales_page = 0x8D;
constexpr uint32_t k_button_page = 0x09;
constexpr uint32_t usage(uint32_t page, uint32_t id) {
  // A full usage: page in the high 16 bits, id in the low 16; for example usage(0x8D, 0x40) is
  // 0x8D0040.
  return page << 16 | id;
}
constexpr uint32_t k_data_weight = usage(k_scales_page, 0x40);
constexpr uint32_t k_data_scaling = usage(k_scales_page, 0x41);
constexpr uint32_t k_weight_unit = usage(k_scales_page, 0x50);
constexpr uint32_t k_scale_status = usage(k_scales_page, 0x70);
constexpr uint32_t k_zero_scale = usage(k_scales_page, 0x80);

// Nanograms in one unit of the Weight Unit usages 0x51 to 0x5C. The tael is
// the Hong Kong one (37.799 g).
constexpr int64_t k_unit_nanograms[] = {
    1000000LL,           // milligram
    1000000000LL,        // gram
    1000000000000LL,     // kilogram
    200000000LL,         // carat
    37799364167LL,       // tael
    64798910LL,          // grain
    1555173840LL,        // pennyweight
    1000000000000000LL,  // metric ton
    907184740000000LL,   // avoirdupois (short) ton
    31103476800LL,       // troy ounce
    28349523125LL,       // ounce
    453592370000LL,      // pound
};
// Equal to the ounce entry above; it is the divisor of every conversion.
constexpr int64_t k_ounce_nanograms = 28349523125LL;
// The widest power of ten tenths_of_ounces accepts, in either sign.
constexpr int k_largest_exponent = 12;

enum class MainKind { input, output, feature };

struct GlobalState {
  uint32_t usage_page = 0;
  int32_t logical_minimum = 0;
  // Logical Maximum is kept raw with its byte size because whether it is sign-extended depends on
  // the Logical Minimum in force at the main item.
  int64_t logical_maximum_raw = 0;
  int logical_maximum_size = 0;
  int32_t unit_exponent = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
};

// Consecutive usages: first, first + 1, ..., first + count - 1.
struct UsageRun {
  uint32_t first = 0;
  uint32_t count = 0;
  // Computed in 64 bits so a run reaching 0xFFFFFFFF does not wrap.
  uint64_t last() const { return uint64_t{first} + count - 1; }
};

struct LocalState {
  std::vector<UsageRun> usages;  // in descriptor order
  uint32_t count = 0;            // usages in all runs
  // A Usage Minimum waits here for its Maximum, in either order, before they form a run.
  std::optional<uint32_t> minimum, maximum;
};

// A main item with data fields: report_count fields of report_size bits
// from bit_offset on. A variable item's field i has usage i (the fields
// beyond the usages repeat the last one); an array item is one selector over
// all its usages.
struct MainItem {
  MainKind kind = MainKind::input;
  uint8_t report_id = 0;
  bool variable = false;
  uint32_t bit_offset = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  int32_t logical_minimum = 0;
  int32_t logical_maximum = 0;
  int32_t unit_exponent = 0;
  std::vector<UsageRun> usages;
  uint32_t usage_count = 0;
};

// What one report holds so far.
struct ReportExtent {
  uint64_t bits = 0;
  // fields is checked against k_most_fields in main_item.
  uint32_t fields = 0;  // main items with usages, padding not counted
};

int32_t signed_value(uint32_t data, int size) {
  switch (size) {
    case 1:
      // Sign-extends from the item's byte size: one byte 0xFF gives -1, while a four-byte value is
      // taken as is.
      return static_cast<int8_t>(data);
    case 2:
      return static_cast<int16_t>(data);
    default:
      return static_cast<int32_t>(data);
  }
}

// A usage given in a local item: with its own page when it is four bytes.
uint32_t full_usage(uint32_t data, int size, uint32_t page) {
  // Short usages keep only their low 16 bits under the current Usage Page; a four-byte usage such
  // as 0x008D0040 carries its own page.
  return size == 4 ? data : usage(page, data & 0xFFFF);
}

// The unit exponent item holds a 4-bit signed number; larger values are
// taken as a signed byte, as some devices write them.
int32_t unit_exponent(uint32_t data, int size) {
  // For example 0x0E gives 14 - 16 = -2, while a one-byte 0xFE goes through signed_value and also
  // gives -2.
  if (data <= 0x0F) return data >= 8 ? static_cast<int32_t>(data) - 16 : static_cast<int32_t>(data);
  return signed_value(data, size);
}

// Reads a descriptor into one record per main item. Sizes and offsets are
// added in 64 bits and checked against the caps as they grow, so a hostile
// descriptor is refused before it costs more than its own length.
class Parser {
 public:
  std::vector<MainItem> items;
  std::map<std::pair<MainKind, uint8_t>, ReportExtent> reports;
  bool uses_report_ids = false;
  bool scales_page = false;
  size_t usage_runs = 0;
  std::string refused;

  void parse(const std::vector<uint8_t>& d) {
    if (d.size() > k_longest_descriptor) {
      refuse("is longer than " + std::to_string(k_longest_descriptor) + " bytes");
      return;
    }
    GlobalState global;
    std::vector<GlobalState> stack;
    LocalState local;
    size_t i = 0;
    while (i < d.size()) {
      const uint8_t prefix = d[i++];
      // A long item's first data byte is its data size, then comes its tag; both are skipped with
      // the data. A truncated item ends the parse quietly, keeping what was read.
      if (prefix == 0xFE) {  // long item: size, tag, data
        if (i + 2 > d.size()) return;
        i += 2 + d[i];
        continue;
      }
      // Size code 3 means four bytes, not three.
      const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
      if (i + size > d.size()) return;
      uint32_t data = 0;
      for (int b = 0; b < size; ++b) data |= static_cast<uint32_t>(d[i + b]) << (8 * b);
      i += size;
      const int type = (prefix >> 2) & 3, tag = prefix >> 4;
      bool read = true;
      if (type == 0) {
        switch (tag) {
          case 0x8:
            read = main_item(MainKind::input, data, global, local);
            break;
          case 0x9:
            read = main_item(MainKind::output, data, global, local);
            break;
          case 0xB:
            read = main_item(MainKind::feature, data, global, local);
            break;
          default:  // collections
            break;
        }
        // Every main item, collections included, clears the local usages, so usages never carry
        // over to the next item.
        local = LocalState();
      } else if (type == 1) {
        read = global_item(tag, data, size, global, stack);
      } else if (type == 2) {
        read = local_item(tag, data, size, global, local);
      }
      if (!read) return;
    }
  }

  size_t report_length(MainKind kind, uint8_t report_id) const {
    auto found = reports.find({kind, report_id});
    const uint64_t bits = found == reports.end() ? 0 : found->second.bits;
    // Bits round up to whole bytes, plus the report ID byte when the descriptor uses IDs: 40 bits
    // give 5 bytes, or 6 with IDs.
    return static_cast<size_t>((bits + 7) / 8) + (uses_report_ids ? 1 : 0);
  }

 private:
  bool refuse(std::string why) {
    refused = std::move(why);
    return false;
  }

  bool global_item(int tag, uint32_t data, int size, GlobalState& global,
                   std::vector<GlobalState>& stack) {
    switch (tag) {
      case 0x0:
        global.usage_page = data;
        if (data == k_scales_page) scales_page = true;
        break;
      case 0x1:
        global.logical_minimum = signed_value(data, size);
        break;
      case 0x2:
        global.logical_maximum_raw = data;
        global.logical_maximum_size = size;
        break;
      case 0x5:
        global.unit_exponent = unit_exponent(data, size);
        break;
      case 0x7:
        if (data > k_largest_report_size)
          return refuse("has a Report Size over " + std::to_string(k_largest_report_size) +
                        " bits");
        global.report_size = data;
        break;
      case 0x8:
        // Report ID 0 is refused because 0 stands for no report ID throughout.
        if (data == 0 || data > 0xFF) return refuse("has a report ID outside 1 to 255");
        global.report_id = static_cast<uint8_t>(data);
        uses_report_ids = true;
        break;
      case 0x9:
        if (data > k_most_usages)
          return refuse("has a Report Count over " + std::to_string(k_most_usages));
        global.report_count = data;
        break;
      case 0xA:
        stack.push_back(global);
        break;
      case 0xB:
        // A Pop with nothing pushed is ignored.
        if (!stack.empty()) {
          global = stack.back();
          stack.pop_back();
        }
        break;
      default:
        break;
    }
    return true;
  }

  bool local_item(int tag, uint32_t data, int size, const GlobalState& global, LocalState& local) {
    const uint32_t u = full_usage(data, size, global.usage_page);
    if ((u >> 16) == k_scales_page) scales_page = true;
    switch (tag) {
      case 0x0:
        return add_usages(local, u, u);
      case 0x1:
        local.minimum = u;
        break;
      case 0x2:
        local.maximum = u;
        break;
      default:
        return true;
    }
    if (!local.minimum || !local.maximum) return true;
    const uint32_t first = *local.minimum, last = *local.maximum;
    local.minimum.reset();
    local.maximum.reset();
    return add_usages(local, first, last);
  }

  bool add_usages(LocalState& local, uint32_t first, uint32_t last) {
    // A Usage Minimum above its Maximum adds nothing and is not refused.
    if (last < first) return true;  // an empty range
    // Counted in 64 bits so the full range 0 to 0xFFFFFFFF does not wrap before the cap check.
    const uint64_t count = uint64_t{last} - first + 1;
    if (local.count + count > k_most_usages)
      return refuse("has more than " + std::to_string(k_most_usages) + " usages in one main item");
    local.usages.push_back({first, static_cast<uint32_t>(count)});
    local.count += static_cast<uint32_t>(count);
    return true;
  }

  bool main_item(MainKind kind, uint32_t data, const GlobalState& g, const LocalState& l) {
    ReportExtent& report = reports[{kind, g.report_id}];
    const uint64_t offset = report.bits;
    // The report grows before any other check, so padding and constant items still move the
    // offsets of later fields.
    report.bits += uint64_t{g.report_size} * g.report_count;
    // For example Report Size 8 with Report Count 16384 makes 131072 bits, over the cap of 16383
    // bytes (131064 bits), and is refused.
    if (report.bits > (k_longest_report - 1) * 8)
      return refuse("lays out a report of more than " + std::to_string(k_longest_report - 1) +
                    " bytes");
    if (l.count == 0) return true;  // padding
    // Constant and unreadable items with usages still count toward the field cap, though they are
    // not recorded.
    if (++report.fields > k_most_fields)
      return refuse("has more than " + std::to_string(k_most_fields) + " fields in one report");
    const bool constant = (data & 1) != 0;
    // Nothing to read; an array of no selectors, as a field, would lie past
    // its own bits.
    if (constant || g.report_size == 0 || g.report_size > 32 || g.report_count == 0) return true;
    MainItem item;
    item.kind = kind;
    item.report_id = g.report_id;
    item.variable = (data & 2) != 0;
    item.bit_offset = static_cast<uint32_t>(offset);
    item.report_size = g.report_size;
    item.report_count = g.report_count;
    item.logical_minimum = g.logical_minimum;
    // With a non-negative minimum the maximum is unsigned: one byte 0xFF gives 255 with minimum 0,
    // but -1 with minimum -128.
    item.logical_maximum =
        g.logical_minimum < 0
            ? signed_value(static_cast<uint32_t>(g.logical_maximum_raw), g.logical_maximum_size)
            : static_cast<int32_t>(g.logical_maximum_raw);
    item.unit_exponent = g.unit_exponent;
    item.usages = l.usages;
    item.usage_count = l.count;
    usage_runs += l.usages.size();
    items.push_back(std::move(item));
    return true;
  }
};

bool is_button(uint32_t u) {
  return (u >> 16) == k_button_page;
}

// The usage of a variable item's field.
uint32_t usage_at(const MainItem& item, uint32_t index) {
  for (const UsageRun& run : item.usages) {
    if (index < run.count) return run.first + index;
    index -= run.count;
  }
  // Fields past the usages repeat the last one; items are recorded only with usages, so back() has
  // a run.
  return static_cast<uint32_t>(item.usages.back().last());
}

HidField field_of(const MainItem& item, uint32_t index) {
  HidField field;
  // Fields of one item are packed back to back, so field 3 of an 8-bit item at offset 16 starts at
  // bit 40.
  field.bit_offset = item.bit_offset + index * item.report_size;
  field.bit_size = item.report_size;
  field.logical_minimum = item.logical_minimum;
  field.logical_maximum = item.logical_maximum;
  field.unit_exponent = item.unit_exponent;
  field.array = !item.variable;
  if (item.variable) {
    field.usages = {usage_at(item, index)};
  } else {
    // An array field carries every usage in order, so a value minus logical_minimum indexes it in
    // selected_usage.
    field.usages.reserve(item.usage_count);
    for (const UsageRun& run : item.usages) {
      for (uint32_t k = 0; k < run.count; ++k) field.usages.push_back(run.first + k);
    }
  }
  return field;
}

// The first field of a variable item whose usage lies in low..high.
std::optional<uint32_t> first_field_with(const MainItem& item, uint32_t low, uint32_t high) {
  uint64_t index = 0;
  for (const UsageRun& run : item.usages) {
    if (run.last() >= low && run.first <= high) {
      // The index of the first matching usage: a run 0x8D0070 to 0x8D0078 starting at field 2,
      // searched for 0x8D0074, gives 2 + 4 = 6.
      const uint64_t at = index + std::max(run.first, low) - run.first;
      // An index past Report Count names no field, and later runs only have larger indices.
      if (at >= item.report_count) break;  // later runs come later still
      return static_cast<uint32_t>(at);
    }
    index += run.count;
  }
  return std::nullopt;
}

bool holds(const MainItem& item, uint32_t low, uint32_t high) {
  return std::any_of(item.usages.begin(), item.usages.end(),
                     [&](const UsageRun& run) { return run.last() >= low && run.first <= high; });
}

// The status and unit fields: a selector over their named usages, or a
// variable field of the collection usage whose value counts from 1.
std::optional<HidField> find_selector(const std::vector<const MainItem*>& items,
                                      uint32_t collection, uint32_t last) {
  for (const MainItem* item : items) {
    // Selector fields wider than 16 bits are skipped.
    if (item->report_size > 16) continue;
    if (!item->variable) {
      // An array selector must offer at least one named value; for status that is 0x8D0071 to
      // 0x8D0078.
      if (holds(*item, collection + 1, last)) return field_of(*item, 0);
    } else if (const std::optional<uint32_t> index =
                   first_field_with(*item, collection, collection)) {
      return field_of(*item, *index);
    }
  }
  return std::nullopt;
}

std::optional<HidField> find_variable(const std::vector<const MainItem*>& items, uint32_t wanted) {
  for (const MainItem* item : items) {
    if (!item->variable) continue;
    if (const std::optional<uint32_t> index = first_field_with(*item, wanted, wanted))
      return field_of(*item, *index);
  }
  return std::nullopt;
}

// The one-bit button fields, in descriptor order, as many as the agent can
// be told about.
std::vector<HidField> buttons_of(const std::vector<const MainItem*>& items) {
  std::vector<HidField> buttons;
  for (const MainItem* item : items) {
    if (!item->variable || item->report_size != 1) continue;
    auto add = [&](uint64_t from, uint64_t to) {
      // The range is clamped to the item's fields, and filling stops once k_most_buttons are kept.
      for (uint64_t i = from; i <= to && i < item->report_count; ++i) {
        if (buttons.size() == k_most_buttons) return;
        buttons.push_back(field_of(*item, static_cast<uint32_t>(i)));
      }
    };
    const uint32_t low = usage(k_button_page, 0), high = usage(k_button_page, 0xFFFF);
    uint64_t index = 0;
    for (const UsageRun& run : item->usages) {
      const uint64_t first = std::max(run.first, low), last = std::min<uint64_t>(run.last(), high);
      // Only the part of each run on the Button page is taken, at its field indices.
      if (first <= last) add(index + first - run.first, index + last - run.first);
      index += run.count;
    }
    // Fields beyond the usages repeat the last usage, so when that is a button they are all added
    // as buttons too.
    if (is_button(usage_at(*item, item->usage_count - 1))) add(index, item->report_count);
  }
  return buttons;
}

uint32_t extract(const uint8_t* data, size_t size, uint32_t offset, uint32_t bits) {
  uint64_t value = 0;
  for (uint32_t b = 0; b < bits; ++b) {
    const uint32_t at = offset + b;
    // Bits past the end of the data read as zero; bits go least significant first within each
    // byte.
    if (at / 8 >= size) break;
    if ((data[at / 8] >> (at % 8)) & 1) value |= uint64_t(1) << b;
  }
  return static_cast<uint32_t>(value);
}

int64_t field_value(const HidField& field, const uint8_t* data, size_t size, bool force_signed) {
  const uint32_t raw = extract(data, size, field.bit_offset, field.bit_size);
  if ((field.logical_minimum < 0 || force_signed) && field.bit_size < 32 &&
      (raw >> (field.bit_size - 1)) & 1) {
    // Sign-extends from the field width: an 8-bit raw 0xFE gives 254 - 256 = -2.
    return static_cast<int64_t>(raw) - (int64_t(1) << field.bit_size);
  }
  // A 32-bit field with its top bit set reaches here and is sign-extended by the cast.
  if (field.logical_minimum < 0 || force_signed) return static_cast<int32_t>(raw);
  return raw;
}

// The usage a selector's value picks; 0 for none.
uint32_t selected_usage(const HidField& field, uint32_t collection, int64_t value) {
  if (!field.array)
    return value > 0 && value < 0x10 ? collection + static_cast<uint32_t>(value) : 0;
  // For an array with logical minimum 1 over 0x8D0051 to 0x8D005C, value 2 picks index 1, again
  // the gram.
  const int64_t index = value - field.logical_minimum;
  if (index < 0 || index >= static_cast<int64_t>(field.usages.size())) return 0;
  return field.usages[static_cast<size_t>(index)];
}

}  // namespace

const char* status_text(ScaleStatus status) {
  switch (status) {
    case ScaleStatus::fault:
      return "reports a fault";
    case ScaleStatus::stable_at_zero:
      return "is at zero";
    case ScaleStatus::in_motion:
      return "is settling";
    case ScaleStatus::stable:
      return "is stable";
    case ScaleStatus::under_zero:
      return "reads under zero: zero it with nothing on it";
    case ScaleStatus::over_limit:
      return "is over its weight limit";
    case ScaleStatus::needs_calibration:
      return "needs calibrating";
    case ScaleStatus::needs_rezeroing:
      return "needs zeroing: zero it with nothing on it";
    // Falls out of the switch so that unknown, and any value outside the enumeration, get the same
    // text.
    case ScaleStatus::unknown:
      break;
  }
  return "sends an unknown status";
}

DescriptorFacts read_descriptor(const std::vector<uint8_t>& descriptor) {
  Parser parser;
  parser.parse(descriptor);
  DescriptorFacts facts;
  facts.scales_page = parser.scales_page;
  facts.refused = parser.refused;
  facts.items = parser.items.size();
  facts.usage_runs = parser.usage_runs;
  // A refused descriptor, or one without the Scales page, keeps only the parse counts.
  if (!facts.refused.empty() || !facts.scales_page) return facts;

  // The first input report with weight, status and unit is the data report.
  std::map<uint8_t, std::vector<const MainItem*>> inputs;
  for (const MainItem& item : parser.items) {
    if (item.kind == MainKind::input) inputs[item.report_id].push_back(&item);
  }
  for (const auto& [report_id, items] : inputs) {
    const std::optional<HidField> weight = find_variable(items, k_data_weight);
    const std::optional<HidField> status = find_selector(items, k_scale_status, k_scale_status + 8);
    const std::optional<HidField> unit = find_selector(items, k_weight_unit, k_weight_unit + 12);
    // A weight narrower than 8 bits is not taken as the data report.
    if (!weight || !status || !unit || weight->bit_size < 8) continue;
    ScaleLayout layout;
    layout.report_id = report_id;
    layout.length = parser.report_length(MainKind::input, report_id);
    layout.weight = *weight;
    layout.status = *status;
    layout.unit = *unit;
    layout.scaling = find_variable(items, k_data_scaling);
    layout.buttons = buttons_of(items);
    // The zero control is looked for in all output and feature items, whatever their report ID,
    // and the first one in descriptor order wins.
    for (const MainItem& item : parser.items) {
      if (item.kind == MainKind::input || !item.variable) continue;
      const std::optional<uint32_t> index = first_field_with(item, k_zero_scale, k_zero_scale);
      if (!index) continue;
      layout.zero = ScaleLayout::Control{item.kind == MainKind::feature, item.report_id,
                                         parser.report_length(item.kind, item.report_id),
                                         field_of(item, *index)};
      break;
    }
    facts.layout = std::move(layout);
    break;
  }
  return facts;
}

std::optional<int32_t> tenths_of_ounces(int64_t raw, int exponent, uint32_t unit_usage) {
  const uint32_t id = unit_usage & 0xFFFF;
  // Only the twelve units 0x8D0051 to 0x8D005C are known; the table is indexed by id - 0x51.
  if ((unit_usage >> 16) != k_scales_page || id < 0x51 || id > 0x5C) return std::nullopt;
  if (exponent > k_largest_exponent || exponent < -k_largest_exponent) return std::nullopt;
  // raw * 10^exponent * unit / ounce * 10, in integers so that whole ounces
  // and pounds come out exact.
  __int128 numerator = static_cast<__int128>(raw) * k_unit_nanograms[id - 0x51] * 10;
  __int128 denominator = k_ounce_nanograms;
  for (int e = 0; e < exponent; ++e) numerator *= 10;
  for (int e = 0; e > exponent; --e) denominator *= 10;
  const bool negative = numerator < 0;
  if (negative) numerator = -numerator;
  // Rounds half up on the magnitude, so negatives round half away from zero: 2 pounds at exponent
  // 0 gives 9071847400000 / 28349523125 = exactly 320 tenths, and 1000 grams at exponent -1 gives
  // about 35.27, so 35.
  __int128 tenths = (numerator * 2 + denominator) / (denominator * 2);
  if (negative) tenths = -tenths;
  if (tenths > INT32_MAX || tenths < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(tenths);
}

std::optional<Reading> decode_report(const ScaleLayout& layout, const uint8_t* report,
                                     size_t size) {
  if (layout.report_id != 0) {
    // With report IDs, the first byte must be this report's ID; it is then dropped so field
    // offsets count from the data.
    if (size < 1 || report[0] != layout.report_id) return std::nullopt;
    ++report;
    --size;
  }
  // layout.length includes the ID byte, so it is added back before comparing.
  if (size + (layout.report_id != 0 ? 1 : 0) < layout.length) return std::nullopt;
  Reading reading;
  const uint32_t status = selected_usage(layout.status, k_scale_status,
                                         field_value(layout.status, report, size, false));
  // Status usages 0x8D0071 to 0x8D0078 map onto the enumeration values 1 to 8; anything else
  // leaves the status unknown.
  if (status > k_scale_status && status <= k_scale_status + 8) {
    reading.status = static_cast<ScaleStatus>(status - k_scale_status);
  }
  const uint32_t unit =
      selected_usage(layout.unit, k_weight_unit, field_value(layout.unit, report, size, false));
  // A power of ten is signed whatever the descriptor's logical minimum says.
  const int exponent = layout.scaling
                           ? static_cast<int>(field_value(*layout.scaling, report, size, true))
                           : layout.weight.unit_exponent;
  reading.tenths =
      tenths_of_ounces(field_value(layout.weight, report, size, false), exponent, unit);
  for (size_t b = 0; b < layout.buttons.size() && b < 32; ++b) {
    // Bit b of buttons is the b-th button field, so at most 32 are read.
    if (extract(report, size, layout.buttons[b].bit_offset, 1)) reading.buttons |= 1u << b;
  }
  return reading;
}

std::vector<uint8_t> zero_report(const ScaleLayout::Control& control) {
  // hidraw takes the report number first, 0 for a device without report IDs.
  const size_t payload = control.report_id != 0 ? control.length - 1 : control.length;
  // The payload is kept at least one byte so the zero bit always has somewhere to go.
  std::vector<uint8_t> report(1 + std::max<size_t>(payload, 1), 0);
  report[0] = control.report_id;
  const uint32_t at = control.field.bit_offset;
  // Only the lowest bit of the Zero Scale field is set, making its value 1; an offset beyond the
  // buffer leaves the report all zeros.
  if (1 + at / 8 < report.size()) report[1 + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
  return report;
}

}  // namespace scale_hid
