#pragma once

// The scale as the plug-in core uses it: opens the scale library at
// construction and logs each call through the message log.
//
// Created and destroyed with the plug-in core; queried from the session's
// request thread. Receivers may be added and removed from any thread.

#include "scale/plugin_digital_scale_interface.h"

#include <cstdint>
#include <string>

namespace qrl {

class QRLScaleInterface {
 public:
  // Opens the scale library in folder; an empty folder means the folder of
  // the program's own executable. Without a library or a scale the interface
  // still works: weights read -6, names are empty, counts 0.
  explicit QRLScaleInterface(std::string folder);
  // Closes the scale.
  ~QRLScaleInterface();
  QRLScaleInterface(const QRLScaleInterface&) = delete;
  QRLScaleInterface& operator=(const QRLScaleInterface&) = delete;

  // Whether the scale opened at construction.
  bool initialized() const { return _initialized; }

  int32_t get_button_count();
  int32_t activateButton(int32_t button);
  int32_t deactivateButtons();
  int32_t get_tenths_of_ounces();
  // Always true, whether or not the scale could be zeroed.
  bool zero_the_scale();
  std::string scale_name();
  int32_t capabilities() { return iScale.capabilities(); }
  int32_t take_command() { return iScale.take_command(); }
  int32_t error_level() { return iScale.error_level(); }
  int32_t set_error_level(int32_t level) { return iScale.set_error_level(level); }
  void add_receiver(scale_update_receiver* receiver) { iScale.add_receiver(receiver); }
  // Once it returns, receiver is never called again.
  void remove_receiver(scale_update_receiver* receiver) { iScale.remove_receiver(receiver); }
  // The platform has no scale handle to offer.
  void* scale_handle() const { return nullptr; }

 private:
  plugin_digital_scale_interface iScale;
  bool _initialized = false;
};

}  // namespace qrl
