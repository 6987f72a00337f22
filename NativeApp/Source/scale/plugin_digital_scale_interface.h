#pragma once

// The scale as the plug-in layer sees it: opens the first scale of the scale
// library in a folder, reads the last weight the library reported, zeroes the
// scale, and answers its name, capabilities, buttons and command codes.
// Weights, command codes and receivers are process-wide (scale/ScaleState.h):
// they survive close and re-open; the instance going leaves them as at the
// start. One instance lives at a time (the agent's).
//
// One thread at a time opens, closes and queries an instance; receivers may be
// added and removed from any thread.

#include "scale/scale_update_receiver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qrl {

class CROzudiPlugin;
class CROzudiPluginLoader;

class plugin_digital_scale_interface {
 public:
  plugin_digital_scale_interface();
  // Closes the scale when one is open, so that the library is never left
  // running behind a destroyed object, and resets the scale state.
  virtual ~plugin_digital_scale_interface();
  plugin_digital_scale_interface(const plugin_digital_scale_interface&) = delete;
  plugin_digital_scale_interface& operator=(const plugin_digital_scale_interface&) = delete;

  // Stops the scale and unloads the library. Returns only when no event
  // callback is running on another thread; must not be called from a receiver.
  virtual void close_scale();
  // Loads the scale library from folder (a path ending in "/") and opens its
  // first scale. True at once when a scale is already open.
  virtual bool open_scale(const std::string& folder);
  // False without a scale or when the library refuses; else the weight is 0.
  virtual bool zero_the_scale();
  virtual int32_t reserved_query() { return 0; }
  // -6 when no scale can be opened (a closed scale is re-opened first); -100
  // before the first weight event; else the last weight.
  virtual int32_t get_tenths_of_ounces();
  virtual int32_t capabilities();
  // Copies the name (at most size - 1 characters and a terminator) and
  // answers the number copied; without a buffer answers the name's length.
  virtual size_t scale_name(char* buffer, size_t size);
  virtual int32_t get_button_count();
  virtual int32_t activateButton(int32_t button);
  virtual int32_t deactivateButtons();
  virtual int32_t set_error_level(int32_t level);
  virtual int32_t error_level();
  // The last command code from the scale (-1 when none since the last read).
  virtual int32_t take_command();
  virtual void add_receiver(scale_update_receiver* receiver);
  // Once it returns, receiver is never called again.
  virtual void remove_receiver(scale_update_receiver* receiver);

  bool is_open() const { return _plugin != nullptr; }

 private:
  int32_t open_first_scale(CROzudiPlugin& plugin);

  CROzudiPlugin* _plugin = nullptr;  // owned by _loader
  std::unique_ptr<CROzudiPluginLoader> _loader;
  std::string _scale_name;
  std::string _folder;
};

}  // namespace qrl
