#pragma once

// What a scale library of ours puts behind the 15 exports the agent binds by
// name: the USB HID library of this folder and the simulator of
// tools/scale-sim both implement ScaleBackend, and ScaleExports.cpp turns the
// exports into calls on the one instance scale_backend() answers.

#include <cstdint>
#include <cstring>
#include <string>

namespace scale_library {

// Called on the library's own threads: kind 1 carries a command code (a
// button), any other kind a weight in tenths of an ounce, or one of the two
// values that are not weights.
using EventCallback = void (*)(intptr_t kind, int32_t value);

inline constexpr intptr_t k_command_event = 1;
inline constexpr intptr_t k_weight_event = 0;
inline constexpr int32_t k_not_a_weight = 0x40000000;

// The libraries' own status values (the agent passes them on unchanged).
enum status : int32_t {
  status_ok = 0,
  status_no_such_scale = 1,
  status_not_open = 2,
  status_bad_argument = 3,
  status_already_open = 4,
  status_not_supported = 5,
  status_device_unavailable = 9,  // the device exists but could not be opened or written
};

// Names longer than this are cut: the agent's name buffer holds 51 bytes.
inline constexpr size_t k_longest_name = 50;

// Copies text with its terminator into buffer; status_bad_argument when it
// does not fit.
inline int32_t copy_name(const std::string& text, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0 || text.size() + 1 > static_cast<size_t>(size)) {
    return status_bad_argument;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return status_ok;
}

class ScaleBackend {
 public:
  virtual ~ScaleBackend() = default;
  virtual int32_t count(int32_t* count) = 0;
  virtual int32_t name(int32_t n, char* buffer, int32_t size) = 0;
  // The index of the scale with that exact name, for the calls below.
  virtual int32_t find(const char* name, int32_t* index) = 0;
  virtual int32_t open(int32_t index, EventCallback callback) = 0;
  virtual int32_t close(int32_t index) = 0;
  virtual int32_t weight(int32_t index, int32_t* weight) = 0;
  virtual int32_t calibrate(int32_t index) = 0;
  virtual int32_t capabilities(int32_t index, int32_t* capabilities) = 0;
  virtual int32_t button_count(int32_t* count) = 0;
  virtual int32_t activate_button(int32_t index, int32_t button) = 0;
  virtual int32_t deactivate_buttons(int32_t index) = 0;
  virtual int32_t set_error(int32_t index, int32_t level, int32_t* out) = 0;
  virtual int32_t uninstall(int32_t index) = 0;
};

// Defined once by each library.
ScaleBackend& scale_backend();

}  // namespace scale_library
