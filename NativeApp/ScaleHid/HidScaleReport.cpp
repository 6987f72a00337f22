#include "HidScaleReport.h"

#include <algorithm>
#include <map>

namespace scale_hid {

namespace {

constexpr uint32_t k_scales_page = 0x8D;
constexpr uint32_t k_button_page = 0x09;
constexpr uint32_t usage(uint32_t page, uint32_t id) {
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
constexpr int64_t k_ounce_nanograms = 28349523125LL;
constexpr int k_largest_exponent = 12;

enum class MainKind { input, output, feature };

struct GlobalState {
  uint32_t usage_page = 0;
  int32_t logical_minimum = 0;
  int64_t logical_maximum_raw = 0;
  int logical_maximum_size = 0;
  int32_t unit_exponent = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
};

struct LocalState {
  std::vector<uint32_t> usages;
  std::optional<uint32_t> minimum, maximum;
  void clear() { *this = LocalState(); }
};

struct ParsedField {
  MainKind kind;
  uint8_t report_id;
  HidField field;
};

int32_t signed_value(uint32_t data, int size) {
  switch (size) {
    case 1:
      return static_cast<int8_t>(data);
    case 2:
      return static_cast<int16_t>(data);
    default:
      return static_cast<int32_t>(data);
  }
}

// A usage given in a local item: with its own page when it is four bytes.
uint32_t full_usage(uint32_t data, int size, uint32_t page) {
  return size == 4 ? data : usage(page, data & 0xFFFF);
}

// The unit exponent item holds a 4-bit signed number; larger values are
// taken as a signed byte, as some devices write them.
int32_t unit_exponent(uint32_t data, int size) {
  if (data <= 0x0F) return data >= 8 ? static_cast<int32_t>(data) - 16 : static_cast<int32_t>(data);
  return signed_value(data, size);
}

struct Parser {
  std::vector<ParsedField> fields;
  std::map<std::pair<int, uint8_t>, uint32_t> bits;  // per kind and report ID
  bool uses_report_ids = false;
  bool scales_page = false;

  void main_item(MainKind kind, uint32_t data, const GlobalState& g, const LocalState& l) {
    uint32_t& offset = bits[{static_cast<int>(kind), g.report_id}];
    const bool constant = (data & 1) != 0;
    const bool variable = (data & 2) != 0;
    std::vector<uint32_t> usages = l.usages;
    if (l.minimum && l.maximum && *l.maximum >= *l.minimum && *l.maximum - *l.minimum < 256) {
      for (uint32_t u = *l.minimum; u <= *l.maximum; ++u) usages.push_back(u);
    }
    const uint32_t total = g.report_size * g.report_count;
    if (!constant && !usages.empty() && g.report_size > 0 && g.report_size <= 32) {
      const int32_t maximum =
          g.logical_minimum < 0
              ? signed_value(static_cast<uint32_t>(g.logical_maximum_raw), g.logical_maximum_size)
              : static_cast<int32_t>(g.logical_maximum_raw);
      for (uint32_t i = 0; i < (variable ? g.report_count : 1); ++i) {
        HidField field;
        field.bit_offset = offset + i * g.report_size;
        field.bit_size = g.report_size;
        field.logical_minimum = g.logical_minimum;
        field.logical_maximum = maximum;
        field.unit_exponent = g.unit_exponent;
        field.array = !variable;
        if (variable) {
          field.usages = {usages[std::min<size_t>(i, usages.size() - 1)]};
        } else {
          field.usages = usages;
        }
        fields.push_back({kind, g.report_id, field});
      }
    }
    offset += total;
  }

  void parse(const std::vector<uint8_t>& d) {
    GlobalState global;
    std::vector<GlobalState> stack;
    LocalState local;
    size_t i = 0;
    while (i < d.size()) {
      const uint8_t prefix = d[i++];
      if (prefix == 0xFE) {  // long item: size, tag, data
        if (i + 2 > d.size()) return;
        i += 2 + d[i];
        continue;
      }
      const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
      if (i + size > d.size()) return;
      uint32_t data = 0;
      for (int b = 0; b < size; ++b) data |= static_cast<uint32_t>(d[i + b]) << (8 * b);
      i += size;
      const int type = (prefix >> 2) & 3, tag = prefix >> 4;
      if (type == 0) {
        switch (tag) {
          case 0x8:
            main_item(MainKind::input, data, global, local);
            break;
          case 0x9:
            main_item(MainKind::output, data, global, local);
            break;
          case 0xB:
            main_item(MainKind::feature, data, global, local);
            break;
          default:  // collections
            break;
        }
        local.clear();
      } else if (type == 1) {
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
            global.report_size = data;
            break;
          case 0x8:
            global.report_id = static_cast<uint8_t>(data);
            uses_report_ids = true;
            break;
          case 0x9:
            global.report_count = data;
            break;
          case 0xA:
            stack.push_back(global);
            break;
          case 0xB:
            if (!stack.empty()) {
              global = stack.back();
              stack.pop_back();
            }
            break;
          default:
            break;
        }
      } else if (type == 2) {
        const uint32_t u = full_usage(data, size, global.usage_page);
        if ((u >> 16) == k_scales_page) scales_page = true;
        switch (tag) {
          case 0x0:
            local.usages.push_back(u);
            break;
          case 0x1:
            local.minimum = u;
            break;
          case 0x2:
            local.maximum = u;
            break;
          default:
            break;
        }
      }
    }
  }

  size_t report_length(MainKind kind, uint8_t report_id) const {
    auto found = bits.find({static_cast<int>(kind), report_id});
    const uint32_t total = found == bits.end() ? 0 : found->second;
    return (total + 7) / 8 + (uses_report_ids ? 1 : 0);
  }
};

bool holds(const HidField& field, uint32_t wanted_first, uint32_t wanted_last) {
  return std::any_of(field.usages.begin(), field.usages.end(),
                     [&](uint32_t u) { return u >= wanted_first && u <= wanted_last; });
}

// The status and unit fields: a selector over their named usages, or a
// variable field of the collection usage whose value counts from 1.
const HidField* find_selector(const std::vector<const HidField*>& fields, uint32_t collection,
                              uint32_t last) {
  for (const HidField* field : fields) {
    if (field->bit_size > 16) continue;
    if (field->array ? holds(*field, collection + 1, last) : holds(*field, collection, collection))
      return field;
  }
  return nullptr;
}

const HidField* find_variable(const std::vector<const HidField*>& fields, uint32_t wanted) {
  for (const HidField* field : fields) {
    if (!field->array && field->usages.front() == wanted) return field;
  }
  return nullptr;
}

uint32_t extract(const uint8_t* data, size_t size, uint32_t offset, uint32_t bits) {
  uint64_t value = 0;
  for (uint32_t b = 0; b < bits; ++b) {
    const uint32_t at = offset + b;
    if (at / 8 >= size) break;
    if ((data[at / 8] >> (at % 8)) & 1) value |= uint64_t(1) << b;
  }
  return static_cast<uint32_t>(value);
}

int64_t field_value(const HidField& field, const uint8_t* data, size_t size, bool force_signed) {
  const uint32_t raw = extract(data, size, field.bit_offset, field.bit_size);
  if ((field.logical_minimum < 0 || force_signed) && field.bit_size < 32 &&
      (raw >> (field.bit_size - 1)) & 1) {
    return static_cast<int64_t>(raw) - (int64_t(1) << field.bit_size);
  }
  if (field.logical_minimum < 0 || force_signed) return static_cast<int32_t>(raw);
  return raw;
}

// The usage a selector's value picks; 0 for none.
uint32_t selected_usage(const HidField& field, uint32_t collection, int64_t value) {
  if (!field.array)
    return value > 0 && value < 0x10 ? collection + static_cast<uint32_t>(value) : 0;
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
  if (!facts.scales_page) return facts;

  // The first input report with weight, status and unit is the data report.
  std::map<uint8_t, std::vector<const HidField*>> inputs;
  for (const ParsedField& parsed : parser.fields) {
    if (parsed.kind == MainKind::input) inputs[parsed.report_id].push_back(&parsed.field);
  }
  for (const auto& [report_id, fields] : inputs) {
    const HidField* weight = find_variable(fields, k_data_weight);
    const HidField* status = find_selector(fields, k_scale_status, k_scale_status + 8);
    const HidField* unit = find_selector(fields, k_weight_unit, k_weight_unit + 12);
    if (weight == nullptr || status == nullptr || unit == nullptr || weight->bit_size < 8) continue;
    ScaleLayout layout;
    layout.report_id = report_id;
    layout.length = parser.report_length(MainKind::input, report_id);
    layout.weight = *weight;
    layout.status = *status;
    layout.unit = *unit;
    if (const HidField* scaling = find_variable(fields, k_data_scaling)) layout.scaling = *scaling;
    for (const HidField* field : fields) {
      if (!field->array && (field->usages.front() >> 16) == k_button_page && field->bit_size == 1)
        layout.buttons.push_back(*field);
    }
    for (const ParsedField& parsed : parser.fields) {
      if (parsed.kind == MainKind::input || parsed.field.array ||
          parsed.field.usages.front() != k_zero_scale) {
        continue;
      }
      layout.zero =
          ScaleLayout::Control{parsed.kind == MainKind::feature, parsed.report_id,
                               parser.report_length(parsed.kind, parsed.report_id), parsed.field};
      break;
    }
    facts.layout = layout;
    break;
  }
  return facts;
}

std::optional<int32_t> tenths_of_ounces(int64_t raw, int exponent, uint32_t unit_usage) {
  const uint32_t id = unit_usage & 0xFFFF;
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
  __int128 tenths = (numerator * 2 + denominator) / (denominator * 2);
  if (negative) tenths = -tenths;
  if (tenths > INT32_MAX || tenths < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(tenths);
}

std::optional<Reading> decode_report(const ScaleLayout& layout, const uint8_t* report,
                                     size_t size) {
  if (layout.report_id != 0) {
    if (size < 1 || report[0] != layout.report_id) return std::nullopt;
    ++report;
    --size;
  }
  if (size + (layout.report_id != 0 ? 1 : 0) < layout.length) return std::nullopt;
  Reading reading;
  const uint32_t status = selected_usage(layout.status, k_scale_status,
                                         field_value(layout.status, report, size, false));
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
    if (extract(report, size, layout.buttons[b].bit_offset, 1)) reading.buttons |= 1u << b;
  }
  return reading;
}

std::vector<uint8_t> zero_report(const ScaleLayout::Control& control) {
  // hidraw takes the report number first, 0 for a device without report IDs.
  const size_t payload = control.report_id != 0 ? control.length - 1 : control.length;
  std::vector<uint8_t> report(1 + std::max<size_t>(payload, 1), 0);
  report[0] = control.report_id;
  const uint32_t at = control.field.bit_offset;
  if (1 + at / 8 < report.size()) report[1 + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
  return report;
}

}  // namespace scale_hid
