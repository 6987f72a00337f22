#pragma once

// The hidraw devices of the machine, as the scale library sees them: listed
// from sysfs (/sys/class/hidraw/hidrawN/device/{uevent,report_descriptor})
// and opened from /dev/hidrawN. Both folders can be moved for tests
// (QRL_SCALE_HIDRAW_SYSFS, QRL_SCALE_HIDRAW_DEV): a test stands a folder of
// fake sysfs entries and, for each node, a UNIX packet socket in for the
// device, which the library then connects to instead of opening it.

#include <cstdint>
#include <string>
#include <vector>

namespace scale_hid {

struct HidRoots {
  std::string sysfs = "/sys/class/hidraw";
  std::string dev = "/dev";
};

// The roots from the environment, else the system's.
HidRoots roots_from_environment();

struct HidDeviceInfo {
  std::string node;  // "hidraw3"
  std::string path;  // dev root + "/hidraw3"
  std::string name;  // HID_NAME
  std::string id;    // HID_ID, "0003:00000922:00008003"
  std::string uniq;  // HID_UNIQ (a serial number, often empty)
  std::string phys;  // HID_PHYS (the port)
  std::vector<uint8_t> descriptor;
};

// Every hidraw device with a readable descriptor, in node number order.
std::vector<HidDeviceInfo> list_devices(const HidRoots& roots);

// One open device. Reads block until a report comes, the device goes away or
// wake() is called from another thread; no time-out, no polling.
class HidNode {
 public:
  // Opens path for reading and writing; on failure valid() is false and
  // error() holds errno.
  explicit HidNode(const std::string& path);
  ~HidNode();
  HidNode(const HidNode&) = delete;
  HidNode& operator=(const HidNode&) = delete;

  bool valid() const { return _fd >= 0 && _wake >= 0; }
  int error() const { return _error; }

  enum class Read { report, woken, gone };
  // One report into buffer (its size in size).
  Read read(std::vector<uint8_t>& buffer, size_t& size);
  // Makes a waiting read() answer woken; later reads answer woken at once.
  void wake();

  bool write_output(const std::vector<uint8_t>& report);
  bool send_feature(std::vector<uint8_t> report);

 private:
  int _fd = -1;
  int _wake = -1;  // eventfd
  int _error = 0;
};

}  // namespace scale_hid
