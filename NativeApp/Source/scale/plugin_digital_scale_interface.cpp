/*
 * Wraps the scale library loaded through CROzudiPluginLoader. open_scale finds the library in a
 * folder, installs scale 0 and opens it with scale_state::on_scale_event as the callback.
 * close_scale closes it, waits for callbacks to drain and only then unloads. Weights, command
 * codes and receivers live in scale_state, so most queries forward either there or to the open
 * plugin, answering 0 when none is open.
 */
#include "scale/plugin_digital_scale_interface.h"

#include "logging/NativeAppLogging.h"
#include "platform/DynamicLibrary.h"
#include "scale/CROzudiPluginLoader.h"
#include "scale/ScaleState.h"

#include <algorithm>
#include <cstring>

namespace qrl {

namespace {
constexpr int32_t k_no_scale_weight = -6;
}

plugin_digital_scale_interface::plugin_digital_scale_interface() = default;

plugin_digital_scale_interface::~plugin_digital_scale_interface() {
  // Closing first lets any running callback drain before the state it uses is reset.
  close_scale();
  scale_state::reset();
}

void plugin_digital_scale_interface::close_scale() {
  if (_plugin != nullptr) {
    _plugin->close();
    scale_state::set_open_scale_name({});
    // The library may still be inside our callback on its own thread; it
    // must leave before the library's code goes away.
    scale_state::wait_for_callbacks();
    // Unloading last means no callback can still be executing library code. The loader reset below
    // also runs after a failed open.
    if (_loader) _plugin->unload();
    _plugin = nullptr;
  }
  _loader.reset();
}

bool plugin_digital_scale_interface::open_scale(const std::string& folder) {
  if (_plugin == nullptr) {
    const std::string path = folder + platform::shared_library_name(kScaleLibraryStem);
    // The folder is kept even when opening fails, so get_tenths_of_ounces can retry the same
    // folder later.
    _folder = folder;
    _loader = std::make_unique<CROzudiPluginLoader>();
    CROzudiPlugin* plugin = nullptr;
    const int32_t status = _loader->find_scale(path, _scale_name, plugin);
    if (status != rozudi_ok) {
      QRL_DEBUG("No scale in %s (status %d)", path.c_str(), status);
      // After a failure neither plugin nor loader remains, so a later call starts afresh.
      _loader.reset();
      return false;
    }
    _plugin = plugin;
    if (open_first_scale(*plugin) != rozudi_ok) {
      // _plugin is already set, so this goes through the full close and unload path.
      close_scale();
      return false;
    }
  }
  // The barrier runs on every successful call, including when a scale was already open.
  scale_state::barrier();
  return true;
}

int32_t plugin_digital_scale_interface::open_first_scale(CROzudiPlugin& plugin) {
  std::string name;
  int32_t status = plugin.scale_name(0, name);
  if (status != rozudi_ok) return status;
  _scale_name = name;
  int32_t index = -1;
  status = plugin.silent_install(name, index);
  if (status != rozudi_ok) return status;
  // The index is stored before open, so it is in place before the first event can arrive.
  scale_state::set_scale_index(index);
  status = plugin.open(index, &scale_state::on_scale_event);
  if (status != rozudi_ok)
    QRL_DEBUG("Scale \"%s\" not opened (status %d)", name.c_str(), status);
  else
    scale_state::set_open_scale_name(name);
  return status;
}

bool plugin_digital_scale_interface::zero_the_scale() {
  if (_plugin == nullptr || _plugin->calibrate() != rozudi_ok) return false;
  // The cached weight becomes 0 at once instead of waiting for the library's next event.
  scale_state::set_last_weight(0);
  return true;
}

int32_t plugin_digital_scale_interface::get_tenths_of_ounces() {
  if (_plugin == nullptr) open_scale(_folder);
  if (_plugin == nullptr) return k_no_scale_weight;
  return scale_state::last_weight();
}

int32_t plugin_digital_scale_interface::capabilities() {
  return _plugin != nullptr ? _plugin->query_capabilities() : 0;
}

size_t plugin_digital_scale_interface::scale_name(char* buffer, size_t size) {
  if (buffer == nullptr) return _scale_name.size();
  if (size == 0) return 0;
  // For example, with the name "Sim" and size 3, min(2, 3) = 2 characters "Si" are copied, a
  // terminator is written and 2 is returned.
  const size_t copied = std::min(size - 1, _scale_name.size());
  std::memcpy(buffer, _scale_name.data(), copied);
  buffer[copied] = '\0';
  return copied;
}

int32_t plugin_digital_scale_interface::get_button_count() {
  return _plugin != nullptr ? _plugin->button_count() : 0;
}

int32_t plugin_digital_scale_interface::activateButton(int32_t button) {
  return _plugin != nullptr ? _plugin->activate_button(button) : 0;
}

int32_t plugin_digital_scale_interface::deactivateButtons() {
  return _plugin != nullptr ? _plugin->deactivate_buttons() : 0;
}

int32_t plugin_digital_scale_interface::set_error_level(int32_t level) {
  return _plugin != nullptr ? _plugin->set_error_level(level) : 0;
}

int32_t plugin_digital_scale_interface::error_level() {
  return _plugin != nullptr ? _plugin->error_level() : 0;
}

int32_t plugin_digital_scale_interface::take_command() {
  return scale_state::take_command();
}

void plugin_digital_scale_interface::add_receiver(scale_update_receiver* receiver) {
  scale_state::add_receiver(receiver);
}

void plugin_digital_scale_interface::remove_receiver(scale_update_receiver* receiver) {
  scale_state::remove_receiver(receiver);
}

}  // namespace qrl
