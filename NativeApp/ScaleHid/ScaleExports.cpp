// The 15 exports of the scale library, as the agent binds them by name, over
// the library's ScaleBackend. The simulator builds variants of this file for
// the agent's tests: another version (SCALE_LIBRARY_VERSION_MAJOR/MINOR), a
// missing "Quorlin_UninstallScale" (SCALE_EXPORTS_OMIT_UNINSTALL) and calls
// that throw (SCALE_EXPORTS_THROWING, with the exports named at run time by
// SCALE_SIM_THROW).

#include "ScaleBackend.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef SCALE_LIBRARY_VERSION_MAJOR
#define SCALE_LIBRARY_VERSION_MAJOR 3
#endif
#ifndef SCALE_LIBRARY_VERSION_MINOR
#define SCALE_LIBRARY_VERSION_MINOR 1
#endif

#define SCALE_EXPORT extern "C" __attribute__((visibility("default")))

using scale_library::scale_backend;

namespace {

// Throws when SCALE_SIM_THROW names this export (without "Quorlin_") in its
// comma-separated list, or is "all"; only in the variant built to throw.
void maybe_throw([[maybe_unused]] const char* export_name) {
#ifdef SCALE_EXPORTS_THROWING
  const char* list = std::getenv("SCALE_SIM_THROW");
  if (list == nullptr) return;
  const std::string names = std::string(",") + list + ",";
  if (names == ",all," || names.find("," + std::string(export_name) + ",") != std::string::npos) {
    throw std::runtime_error(std::string("simulated failure in Quorlin_") + export_name);
  }
#endif
}

}  // namespace

SCALE_EXPORT int32_t Quorlin_GetScaleName(int32_t n, char* buffer, int32_t size) {
  maybe_throw("GetScaleName");
  return scale_backend().name(n, buffer, size);
}

SCALE_EXPORT int32_t Quorlin_GetScalePlugInVersion(int32_t* major_minor) {
  maybe_throw("GetScalePlugInVersion");
  if (major_minor == nullptr) return scale_library::status_bad_argument;
  major_minor[0] = SCALE_LIBRARY_VERSION_MAJOR;
  major_minor[1] = SCALE_LIBRARY_VERSION_MINOR;
  return scale_library::status_ok;
}

SCALE_EXPORT int32_t Quorlin_OpenScale(int32_t index, scale_library::EventCallback callback,
                                       void* /*context*/) {
  maybe_throw("OpenScale");
  return scale_backend().open(index, callback);
}

SCALE_EXPORT int32_t Quorlin_CloseScale(int32_t index) {
  maybe_throw("CloseScale");
  return scale_backend().close(index);
}

SCALE_EXPORT int32_t Quorlin_GetWeight(int32_t index, int32_t* weight) {
  maybe_throw("GetWeight");
  return scale_backend().weight(index, weight);
}

SCALE_EXPORT int32_t Quorlin_CalibrateScale(int32_t index, int32_t /*mode*/, int32_t /*reserved*/) {
  maybe_throw("CalibrateScale");
  return scale_backend().calibrate(index);
}

SCALE_EXPORT int32_t Quorlin_GetScaleCount(int32_t* count) {
  maybe_throw("GetScaleCount");
  if (count == nullptr) return scale_library::status_bad_argument;
  return scale_backend().count(count);
}

// Installing with the maker's dialogs has no meaning here.
SCALE_EXPORT int32_t Quorlin_InstallScale(const char* /*name*/, int32_t* /*index*/) {
  maybe_throw("InstallScale");
  return scale_library::status_not_supported;
}

SCALE_EXPORT int32_t Quorlin_SilentInstallScale(const char* name, int32_t* index) {
  maybe_throw("SilentInstallScale");
  if (name == nullptr || index == nullptr) return scale_library::status_bad_argument;
  return scale_backend().find(name, index);
}

#ifndef SCALE_EXPORTS_OMIT_UNINSTALL
SCALE_EXPORT int32_t Quorlin_UninstallScale(int32_t index) {
  maybe_throw("UninstallScale");
  return scale_backend().uninstall(index);
}
#endif

SCALE_EXPORT int32_t Quorlin_GetScaleCapabilities(int32_t index, int32_t* capabilities) {
  maybe_throw("GetScaleCapabilities");
  if (capabilities == nullptr) return scale_library::status_bad_argument;
  return scale_backend().capabilities(index, capabilities);
}

SCALE_EXPORT int32_t Quorlin_GetButtonCount(int32_t* count) {
  maybe_throw("GetButtonCount");
  if (count == nullptr) return scale_library::status_bad_argument;
  return scale_backend().button_count(count);
}

SCALE_EXPORT int32_t Quorlin_ActivateButton(int32_t index, int32_t button) {
  maybe_throw("ActivateButton");
  return scale_backend().activate_button(index, button);
}

SCALE_EXPORT int32_t Quorlin_DeActivateButtons(int32_t index) {
  maybe_throw("DeActivateButtons");
  return scale_backend().deactivate_buttons(index);
}

SCALE_EXPORT int32_t Quorlin_SetError(int32_t index, int32_t level, int32_t* out) {
  maybe_throw("SetError");
  if (out == nullptr) return scale_library::status_bad_argument;
  return scale_backend().set_error(index, level, out);
}
