// The USB HID scale library's one backend: the machine's hidraw devices (or
// the test folders of QRL_SCALE_HIDRAW_SYSFS and QRL_SCALE_HIDRAW_DEV), its
// messages on standard error, and the udev rule shipped beside it.

#include "HidScales.h"
#include "base/ControlCharacters.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// Names and the like come from the devices: a USB device names itself, and
// its name must not drive the terminal.
void log_line(const std::string& line) {
  std::fprintf(stderr, "Quorlin scale library: %s\n",
               qrl::without_control_characters(line).c_str());
}

// The udev rule is installed beside the library.
std::string rule_path() {
  Dl_info info{};
  std::string folder;
  if (dladdr(reinterpret_cast<void*>(&log_line), &info) != 0 && info.dli_fname != nullptr) {
    folder = info.dli_fname;
    folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/') + 1);
  }
  return folder + "70-quorlin-scales.rules";
}

}  // namespace

namespace scale_library {

ScaleBackend& scale_backend() {
  static scale_hid::HidScales instance(&scale_hid::roots_from_environment, &log_line, rule_path());
  return instance;
}

}  // namespace scale_library
