#pragma once

// A USB HID scale without hardware, for the scale library's tests: its sysfs
// entry (uevent and report descriptor) in a fake sysfs folder, and a UNIX
// packet socket standing in for /dev/hidrawN in a fake device folder, which
// the library connects to (QRL_SCALE_HIDRAW_SYSFS, QRL_SCALE_HIDRAW_DEV).
// Reports are written from the HID Scales usage tables.

#include <cstdint>
#include <string>
#include <vector>

namespace qrl::testing {

// Values of the Scale Data Report.
enum ScaleReportStatus : uint8_t {
  scale_fault = 1,
  scale_stable_at_zero = 2,
  scale_in_motion = 3,
  scale_stable = 4,
  scale_under_zero = 5,
  scale_over_limit = 6,
  scale_needs_calibration = 7,
  scale_needs_rezeroing = 8,
};
enum ScaleReportUnit : uint8_t {
  unit_milligram = 1,
  unit_gram = 2,
  unit_kilogram = 3,
  unit_ounce = 11,
  unit_pound = 12,
};

struct ScaleDescriptor {
  bool scales_page = true;      // false: a keyboard's descriptor
  bool standard_layout = true;  // false: the Scales page with a vendor-defined data report
  bool zero_output = false;     // an output report with Zero Scale (report 2)
  bool zero_feature = false;    // a feature report with Zero Scale (report 5)
  int buttons = 0;              // buttons in the data report
};
std::vector<uint8_t> scale_descriptor(const ScaleDescriptor& options = {});

// A device that is no scale, with Usage Page 0xFFFF and an array over the
// two-byte Usage Minimum/Maximum 0xFF00/0xFFFF: usages 0xFFFFFF00 to
// 0xFFFFFFFF, the top of the 32-bit space. The kernel accepts it.
std::vector<uint8_t> top_usage_range_descriptor();

// Report descriptors a hostile or broken device could send, and what the
// library makes of each: refused, or read keeping so many records.
struct HostileDescriptor {
  std::string what;
  std::vector<uint8_t> descriptor;
  std::string refused;    // words of the reason; empty: read
  size_t items = 0;       // when read: main items kept
  size_t usage_runs = 0;  // and their runs of usages
  bool scale = false;     // the standard data report is found
  size_t buttons = 0;     // in that report
};
std::vector<HostileDescriptor> hostile_descriptors();

// Report 3: status, unit, exponent, 16-bit little-endian weight (then the
// button byte when the descriptor has buttons).
std::vector<uint8_t> scale_report(uint8_t status, uint8_t unit, int8_t exponent, int weight,
                                  int buttons = -1);

// The roots of a fake sysfs and device folder inside a test's folder.
struct FakeHidRoots {
  explicit FakeHidRoots(const std::string& folder);
  std::string sysfs, dev;
};

class FakeHidScale {
 public:
  struct Identity {
    std::string name = "DYMO M10 10 lb Digital Postal Scale";
    std::string id = "0003:00000922:00008003";
    std::string phys = "usb-0000:00:14.0-1/input0";
  };
  FakeHidScale(const FakeHidRoots& roots, int number, Identity identity,
               std::vector<uint8_t> descriptor = scale_descriptor());
  ~FakeHidScale();
  FakeHidScale(const FakeHidScale&) = delete;
  FakeHidScale& operator=(const FakeHidScale&) = delete;

  // Writes the sysfs entry, then makes the device node.
  void plug();
  // Waits until the library has opened the device; false after 30 s.
  bool wait_opened();
  // One report; false when the library is not connected.
  bool send(const std::vector<uint8_t>& report);
  // The next report the library writes (an output report); empty when none
  // comes within 30 s.
  std::vector<uint8_t> receive();
  // Hangs up on the library and removes the node and the sysfs entry.
  void unplug();
  std::string node_path() const;

 private:
  const FakeHidRoots _roots;
  const int _number;
  const Identity _identity;
  const std::vector<uint8_t> _descriptor;
  int _listener = -1;
  int _connection = -1;
};

}  // namespace qrl::testing
