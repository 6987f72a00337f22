#pragma once

// The simulated scales behind the library's exports, and the commands of the
// control channel that moves them (see docs/scale-sim.md).
//
// Every function may be called from any thread; none holds the lock while it
// waits for the event thread, so the agent may call back into the library
// from its event callback.

#include "ControlServer.h"
#include "EventPump.h"
#include "ScaleBackend.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scale_sim {

// The library's own status values, shared with the USB library.
using scale_library::status;
inline constexpr status sim_ok = scale_library::status_ok;
inline constexpr status sim_no_such_scale = scale_library::status_no_such_scale;
inline constexpr status sim_not_open = scale_library::status_not_open;
inline constexpr status sim_bad_argument = scale_library::status_bad_argument;
inline constexpr status sim_already_open = scale_library::status_already_open;
inline constexpr status sim_not_supported = scale_library::status_not_supported;

struct ScaleSetup {
  std::string name;
  int32_t capabilities = 3;  // 1 zeroing, 2 reading on demand
  int32_t buttons = 2;
};

struct Options {
  std::vector<ScaleSetup> scales;
  std::string control_path;  // the control socket; empty: no control channel
  bool async_close = false;  // CloseScale returns without waiting for the event thread
};

// From SCALE_SIM_SCALES, SCALE_SIM_CONTROL and SCALE_SIM_ASYNC_CLOSE.
Options options_from_environment(int32_t default_capabilities);

class Simulator : public scale_library::ScaleBackend {
 public:
  explicit Simulator(Options options);
  // Stops every scale's events and the control channel.
  ~Simulator() override;

  int32_t count() const { return static_cast<int32_t>(_scales.size()); }
  int32_t count(int32_t* count) override;
  int32_t name(int32_t n, char* buffer, int32_t size) override;
  int32_t find(const char* name, int32_t* index) override;
  int32_t open(int32_t index, EventCallback callback) override;
  int32_t close(int32_t index) override;
  int32_t weight(int32_t index, int32_t* weight) override;
  int32_t calibrate(int32_t index) override;
  int32_t capabilities(int32_t index, int32_t* capabilities) override;
  int32_t button_count(int32_t* count) override;
  int32_t activate_button(int32_t index, int32_t button) override;
  int32_t deactivate_buttons(int32_t index) override;
  int32_t set_error(int32_t index, int32_t level, int32_t* out) override;
  int32_t uninstall(int32_t index) override;

  // One line of the control channel; answers "ok ..." or "error ...".
  std::string control(const std::string& line);

 private:
  struct Scale {
    ScaleSetup setup;
    bool open = false;
    int32_t weight = 0;
    int32_t error_level = 0;
    uint32_t active_buttons = 0;
    int32_t calibrations = 0;
    EventPump pump;
  };
  using Arguments = std::vector<std::string>;
  struct Command {
    const char* name;
    size_t least, most;  // argument counts
    std::string (Simulator::*run)(const Arguments&);
  };
  static const Command kCommands[];

  Scale* scale_at(int32_t index);
  // Runs action on the scale at index under the lock; sim_no_such_scale, or
  // sim_not_open when must_be_open, without running it.
  template <typename Action>
  int32_t with_scale(int32_t index, bool must_be_open, Action&& action);
  Scale* selected(const Arguments& arguments, size_t position, std::string& error);
  std::string deliver(Scale& scale, const std::vector<Event>& events);
  std::string command_ping(const Arguments& arguments);
  std::string command_scales(const Arguments& arguments);
  std::string command_weight(const Arguments& arguments);
  std::string command_button(const Arguments& arguments);
  std::string command_event(const Arguments& arguments);
  std::string command_burst(const Arguments& arguments);
  std::string command_state(const Arguments& arguments);

  Options _options;
  std::mutex _mutex;  // the fields of the scales, not their pumps
  std::vector<std::unique_ptr<Scale>> _scales;
  ControlServer _control;
};

}  // namespace scale_sim
