// A USB device's report descriptor and one report it sends, as the scale
// library reads them: the first two bytes give the descriptor's length
// (little-endian, cut to what follows), then the descriptor, then the report.
// A descriptor is refused with a reason, or read within the caps: no more
// records than main items, a data report of at most 16 KiB with every field
// inside it, at most 32 buttons, a zeroing report within its own length. The
// report is decoded from a buffer of its exact size, so a read past it is
// caught.

#include "FuzzSupport.h"
#include "HidScaleReport.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace scale_hid;

void check_field(const HidField& field, size_t length, uint8_t report_id, const char* what) {
  const uint64_t bits = uint64_t{length - (report_id != 0 ? 1u : 0u)} * 8;
  if (field.bit_size == 0 || field.bit_size > 32 ||
      field.bit_offset + uint64_t{field.bit_size} > bits)
    qrl::fuzz::fail("the %s field (%u bits at %u) is not inside its report of %zu bytes", what,
                    field.bit_size, field.bit_offset, length);
  if (field.usages.empty() || field.usages.size() > k_most_usages)
    qrl::fuzz::fail("the %s field has %zu usages", what, field.usages.size());
}

void check_layout(const ScaleLayout& layout) {
  if (layout.length > k_longest_report || layout.length < (layout.report_id != 0 ? 2u : 1u))
    qrl::fuzz::fail("a data report of %zu bytes", layout.length);
  check_field(layout.status, layout.length, layout.report_id, "status");
  check_field(layout.unit, layout.length, layout.report_id, "unit");
  check_field(layout.weight, layout.length, layout.report_id, "weight");
  if (layout.scaling) check_field(*layout.scaling, layout.length, layout.report_id, "scaling");
  if (layout.buttons.size() > k_most_buttons)
    qrl::fuzz::fail("%zu buttons kept", layout.buttons.size());
  for (const HidField& button : layout.buttons)
    check_field(button, layout.length, layout.report_id, "button");
  if (!layout.zero) return;
  const ScaleLayout::Control& zero = *layout.zero;
  if (zero.length > k_longest_report) qrl::fuzz::fail("a zeroing report of %zu bytes", zero.length);
  check_field(zero.field, zero.length, zero.report_id, "zeroing");
  const std::vector<uint8_t> report = zero_report(zero);
  const size_t payload = zero.report_id != 0 ? zero.length - 1 : zero.length;
  if (report.size() != 1 + std::max<size_t>(payload, 1) || report[0] != zero.report_id)
    qrl::fuzz::fail("a zeroing report of %zu bytes for a report of %zu", report.size(),
                    zero.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t length = std::min<size_t>(data[0] | size_t{data[1]} << 8, size - 2);
  const std::vector<uint8_t> descriptor(data + 2, data + 2 + length);
  const std::vector<uint8_t> report(data + 2 + length, data + size);

  const DescriptorFacts facts = read_descriptor(descriptor);
  if (!facts.refused.empty()) {
    if (facts.layout) qrl::fuzz::fail("refused (%s) with a layout", facts.refused.c_str());
    return 0;
  }
  // A main item takes a byte at least, and so does each Usage item.
  if (facts.items > descriptor.size() || facts.usage_runs > descriptor.size())
    qrl::fuzz::fail("%zu records and %zu runs of usages from %zu bytes", facts.items,
                    facts.usage_runs, descriptor.size());
  if (!facts.layout) return 0;
  check_layout(*facts.layout);
  const std::optional<Reading> reading = decode_report(*facts.layout, report.data(), report.size());
  if (reading &&
      (reading->status < ScaleStatus::unknown || reading->status > ScaleStatus::needs_rezeroing))
    qrl::fuzz::fail("status %d", static_cast<int>(reading->status));
  return 0;
}
