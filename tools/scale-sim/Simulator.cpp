/*
 * Builds the simulated scales from environment variables, keeps each scale's state under one mutex
 * and answers library calls through with_scale, which checks the index and open state first.
 * Opening a scale starts its event pump and the control server; closing stops the pump. Control
 * lines are split into words, matched against the kCommands table and run. Commands change scale
 * state under the lock, then release it before handing events to the pump, so a callback can
 * re-enter the library.
 */
#include "Simulator.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace scale_sim {

namespace {

using scale_library::k_longest_name;
// Largest event count one burst command accepts; bursts run from 1 to this many.
constexpr long long k_longest_burst = 1000000;

// Empty pieces between adjacent separators are kept, but a trailing separator adds nothing: "a;;b"
// gives "a", "", "b", and "" gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// Splits on any run of whitespace, so extra spaces in a control line never produce empty
// arguments.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  std::string word;
  while (in >> word) result.push_back(word);
  return result;
}

// A decimal, hexadecimal (0x...) or negative integer that fits 32 bits,
// signed or not; 0xFFFFFFFF reads as -1, as the agent sees it.
bool parse_int32(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoll read a 0x prefix, and also reads a leading 0 as octal, so "010" is 8.
  const long long number = std::strtoll(text.c_str(), &end, 0);
  // Rejects trailing text ("12abc") and anything outside INT32_MIN..UINT32_MAX; on failure value
  // is left untouched, which parse_scale relies on to keep its defaults.
  if (errno != 0 || *end != '\0' || number < INT32_MIN || number > UINT32_MAX) return false;
  // Going through uint32_t wraps the upper half: 4294967295 becomes -1.
  value = static_cast<int32_t>(static_cast<uint32_t>(number));
  return true;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both read as "".
  return value != nullptr ? value : "";
}

// Reads "name|capabilities|buttons". "Bench|2|4" gives Bench, 2, 4; "Bench|x" keeps
// default_capabilities and 2 buttons. The name is cut to k_longest_name characters.
ScaleSetup parse_scale(const std::string& text, int32_t default_capabilities) {
  const std::vector<std::string> fields = split(text, '|');
  ScaleSetup setup;
  setup.name = fields.empty() ? std::string() : fields[0].substr(0, k_longest_name);
  setup.capabilities = default_capabilities;
  if (fields.size() > 1) parse_int32(fields[1], setup.capabilities);
  if (fields.size() > 2) parse_int32(fields[2], setup.buttons);
  return setup;
}

}  // namespace

Options options_from_environment(int32_t default_capabilities) {
  Options options;
  for (const std::string& text : split(environment("SCALE_SIM_SCALES"), ';')) {
    // Empty entries, as in "A;;B", are skipped rather than becoming unnamed scales.
    if (!text.empty()) options.scales.push_back(parse_scale(text, default_capabilities));
  }
  // Guarantees at least one scale, which button_count depends on when it reads _scales.front().
  if (options.scales.empty()) {
    options.scales.push_back(parse_scale("Quorlin Sim Scale", default_capabilities));
  }
  options.control_path = environment("SCALE_SIM_CONTROL");
  // Only the exact value "1" turns on asynchronous close.
  options.async_close = environment("SCALE_SIM_ASYNC_CLOSE") == "1";
  return options;
}

Simulator::Simulator(Options options) : _options(std::move(options)) {
  for (const ScaleSetup& setup : _options.scales) {
    // Each Scale, pump included, is built on the heap, so its address stays fixed for the
    // simulator's life.
    _scales.push_back(std::make_unique<Scale>());
    _scales.back()->setup = setup;
  }
}

Simulator::~Simulator() {
  // Waiting clients are released by the stopped pumps before their
  // connections are ended.
  for (auto& scale : _scales) scale->pump.stop(true);
  _control.stop();
}

Simulator::Scale* Simulator::scale_at(int32_t index) {
  // Checks only the range; callers must hold _mutex before touching the returned scale's fields.
  if (index < 0 || index >= count()) return nullptr;
  return _scales[static_cast<size_t>(index)].get();
}

template <typename Action>
int32_t Simulator::with_scale(int32_t index, bool must_be_open, Action&& action) {
  std::lock_guard<std::mutex> lock(_mutex);
  Scale* scale = scale_at(index);
  if (scale == nullptr) return sim_no_such_scale;
  if (must_be_open && !scale->open) return sim_not_open;
  // The action runs with _mutex held, so it must not call with_scale or anything else that locks
  // again; std::mutex is not recursive.
  return action(*scale);
}

int32_t Simulator::count(int32_t* count) {
  *count = this->count();
  return sim_ok;
}

int32_t Simulator::name(int32_t n, char* buffer, int32_t size) {
  // Works on closed scales too, so names can be listed before any scale is opened.
  return with_scale(n, false, [&](Scale& scale) {
    return static_cast<status>(scale_library::copy_name(scale.setup.name, buffer, size));
  });
}

int32_t Simulator::find(const char* name, int32_t* index) {
  if (name == nullptr || index == nullptr) return sim_bad_argument;
  for (int32_t i = 0; i < count(); ++i) {
    // Exact, case-sensitive match; with duplicate names the lowest index wins.
    if (_scales[static_cast<size_t>(i)]->setup.name == name) {
      *index = i;
      return sim_ok;
    }
  }
  return sim_no_such_scale;
}

int32_t Simulator::open(int32_t index, EventCallback callback) {
  // Checked before the index, so a null callback gives sim_bad_argument even for a missing scale.
  if (callback == nullptr) return sim_bad_argument;
  const int32_t status = with_scale(index, false, [](Scale& scale) {
    if (scale.open) return sim_already_open;
    scale.open = true;
    return sim_ok;
  });
  if (status != sim_ok) return status;
  // The pump starts after the lock is released, and only once the open flag is set.
  _scales[static_cast<size_t>(index)]->pump.start(callback);
  std::string error;
  // Runs on every successful open; a failure is only logged and the open still succeeds.
  if (!_options.control_path.empty() &&
      !_control.start(
          _options.control_path, [this](const std::string& line) { return control(line); },
          error)) {
    std::fprintf(stderr, "scale-sim: no control channel at %s: %s\n", _options.control_path.c_str(),
                 error.c_str());
  }
  return sim_ok;
}

int32_t Simulator::close(int32_t index) {
  const int32_t status = with_scale(index, true, [](Scale& scale) {
    // Clearing the buttons here means a reopened scale starts with none active.
    scale.open = false;
    scale.active_buttons = 0;
    return sim_ok;
  });
  if (status != sim_ok) return status;
  // Waits for the event thread unless async_close is set.
  _scales[static_cast<size_t>(index)]->pump.stop(!_options.async_close);
  return sim_ok;
}

int32_t Simulator::weight(int32_t index, int32_t* weight) {
  return with_scale(index, true, [&](Scale& scale) {
    if (weight == nullptr) return sim_bad_argument;
    *weight = scale.weight;
    return sim_ok;
  });
}

int32_t Simulator::calibrate(int32_t index) {
  return with_scale(index, true, [](Scale& scale) {
    // Bit 1 is zeroing; with capabilities 2 (the no-zero variant) calibration returns
    // sim_not_supported.
    if ((scale.setup.capabilities & 1) == 0) return sim_not_supported;
    // The new weight is reported by the next event, not here.
    scale.weight = 0;
    // Counted so the control command "state" can show how often zeroing was asked for.
    ++scale.calibrations;
    return sim_ok;
  });
}

int32_t Simulator::capabilities(int32_t index, int32_t* capabilities) {
  return with_scale(index, false, [&](Scale& scale) {
    if (capabilities == nullptr) return sim_bad_argument;
    *capabilities = scale.setup.capabilities;
    return sim_ok;
  });
}

int32_t Simulator::button_count(int32_t* count) {
  if (count == nullptr) return sim_bad_argument;
  std::lock_guard<std::mutex> lock(_mutex);
  // The call names no scale: the first open one answers, else the first.
  const Scale* answering = _scales.front().get();
  for (const auto& scale : _scales) {
    if (scale->open) {
      answering = scale.get();
      break;
    }
  }
  *count = answering->setup.buttons;
  return sim_ok;
}

int32_t Simulator::activate_button(int32_t index, int32_t button) {
  return with_scale(index, true, [&](Scale& scale) {
    // Buttons run from 1 to the smaller of the setup's count and 32, the width of the mask.
    if (button < 1 || button > scale.setup.buttons || button > 32) return sim_bad_argument;
    // Button 3 sets bit 2, adding 4 to the mask; repeats leave it unchanged.
    scale.active_buttons |= 1u << (button - 1);
    return sim_ok;
  });
}

int32_t Simulator::deactivate_buttons(int32_t index) {
  return with_scale(index, true, [](Scale& scale) {
    scale.active_buttons = 0;
    return sim_ok;
  });
}

int32_t Simulator::set_error(int32_t index, int32_t level, int32_t* out) {
  return with_scale(index, false, [&](Scale& scale) {
    // Negative levels are refused; an accepted level is echoed back through out.
    if (out == nullptr || level < 0) return sim_bad_argument;
    scale.error_level = level;
    *out = level;
    return sim_ok;
  });
}

int32_t Simulator::uninstall(int32_t index) {
  // Only checks the index; the scale stays listed and keeps its state.
  return with_scale(index, false, [](Scale&) { return sim_ok; });
}

// --- control channel ---------------------------------------------------------

const Simulator::Command Simulator::kCommands[] = {
    {"ping", 0, 0, &Simulator::command_ping},     {"scales", 0, 0, &Simulator::command_scales},
    {"weight", 1, 2, &Simulator::command_weight}, {"button", 1, 2, &Simulator::command_button},
    {"event", 2, 3, &Simulator::command_event},   {"burst", 2, 3, &Simulator::command_burst},
    {"state", 0, 1, &Simulator::command_state},
};

std::string Simulator::control(const std::string& line) {
  // "weight 500 1" becomes command "weight" with arguments "500" and "1", checked against its 1 to
  // 2 range.
  Arguments arguments = words(line);
  if (arguments.empty()) return "error empty line";
  const std::string name = arguments.front();
  arguments.erase(arguments.begin());
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    if (arguments.size() < command.least || arguments.size() > command.most) {
      return "error wrong number of arguments for " + name;
    }
    return (this->*command.run)(arguments);
  }
  return "error unknown command " + name;
}

// The scale number at position is optional; without it scale 0 is chosen. On failure error holds
// the answer text.
Simulator::Scale* Simulator::selected(const Arguments& arguments, size_t position,
                                      std::string& error) {
  int32_t index = 0;
  if (arguments.size() > position && !parse_int32(arguments[position], index)) {
    error = "error bad scale number " + arguments[position];
    return nullptr;
  }
  Scale* scale = scale_at(index);
  if (scale == nullptr) error = "error no scale " + std::to_string(index);
  return scale;
}

std::string Simulator::deliver(Scale& scale, const std::vector<Event>& events) {
  // Answers "ok" followed by whatever count the pump's deliver returns.
  return "ok " + std::to_string(scale.pump.deliver(events));
}

std::string Simulator::command_ping(const Arguments&) {
  return "ok";
}

std::string Simulator::command_scales(const Arguments&) {
  std::string names;
  // Two scales named A and B give "ok 2 A;B".
  for (const auto& scale : _scales) names += (names.empty() ? "" : ";") + scale->setup.name;
  return "ok " + std::to_string(_scales.size()) + " " + names;
}

std::string Simulator::command_weight(const Arguments& arguments) {
  int32_t value = 0;
  if (!parse_int32(arguments[0], value)) return "error bad number " + arguments[0];
  std::string error;
  Scale* scale = selected(arguments, 1, error);
  if (scale == nullptr) return error;
  {
    // The lock covers only the stored weight; deliver runs without it so the event callback can
    // call back in.
    std::lock_guard<std::mutex> lock(_mutex);
    scale->weight = value;
  }
  return deliver(*scale, {{0, value}});
}

std::string Simulator::command_button(const Arguments& arguments) {
  int32_t code = 0;
  if (!parse_int32(arguments[0], code)) return "error bad number " + arguments[0];
  std::string error;
  Scale* scale = selected(arguments, 1, error);
  if (scale == nullptr) return error;
  // Kind 1 carries the button code; whether that button was activated is not checked.
  return deliver(*scale, {{1, code}});
}

std::string Simulator::command_event(const Arguments& arguments) {
  int32_t kind = 0, value = 0;
  if (!parse_int32(arguments[0], kind) || !parse_int32(arguments[1], value)) {
    return "error bad number";
  }
  std::string error;
  Scale* scale = selected(arguments, 2, error);
  if (scale == nullptr) return error;
  return deliver(*scale, {{kind, value}});
}

std::string Simulator::command_burst(const Arguments& arguments) {
  int32_t events = 0, first = 0;
  if (!parse_int32(arguments[0], events) || !parse_int32(arguments[1], first) || events < 1 ||
      events > k_longest_burst) {
    return "error bad number";
  }
  std::string error;
  Scale* scale = selected(arguments, 2, error);
  if (scale == nullptr) return error;
  std::vector<Event> burst;
  burst.reserve(static_cast<size_t>(events));
  // "burst 3 10" gives weights 10, 11 and 12.
  for (int32_t i = 0; i < events; ++i) burst.push_back({0, first + i});
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // The stored weight is the last one in the burst, matching what the final event reports.
    scale->weight = burst.back().value;
  }
  return deliver(*scale, burst);
}

std::string Simulator::command_state(const Arguments& arguments) {
  std::string error;
  Scale* scale = selected(arguments, 0, error);
  if (scale == nullptr) return error;
  std::lock_guard<std::mutex> lock(_mutex);
  char text[256];
  // snprintf cuts the answer at 255 characters; the name comes last, so a long name is what gets
  // cut.
  std::snprintf(text, sizeof text,
                "ok open=%d weight=%d error_level=%d active_buttons=%u calibrations=%d "
                "capabilities=%d buttons=%d name=%s",
                scale->open ? 1 : 0, scale->weight, scale->error_level, scale->active_buttons,
                scale->calibrations, scale->setup.capabilities, scale->setup.buttons,
                scale->setup.name.c_str());
  return text;
}

}  // namespace scale_sim
