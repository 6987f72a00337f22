// What the library makes of report descriptors and of single reports.

#include "HidScaleReport.h"

#include "FakeHidScale.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace scale_hid {
namespace {

using qrl::testing::hostile_descriptors;
using qrl::testing::HostileDescriptor;
using qrl::testing::scale_descriptor;
using qrl::testing::scale_report;
using qrl::testing::ScaleDescriptor;

// Each case builds a descriptor from scale_descriptor's options and checks what read_descriptor
// finds: the Scales page, a readable data layout, how zeroing is done (if at all), and the button
// count. A descriptor without a readable layout is only checked for the Scales page.
TEST(HidScaleReportTest, DescriptorsSayWhetherAndHowTheScaleCanBeRead) {
  struct Case {
    const char* what;
    ScaleDescriptor options;
    bool scales_page, readable, zero, zero_feature;
    size_t buttons;
  };
  const Case cases[] = {
      {"a keyboard", {false}, false, false, false, false, 0},
      {"vendor-defined data", {true, false}, true, false, false, false, 0},
      {"standard, no zeroing", {}, true, true, false, false, 0},
      {"zeroing by output report", {true, true, true}, true, true, true, false, 0},
      {"zeroing by feature report", {true, true, false, true}, true, true, true, true, 0},
      {"two buttons", {true, true, false, false, 2}, true, true, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DescriptorFacts facts = read_descriptor(scale_descriptor(c.options));
    EXPECT_EQ(facts.scales_page, c.scales_page);
    // ASSERT stops this case on a mismatch, so the layout checks below only run when the expected
    // and actual presence of a layout agree.
    ASSERT_EQ(facts.layout.has_value(), c.readable);
    if (!facts.layout) continue;
    EXPECT_EQ(facts.layout->report_id, 3);
    // Every readable case from the fake descriptor uses report ID 3 with a 16-bit weight starting
    // at bit 24. Adding buttons makes the report one byte longer: 7 bytes instead of 6.
    EXPECT_EQ(facts.layout->length, c.buttons > 0 ? 7u : 6u);
    EXPECT_EQ(facts.layout->weight.bit_offset, 24u);
    EXPECT_EQ(facts.layout->weight.bit_size, 16u);
    ASSERT_EQ(facts.layout->zero.has_value(), c.zero);
    if (c.zero) {
      EXPECT_EQ(facts.layout->zero->feature, c.zero_feature);
      // The zero report is the zero report's ID followed by a single 0x01 byte. In the fake
      // descriptor that ID is 5 when zeroing goes by feature report and 2 when it goes by output
      // report.
      EXPECT_EQ(zero_report(*facts.layout->zero),
                (std::vector<uint8_t>{static_cast<uint8_t>(c.zero_feature ? 5 : 2), 0x01}));
    }
    EXPECT_EQ(facts.layout->buttons.size(), c.buttons);
  }
}

// With no Report ID items, report_id is 0 and the length of 3 counts only data bytes. The zero
// report still begins with a 0x00 ID byte, as the last check shows.
TEST(HidScaleReportTest, ADescriptorWithoutReportIdsIsReadAndZeroedWithReportZero) {
  // A scale with one input and one output report and no report IDs.
  const std::vector<uint8_t> descriptor = {
      0x05, 0x8D, 0x09, 0x20, 0xA1, 0x01,                          // Scales, Scale Device
      0x09, 0x70, 0x15, 0x01, 0x25, 0x08, 0x75, 0x08, 0x95, 0x01,  // Scale Status 1..8
      0x81, 0x02,                                                  //   Input (Variable)
      0x09, 0x50, 0x15, 0x01, 0x25, 0x0C, 0x81, 0x02,              // Weight Unit 1..12
      0x09, 0x40, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x55, 0x0F,        // Data Weight, exponent -1
      0x81, 0x02,                                                  //   Input (Variable)
      0x09, 0x80, 0x25, 0x01, 0x75, 0x01, 0x91, 0x02,              // Zero Scale, Output
      0x75, 0x07, 0x91, 0x03, 0xC0};
  const DescriptorFacts facts = read_descriptor(descriptor);
  ASSERT_TRUE(facts.layout);
  EXPECT_EQ(facts.layout->report_id, 0);
  EXPECT_EQ(facts.layout->length, 3u);
  // The descriptor gives the weight a unit exponent of -1, so a raw value of 52 is already in
  // tenths and needs no scaling to give 52 tenths.
  const std::vector<uint8_t> report = {4, 11, 52};  // stable, ounces, 5.2
  const std::optional<Reading> reading = decode_report(*facts.layout, report.data(), report.size());
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->status, ScaleStatus::stable);
  EXPECT_EQ(reading->tenths, 52);
  ASSERT_TRUE(facts.layout->zero);
  EXPECT_EQ(zero_report(*facts.layout->zero), (std::vector<uint8_t>{0x00, 0x01}));
}

TEST(HidScaleReportTest, ADataReportUnderAnotherReportIdIsReadUnderThatId) {
  // Some scales send their data report as report 4.
  std::vector<uint8_t> descriptor = scale_descriptor();
  // The two bytes 0x85, 0x03 are a Report ID item with the value 3. at[1] is that value byte, so
  // changing it to 4 moves the data report to ID 4.
  const std::vector<uint8_t> report_id_3 = {0x85, 0x03};
  auto at =
      std::search(descriptor.begin(), descriptor.end(), report_id_3.begin(), report_id_3.end());
  ASSERT_NE(at, descriptor.end());
  at[1] = 0x04;
  const DescriptorFacts facts = read_descriptor(descriptor);
  ASSERT_TRUE(facts.layout);
  EXPECT_EQ(facts.layout->report_id, 4);
  std::vector<uint8_t> report = scale_report(4, 11, -1, 52);
  // The first byte of the report is its ID, so it is set to the new ID 4.
  report[0] = 4;
  const std::optional<Reading> reading = decode_report(*facts.layout, report.data(), report.size());
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->status, ScaleStatus::stable);
  EXPECT_EQ(reading->tenths, 52);
  // Under the old ID 3 the same bytes are another report and must not decode.
  report[0] = 3;
  EXPECT_FALSE(decode_report(*facts.layout, report.data(), report.size()));
}

// What a parse holds is bounded by the descriptor's length, whatever its
// counts and usages say: one record per main item with fields, one run per
// Usage or Usage Minimum/Maximum; a descriptor over a cap is refused whole.
TEST(HidScaleReportTest, HostileDescriptorsAreRefusedOrReadWithinBounds) {
  // A refused descriptor must name the same reason and give no layout. An accepted one must give
  // exactly the expected number of item records and usage runs.
  for (const HostileDescriptor& c : hostile_descriptors()) {
    SCOPED_TRACE(c.what);
    const DescriptorFacts facts = read_descriptor(c.descriptor);
    EXPECT_EQ(facts.refused, c.refused);
    if (!c.refused.empty()) {
      EXPECT_FALSE(facts.layout);
      continue;
    }
    EXPECT_EQ(facts.items, c.items);
    EXPECT_EQ(facts.usage_runs, c.usage_runs);
    ASSERT_EQ(facts.layout.has_value(), c.scale);
    if (!facts.layout) continue;
    const ScaleLayout& layout = *facts.layout;
    EXPECT_LE(layout.length, k_longest_report);
    EXPECT_EQ(layout.buttons.size(), c.buttons);
    // Every field lies inside the report.
    const uint64_t bits = uint64_t{layout.length - (layout.report_id != 0 ? 1u : 0u)} * 8;
    std::vector<const HidField*> fields = {&layout.status, &layout.unit, &layout.weight};
    if (layout.scaling) fields.push_back(&*layout.scaling);
    for (const HidField& button : layout.buttons) fields.push_back(&button);
    for (const HidField* field : fields) EXPECT_LE(field->bit_offset + field->bit_size, bits);
    // The scale's reports read as ever.
    std::vector<uint8_t> report = scale_report(4, 11, -1, 52);
    // Resizing to the parsed length lets the same sample report match layouts of different
    // lengths. It must still decode to 52 tenths.
    report.resize(layout.length);
    const std::optional<Reading> reading = decode_report(layout, report.data(), report.size());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->tenths, 52);
  }
}

TEST(HidScaleReportTest, WeightsBecomeTenthsOfAnOunceInEveryUnit) {
  struct Case {
    const char* what;
    int64_t raw;
    int exponent;
    uint32_t unit;  // usage id on the Scales page
    std::optional<int32_t> tenths;
  };
  // Worked results: 1050 with exponent -2 in pounds is 10.50 lb, which is 168 oz or 1680 tenths.
  // 1.234 kg is about 43.53 oz, giving 435. 125 with exponent -2 is 12.5 tenths and rounds away
  // from zero to 13, or to -13 when negative. 65535 lb times 10^6 does not fit 32 bits, so it
  // gives nullopt.
  const Case cases[] = {
      {"ounces in tenths", 52, -1, 0x5B, 52},
      {"whole ounces", 16, 0, 0x5B, 160},
      {"pounds in hundredths", 1050, -2, 0x5C, 1680},
      {"grams: 454 g is 16.014 oz", 454, 0, 0x52, 160},
      {"grams: 1 g rounds down to 0.0 oz", 1, 0, 0x52, 0},
      {"grams: 2 g rounds up to 0.1 oz", 2, 0, 0x52, 1},
      {"kilograms in thousandths: 1.234 kg", 1234, -3, 0x53, 435},
      {"kilograms with a positive exponent: 20 kg", 2, 1, 0x53, 7055},
      {"milligrams: 28350 mg is 1.000 oz", 28350, 0, 0x51, 10},
      {"a half tenth rounds away from zero", 125, -2, 0x5B, 13},
      {"negative weights round away from zero too", -125, -2, 0x5B, -13},
      {"troy ounces", 10, 0, 0x5A, 110},
      {"grains: 437.5 grains are an ounce", 4375, -1, 0x56, 10},
      {"carats", 1000, 0, 0x54, 71},
      {"pennyweights", 100, 0, 0x57, 55},
      {"tael", 1, 0, 0x55, 13},
      {"metric ton", 1, 0, 0x58, 352740},
      {"short ton", 1, 0, 0x59, 320000},
      {"no unit", 10, 0, 0x50, std::nullopt},
      {"a unit beyond the table", 10, 0, 0x5D, std::nullopt},
      {"beyond 32 bits", 65535, 6, 0x5C, std::nullopt},
      {"an absurd exponent", 1, 100, 0x5B, std::nullopt},
  };
  for (const Case& c : cases) {
    // OR-ing 0x8D0000 puts the Scales usage page in the high 16 bits, forming the full 32-bit
    // usage that tenths_of_ounces takes.
    EXPECT_EQ(tenths_of_ounces(c.raw, c.exponent, 0x8D0000 | c.unit), c.tenths) << c.what;
  }
}

TEST(HidScaleReportTest, ReportsGiveStatusWeightAndButtons) {
  // This layout has two buttons, so its reports are 7 bytes long and carry a button field.
  const ScaleLayout layout =
      *read_descriptor(scale_descriptor({true, true, false, false, 2})).layout;
  struct Case {
    const char* what;
    std::vector<uint8_t> report;
    bool decoded;
    ScaleStatus status;
    std::optional<int32_t> tenths;
    uint32_t buttons;
  };
  // Traces: unit 12 with 25 and exponent -1 is 2.5 lb, which is 40 oz or 400 tenths. Unit 2 with
  // 100 and exponent 0 is 100 g, about 3.53 oz, or 35 tenths. A report under ID 2, or one of only
  // 3 bytes, is not decoded.
  const Case cases[] = {
      {"stable ounces", scale_report(4, 11, -1, 52, 0), true, ScaleStatus::stable, 52, 0},
      {"exponent 0xFF is -1", scale_report(4, 12, -1, 25, 0), true, ScaleStatus::stable, 400, 0},
      {"in motion", scale_report(3, 2, 0, 100, 0), true, ScaleStatus::in_motion, 35, 0},
      {"over the limit", scale_report(6, 12, -1, 0, 0), true, ScaleStatus::over_limit, 0, 0},
      {"button 2 down", scale_report(2, 11, -1, 0, 2), true, ScaleStatus::stable_at_zero, 0, 2},
      {"an unknown status", scale_report(0, 11, -1, 5, 0), true, ScaleStatus::unknown, 5, 0},
      {"another report", {0x02, 0x01}, false, ScaleStatus::unknown, std::nullopt, 0},
      {"a short report", {0x03, 0x04, 0x0B}, false, ScaleStatus::unknown, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Reading> reading = decode_report(layout, c.report.data(), c.report.size());
    // A report that does not decode gives nullopt. Its status, tenths and buttons are then not
    // compared.
    ASSERT_EQ(reading.has_value(), c.decoded);
    if (!reading) continue;
    EXPECT_EQ(reading->status, c.status);
    EXPECT_EQ(reading->tenths, c.tenths);
    EXPECT_EQ(reading->buttons, c.buttons);
  }
}

}  // namespace
}  // namespace scale_hid
