// The 15 exports of the scale library, as the agent binds them by name. The
// build makes variants of this file for the tests: another version
// (SCALE_SIM_VERSION_MAJOR/MINOR), a missing "Quorlin_UninstallScale"
// (SCALE_SIM_OMIT_UNINSTALL), calls that throw (SCALE_SIM_THROWS, with the
// exports named at run time by SCALE_SIM_THROW) and scales that cannot be
// zeroed (SCALE_SIM_DEFAULT_CAPABILITIES=2).

#include "Simulator.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef SCALE_SIM_VERSION_MAJOR
#define SCALE_SIM_VERSION_MAJOR 3
#endif
#ifndef SCALE_SIM_VERSION_MINOR
#define SCALE_SIM_VERSION_MINOR 1
#endif
#ifndef SCALE_SIM_DEFAULT_CAPABILITIES
#define SCALE_SIM_DEFAULT_CAPABILITIES 3
#endif

#define SCALE_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Built on first use after loading, destroyed when the library is unloaded.
scale_sim::Simulator& simulator() {
  static scale_sim::Simulator instance(
      scale_sim::options_from_environment(SCALE_SIM_DEFAULT_CAPABILITIES));
  return instance;
}

// Throws when SCALE_SIM_THROW names this export (without "Quorlin_") in its
// comma-separated list, or is "all"; only in the variant built to throw.
void maybe_throw([[maybe_unused]] const char* export_name) {
#ifdef SCALE_SIM_THROWS
  const char* list = std::getenv("SCALE_SIM_THROW");
  if (list == nullptr) return;
  const std::string names = std::string(",") + list + ",";
  if (names == ",all," || names.find("," + std::string(export_name) + ",") != std::string::npos) {
    throw std::runtime_error(std::string("simulated failure in Quorlin_") + export_name);
  }
#endif
}

}  // namespace

SCALE_SIM_EXPORT int32_t Quorlin_GetScaleName(int32_t n, char* buffer, int32_t size) {
  maybe_throw("GetScaleName");
  return simulator().name(n, buffer, size);
}

SCALE_SIM_EXPORT int32_t Quorlin_GetScalePlugInVersion(int32_t* major_minor) {
  maybe_throw("GetScalePlugInVersion");
  if (major_minor == nullptr) return scale_sim::sim_bad_argument;
  major_minor[0] = SCALE_SIM_VERSION_MAJOR;
  major_minor[1] = SCALE_SIM_VERSION_MINOR;
  return scale_sim::sim_ok;
}

SCALE_SIM_EXPORT int32_t Quorlin_OpenScale(int32_t index, scale_sim::EventCallback callback,
                                           void* /*context*/) {
  maybe_throw("OpenScale");
  return simulator().open(index, callback);
}

SCALE_SIM_EXPORT int32_t Quorlin_CloseScale(int32_t index) {
  maybe_throw("CloseScale");
  return simulator().close(index);
}

SCALE_SIM_EXPORT int32_t Quorlin_GetWeight(int32_t index, int32_t* weight) {
  maybe_throw("GetWeight");
  return simulator().weight(index, weight);
}

SCALE_SIM_EXPORT int32_t Quorlin_CalibrateScale(int32_t index, int32_t /*mode*/,
                                                int32_t /*reserved*/) {
  maybe_throw("CalibrateScale");
  return simulator().calibrate(index);
}

SCALE_SIM_EXPORT int32_t Quorlin_GetScaleCount(int32_t* count) {
  maybe_throw("GetScaleCount");
  if (count == nullptr) return scale_sim::sim_bad_argument;
  *count = simulator().count();
  return scale_sim::sim_ok;
}

// Installing with the maker's dialogs has no meaning here.
SCALE_SIM_EXPORT int32_t Quorlin_InstallScale(const char* /*name*/, int32_t* /*index*/) {
  maybe_throw("InstallScale");
  return scale_sim::sim_not_supported;
}

SCALE_SIM_EXPORT int32_t Quorlin_SilentInstallScale(const char* name, int32_t* index) {
  maybe_throw("SilentInstallScale");
  return simulator().find(name, index);
}

#ifndef SCALE_SIM_OMIT_UNINSTALL
SCALE_SIM_EXPORT int32_t Quorlin_UninstallScale(int32_t index) {
  maybe_throw("UninstallScale");
  return simulator().uninstall(index);
}
#endif

SCALE_SIM_EXPORT int32_t Quorlin_GetScaleCapabilities(int32_t index, int32_t* capabilities) {
  maybe_throw("GetScaleCapabilities");
  return simulator().capabilities(index, capabilities);
}

SCALE_SIM_EXPORT int32_t Quorlin_GetButtonCount(int32_t* count) {
  maybe_throw("GetButtonCount");
  return simulator().button_count(count);
}

SCALE_SIM_EXPORT int32_t Quorlin_ActivateButton(int32_t index, int32_t button) {
  maybe_throw("ActivateButton");
  return simulator().activate_button(index, button);
}

SCALE_SIM_EXPORT int32_t Quorlin_DeActivateButtons(int32_t index) {
  maybe_throw("DeActivateButtons");
  return simulator().deactivate_buttons(index);
}

SCALE_SIM_EXPORT int32_t Quorlin_SetError(int32_t index, int32_t level, int32_t* out) {
  maybe_throw("SetError");
  return simulator().set_error(index, level, out);
}
