#include "FakeHidScale.h"

#include "TestEnvironment.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <Poco/File.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qrl::testing {

namespace {

constexpr int k_wait_milliseconds = 30000;

// Items of a report descriptor, in the order the HID Scales usage tables
// give them for a Scale Data Report.
std::vector<uint8_t> data_report(int buttons) {
  std::vector<uint8_t> d = {
      0x85, 0x03,                    // Report ID 3
      0x09, 0x32,                    // Usage (Scale Data Report)
      0xA1, 0x02,                    // Collection (Logical)
      0x09, 0x70,                    //   Usage (Scale Status)
      0xA1, 0x02,                    //   Collection (Logical)
      0x19, 0x71, 0x29, 0x78,        //     Usage Minimum/Maximum (Fault ... Requires Rezeroing)
      0x15, 0x01, 0x25, 0x08,        //     Logical Minimum 1, Maximum 8
      0x75, 0x08, 0x95, 0x01,        //     Report Size 8, Count 1
      0x81, 0x00,                    //     Input (Data, Array)
      0xC0,                          //   End Collection
      0x09, 0x50,                    //   Usage (Weight Unit)
      0xA1, 0x02,                    //   Collection (Logical)
      0x19, 0x51, 0x29, 0x5C,        //     Usage Minimum/Maximum (Milligram ... Pound)
      0x15, 0x01, 0x25, 0x0C,        //     Logical Minimum 1, Maximum 12
      0x75, 0x08, 0x95, 0x01,        //     Report Size 8, Count 1
      0x81, 0x00,                    //     Input (Data, Array)
      0xC0,                          //   End Collection
      0x09, 0x41,                    //   Usage (Data Scaling)
      0x15, 0x81, 0x25, 0x7F,        //   Logical Minimum -127, Maximum 127
      0x75, 0x08, 0x95, 0x01,        //   Report Size 8, Count 1
      0x81, 0x02,                    //   Input (Data, Variable)
      0x09, 0x40,                    //   Usage (Data Weight)
      0x15, 0x00,                    //   Logical Minimum 0
      0x27, 0xFF, 0xFF, 0x00, 0x00,  //   Logical Maximum 65535
      0x75, 0x10, 0x95, 0x01,        //   Report Size 16, Count 1
      0x81, 0x02,                    //   Input (Data, Variable)
  };
  if (buttons > 0) {
    const std::vector<uint8_t> items = {
        0x05, 0x09,  // Usage Page (Button)
        0x19, 0x01,
        0x29, static_cast<uint8_t>(buttons),  // Buttons 1..n
        0x15, 0x00,
        0x25, 0x01,
        0x75, 0x01,
        0x95, static_cast<uint8_t>(buttons),
        0x81, 0x02,  // Input (Data, Variable)
        0x75, static_cast<uint8_t>(8 - buttons),
        0x95, 0x01,
        0x81, 0x03,  // padding
        0x05, 0x8D,  // Usage Page (Scales)
    };
    d.insert(d.end(), items.begin(), items.end());
  }
  d.push_back(0xC0);  // End Collection
  return d;
}

// The Scale Control Report with Zero Scale, as an output (0x91) or feature
// (0xB1) report.
std::vector<uint8_t> zero_control(uint8_t report_id, uint8_t main_item) {
  return {0x85, report_id,  // Report ID
          0x09, 0x31,       // Usage (Scale Control Report)
          0xA1, 0x02,       // Collection (Logical)
          0x09, 0x80,       //   Usage (Zero Scale)
          0x15, 0x00,      0x25,      0x01, 0x75,      0x01,
          0x95, 0x01,      main_item, 0x02,                   //   (Data, Variable)
          0x75, 0x07,      0x95,      0x01, main_item, 0x03,  //   padding
          0xC0};
}

void make_folder(const std::string& path) {
  Poco::File(path).createDirectories();
}

}  // namespace

std::vector<uint8_t> scale_descriptor(const ScaleDescriptor& options) {
  if (!options.scales_page) {
    // A keyboard: modifier keys only.
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
            0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};
  }
  std::vector<uint8_t> d = {0x05, 0x8D, 0x09, 0x20, 0xA1, 0x01};  // Scales, Scale Device
  if (options.standard_layout) {
    const std::vector<uint8_t> data = data_report(options.buttons);
    d.insert(d.end(), data.begin(), data.end());
  } else {
    // Five vendor-defined bytes.
    const std::vector<uint8_t> vendor = {0x85, 0x03, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x15, 0x00,
                                         0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x05, 0x81, 0x02};
    d.insert(d.end(), vendor.begin(), vendor.end());
  }
  if (options.zero_output) {
    const std::vector<uint8_t> control = zero_control(0x02, 0x91);
    d.insert(d.end(), control.begin(), control.end());
  }
  if (options.zero_feature) {
    const std::vector<uint8_t> control = zero_control(0x05, 0xB1);
    d.insert(d.end(), control.begin(), control.end());
  }
  d.push_back(0xC0);
  return d;
}

std::vector<uint8_t> top_usage_range_descriptor() {
  return {0x06, 0xFF, 0xFF,                    // Usage Page 0xFFFF
          0x09, 0x01, 0xA1, 0x01,              // Usage 1, Collection (Application)
          0x1A, 0x00, 0xFF, 0x2A, 0xFF, 0xFF,  // Usage Minimum 0xFF00, Maximum 0xFFFF
          0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01,  // 0..255, one byte
          0x81, 0x00,                                            // Input (Data, Array)
          0xC0};
}

std::vector<HostileDescriptor> hostile_descriptors() {
  using bytes = std::vector<uint8_t>;
  const bytes scale = scale_descriptor();  // four main items with fields, one run each
  auto scale_and = [&](const bytes& items) {
    bytes d = scale;
    d.insert(d.end(), items.begin(), items.end());
    return d;
  };
  // Report 9: one byte whose usage is given by `usages`.
  auto report_9 = [&](const bytes& usages, uint8_t main_item) {
    bytes d = {0x85, 0x09};
    d.insert(d.end(), usages.begin(), usages.end());
    d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, main_item});
    return scale_and(d);
  };
  std::vector<HostileDescriptor> cases;
  cases.push_back({"a usage range at the top of the 32-bit space, no scale",
                   top_usage_range_descriptor(), "", 1, 1, false, 0});
  cases.push_back({"a scale with a usage range at the top of the 32-bit space (two-byte usages)",
                   report_9({0x06, 0xFF, 0xFF, 0x1A, 0x00, 0xFF, 0x2A, 0xFF, 0xFF}, 0x00), "", 5, 5,
                   true, 0});
  cases.push_back({"a scale with a usage range at the top of the 32-bit space (four-byte usages)",
                   report_9({0x1B, 0x00, 0xFF, 0xFF, 0xFF, 0x2B, 0xFF, 0xFF, 0xFF, 0xFF}, 0x02), "",
                   5, 5, true, 0});
  // 97 reports of 10 items, each of 12288 one-bit fields: 15360 bytes a
  // report, 4081 bytes of descriptor, all within the kernel's limits.
  bytes many = {0x05, 0x09, 0x75, 0x01, 0x96, 0x00, 0x30};
  for (uint8_t id = 1; id <= 97; ++id) {
    many.insert(many.end(), {0x85, id});
    for (int item = 0; item < 10; ++item) many.insert(many.end(), {0x09, 0x01, 0x81, 0x02});
  }
  cases.push_back({"many fields within the kernel's limits", many, "", 970, 970, false, 0});
  // Buttons 1 to 12288 after the weight, in report 3.
  cases.push_back({"a scale with 12288 buttons",
                   scale_and({0x85, 0x03, 0x05, 0x09, 0x19, 0x01, 0x2A, 0x00, 0x30, 0x15,
                              0x00, 0x25, 0x01, 0x75, 0x01, 0x96, 0x00, 0x30, 0x81, 0x02}),
                   "", 5, 5, true, 32});
  // 12288 + 4095 bytes: the longest report there may be.
  cases.push_back({"a report of 16383 bytes",
                   scale_and({0x85, 0x09, 0x09, 0x01, 0x75, 0x08, 0x96, 0x00, 0x30, 0x81, 0x02,
                              0x09, 0x02, 0x96, 0xFF, 0x0F, 0x81, 0x02}),
                   "", 6, 6, true, 0});
  cases.push_back({"a report of 16384 bytes",
                   scale_and({0x85, 0x09, 0x09, 0x01, 0x75, 0x08, 0x96, 0x00, 0x30, 0x81, 0x02,
                              0x09, 0x02, 0x96, 0x00, 0x10, 0x81, 0x02}),
                   "lays out a report of more than 16383 bytes"});
  cases.push_back(
      {"a report of 32 KiB in one item",
       scale_and({0x85, 0x09, 0x09, 0x01, 0x76, 0x00, 0x01, 0x96, 0x00, 0x04, 0x81, 0x02}),
       "lays out a report of more than 16383 bytes"});
  cases.push_back({"a usage range of 2^32 usages",
                   report_9({0x1B, 0x00, 0x00, 0x00, 0x00, 0x2B, 0xFF, 0xFF, 0xFF, 0xFF}, 0x00),
                   "has more than 12288 usages in one main item"});
  cases.push_back(
      {"12289 usages in two ranges",
       report_9({0x19, 0x01, 0x2A, 0x00, 0x20, 0x1A, 0x00, 0x30, 0x2A, 0x00, 0x40}, 0x00),
       "has more than 12288 usages in one main item"});
  cases.push_back(
      {"a Report Count of 0xFFFFFFFF",
       scale_and({0x85, 0x09, 0x09, 0x01, 0x75, 0x08, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}),
       "has a Report Count over 12288"});
  cases.push_back(
      {"a Report Size of 0xFFFFFFFF",
       scale_and({0x85, 0x09, 0x09, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x01, 0x81, 0x02}),
       "has a Report Size over 256 bits"});
  // Padding of 0xFFFFFFE0 bits ahead of the data report's fields: with
  // 32-bit sums the report would be 2 bytes long and its fields past its end.
  bytes wrapping = scale;
  const bytes report_3 = {0x85, 0x03};
  auto at = std::search(wrapping.begin(), wrapping.end(), report_3.begin(), report_3.end());
  wrapping.insert(at + 2, {0x75, 0x20, 0x97, 0xFF, 0xFF, 0xFF, 0x07, 0x81, 0x03});
  cases.push_back({"fields past the report's end", wrapping, "has a Report Count over 12288"});
  // Selectors over the units, none of them: no field, which would lie past
  // its own (no) bits.
  bytes no_unit = scale;
  const bytes unit = {0x29, 0x5C, 0x15, 0x01, 0x25, 0x0C, 0x75, 0x08, 0x95, 0x01};
  auto count = std::search(no_unit.begin(), no_unit.end(), unit.begin(), unit.end());
  count[unit.size() - 1] = 0x00;
  cases.push_back({"a unit array of Report Count 0", no_unit, "", 3, 3, false, 0});
  cases.push_back({"report ID 0", scale_and({0x85, 0x00}), "has a report ID outside 1 to 255"});
  // Report 0x103 would be taken for report 3.
  cases.push_back(
      {"report ID 259", scale_and({0x86, 0x03, 0x01}), "has a report ID outside 1 to 255"});
  bytes fields = {0x85, 0x09, 0x09, 0x01, 0x75, 0x01, 0x95, 0x01};
  for (int item = 0; item < 257; ++item) fields.insert(fields.end(), {0x09, 0x01, 0x81, 0x02});
  cases.push_back(
      {"257 fields in one report", scale_and(fields), "has more than 256 fields in one report"});
  bytes longest = scale;
  longest.resize(4097, 0xC0);  // End Collection, over and over
  cases.push_back({"a descriptor of 4097 bytes", longest, "is longer than 4096 bytes"});
  return cases;
}

std::vector<uint8_t> scale_report(uint8_t status, uint8_t unit, int8_t exponent, int weight,
                                  int buttons) {
  std::vector<uint8_t> report = {0x03,
                                 status,
                                 unit,
                                 static_cast<uint8_t>(exponent),
                                 static_cast<uint8_t>(weight & 0xFF),
                                 static_cast<uint8_t>((weight >> 8) & 0xFF)};
  if (buttons >= 0) report.push_back(static_cast<uint8_t>(buttons));
  return report;
}

FakeHidRoots::FakeHidRoots(const std::string& folder)
    : sysfs(folder + "/sys-class-hidraw"), dev(folder + "/dev") {
  make_folder(sysfs);
  make_folder(dev);
}

FakeHidScale::FakeHidScale(const FakeHidRoots& roots, int number, Identity identity,
                           std::vector<uint8_t> descriptor)
    : _roots(roots),
      _number(number),
      _identity(std::move(identity)),
      _descriptor(std::move(descriptor)) {}

FakeHidScale::~FakeHidScale() {
  unplug();
}

std::string FakeHidScale::node_path() const {
  return _roots.dev + "/hidraw" + std::to_string(_number);
}

void FakeHidScale::plug() {
  const std::string device = _roots.sysfs + "/hidraw" + std::to_string(_number) + "/device";
  make_folder(device);
  write_file(device + "/report_descriptor", std::string(_descriptor.begin(), _descriptor.end()));
  write_file(device + "/uevent", "DRIVER=hid-generic\nHID_ID=" + _identity.id + "\nHID_NAME=" +
                                     _identity.name + "\nHID_PHYS=" + _identity.phys +
                                     "\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v00000922p00008003\n");
  // Made under another name and moved into place once it listens, so that
  // the node appears ready to be opened, as a device node does.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = node_path(), making = path + ".new";
  if (making.size() >= sizeof address.sun_path) throw std::runtime_error("node path too long");
  std::memcpy(address.sun_path, making.c_str(), making.size() + 1);
  _listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (_listener < 0 ||
      bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(_listener, 4) != 0 || rename(making.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot make the fake device " + path);
  }
}

bool FakeHidScale::wait_opened() {
  if (_connection >= 0) return true;
  if (_listener < 0) return false;
  pollfd wait = {_listener, POLLIN, 0};
  if (poll(&wait, 1, k_wait_milliseconds) != 1) return false;
  _connection = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
  return _connection >= 0;
}

bool FakeHidScale::send(const std::vector<uint8_t>& report) {
  if (!wait_opened()) return false;
  return ::send(_connection, report.data(), report.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(report.size());
}

std::vector<uint8_t> FakeHidScale::receive() {
  if (!wait_opened()) return {};
  pollfd wait = {_connection, POLLIN, 0};
  if (poll(&wait, 1, k_wait_milliseconds) != 1) return {};
  std::vector<uint8_t> report(64);
  const ssize_t got = ::recv(_connection, report.data(), report.size(), 0);
  report.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return report;
}

void FakeHidScale::unplug() {
  // As the kernel does: the device is gone from sysfs and /dev before the
  // library's read fails, so that it does not open it again.
  Poco::File entry(_roots.sysfs + "/hidraw" + std::to_string(_number));
  if (entry.exists()) entry.remove(true);
  if (_listener >= 0) {
    ::unlink(node_path().c_str());
    ::close(_listener);
  }
  if (_connection >= 0) ::close(_connection);
  _connection = _listener = -1;
}

}  // namespace qrl::testing
