/*
 * Wraps one scale library loaded at run time. bind() loads it and fills a table of export
 * addresses in kExportNames order. Every later call casts its table entry to the matching function
 * type and runs it through guarded(), so an exception thrown inside the library becomes a logged
 * failure status. open() records the scale index and its capabilities, which calibrate(), the
 * button calls and set_error_level() then pass or check, and which close() or forget_scale()
 * clear. version_accepted() loads a library apart from any object, to read its version before a
 * plug-in is kept.
 */
#include "scale/CROzudiPlugin.h"

#include "logging/NativeAppLogging.h"

#include <cstring>
#include <exception>
#include <utility>

namespace qrl {

namespace {

// The exports' signatures as the library defines them; integers are 32-bit.
using get_scale_name_fn = int32_t (*)(int32_t n, char* buffer, int32_t size);
using get_version_fn = int32_t (*)(int32_t* major_minor);
using open_scale_fn = int32_t (*)(int32_t index, scale_event_callback callback, void* context);
using index_fn = int32_t (*)(int32_t index);
using calibrate_fn = int32_t (*)(int32_t index, int32_t mode, int32_t reserved);
using count_fn = int32_t (*)(int32_t* count);
using silent_install_fn = int32_t (*)(const char* name, int32_t* index);
using capabilities_fn = int32_t (*)(int32_t index, int32_t* capabilities);
using activate_button_fn_t = int32_t (*)(int32_t index, int32_t button);
using set_error_fn = int32_t (*)(int32_t index, int32_t level, int32_t* out);

// Shared by the table and version_accepted(), so both look up the same symbol.
constexpr const char* kVersionExport = "Quorlin_GetScalePlugInVersion";
// The size handed to the library along with the name buffer.
constexpr int32_t k_name_buffer_size = 51;
// Lowest accepted major version; with it, any minor number passes.
constexpr int32_t k_lowest_major_version = 3;

}  // namespace

// The order must match export_id, because bind() and call() index both arrays by the same
// position.
const std::array<const char*, CROzudiPlugin::export_count> CROzudiPlugin::kExportNames = {
    "Quorlin_GetScaleName",
    kVersionExport,
    "Quorlin_OpenScale",
    "Quorlin_CloseScale",
    "Quorlin_GetWeight",
    "Quorlin_CalibrateScale",
    "Quorlin_GetScaleCount",
    "Quorlin_InstallScale",
    "Quorlin_SilentInstallScale",
    "Quorlin_UninstallScale",
    "Quorlin_GetScaleCapabilities",
    "Quorlin_GetButtonCount",
    "Quorlin_ActivateButton",
    "Quorlin_DeActivateButtons",
    "Quorlin_SetError",
};

CROzudiPlugin::CROzudiPlugin(std::string path) : _path(std::move(path)) {}

CROzudiPlugin::~CROzudiPlugin() {
  unload();
}

bool CROzudiPlugin::bind() {
  // Only a complete bind leaves the library loaded, so being loaded already means every export was
  // resolved.
  if (_library.loaded()) return true;
  if (!_library.load(_path)) {
    QRL_DEBUG("Scale library %s not loaded: %s", _path.c_str(), _library.error().c_str());
    return false;
  }
  for (size_t i = 0; i < export_count; ++i) {
    _exports[i] = _library.symbol(kExportNames[i]);
    if (_exports[i] == nullptr) {
      QRL_ERROR("Scale library %s lacks %s", _path.c_str(), kExportNames[i]);
      // Clears the entries filled before the missing one, so is_bound() never sees a half-filled
      // table.
      _exports.fill(nullptr);
      _library.unload();
      return false;
    }
  }
  return true;
}

bool CROzudiPlugin::is_bound() const {
  if (!_library.loaded()) return false;
  for (void* function : _exports) {
    if (function == nullptr) return false;
  }
  return true;
}

void CROzudiPlugin::unload() {
  if (!_library.loaded()) return;
  // Closing comes before the table is cleared, because close() needs the close export.
  if (_scale_index != -1) close();
  _exports.fill(nullptr);
  _library.unload();
}

void CROzudiPlugin::report_exception(const std::string& path, const char* export_name,
                                     const char* what) {
  QRL_ERROR("An unhandled exception was thrown in the ROzudi Plugin: %s", path.c_str());
  QRL_DEBUG("  %s: %s", export_name, what);
}

template <typename Call>
bool CROzudiPlugin::guarded(const std::string& path, const char* export_name, Call&& call) {
  // Catches everything, non-standard throws included, so no exception from the library reaches the
  // callers.
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    report_exception(path, export_name, e.what());
  } catch (...) {
    report_exception(path, export_name, "not a standard exception");
  }
  return false;
}

template <typename Fn, typename... Args>
int32_t CROzudiPlugin::call(export_id id, int32_t failure, Args... args) {
  // Stays at failure when the export throws, because the assignment inside the lambda never
  // completes.
  int32_t status = failure;
  // Fn must match the export's real signature; the cast does not check it. The arguments are
  // captured by reference and passed as given.
  guarded(_path, kExportNames[id], [&] { status = reinterpret_cast<Fn>(_exports[id])(args...); });
  return status;
}

bool CROzudiPlugin::version_accepted(const std::string& path) {
  platform::DynamicLibrary library;
  if (!library.load(path)) return false;
  // Separate from any plug-in's table: the local library object goes out of scope on every return
  // path.
  auto get_version = reinterpret_cast<get_version_fn>(library.symbol(kVersionExport));
  if (get_version == nullptr) return false;
  int32_t version[2] = {0, 0};
  int32_t status = -1;
  // An exception counts as not accepted, as does a non-zero status below.
  if (!guarded(path, kVersionExport, [&] { status = get_version(version); })) return false;
  if (status != 0) return false;
  const int32_t major = version[0], minor = version[1];
  QRL_DEBUG("Scale library %s version %d.%d", path.c_str(), major, minor);
  // For example, 2.9 fails, while 3.0 and 4.0 pass.
  return major > k_lowest_major_version || (major == k_lowest_major_version && minor >= 0);
}

int32_t CROzudiPlugin::scale_count(int32_t& count) {
  if (!is_bound()) return rozudi_not_bound;
  return call<count_fn>(get_scale_count, rozudi_not_bound, &count);
}

int32_t CROzudiPlugin::scale_name(int32_t n, std::string& name) {
  if (!is_bound()) return rozudi_not_bound;
  // Zeroed, so a library that writes fewer bytes leaves a terminated string.
  char buffer[k_name_buffer_size] = {};
  int32_t status = call<get_scale_name_fn>(get_scale_name, rozudi_not_bound, n,
                                           static_cast<char*>(buffer), k_name_buffer_size);
  // On failure, name is left as it was.
  if (status != 0) return status;
  // A library that fills the whole buffer leaves no terminator.
  name.assign(buffer, strnlen(buffer, sizeof buffer));
  return status;
}

int32_t CROzudiPlugin::silent_install(const std::string& name, int32_t& index) {
  if (!is_bound()) return rozudi_not_bound;
  return call<silent_install_fn>(silent_install_scale, rozudi_not_bound, name.c_str(), &index);
}

int32_t CROzudiPlugin::open(int32_t index, scale_event_callback callback) {
  if (!is_bound()) return rozudi_not_bound;
  int32_t status = -1;
  auto open_fn = reinterpret_cast<open_scale_fn>(_exports[open_scale]);
  if (!guarded(_path, kExportNames[open_scale],
               [&] { status = open_fn(index, callback, nullptr); })) {
    forget_scale();
    return rozudi_not_bound;
  }
  // The index is kept even when the library refused it: close hands it back.
  _scale_index = index;
  // Must follow the index assignment, because query_capabilities() passes _scale_index to the
  // library.
  _capabilities = static_cast<uint32_t>(query_capabilities());
  return status;
}

int32_t CROzudiPlugin::close() {
  int32_t status = rozudi_not_bound;
  if (is_bound()) status = call<index_fn>(close_scale, rozudi_not_bound, _scale_index);
  // Runs even when not bound or when the library failed, so no index survives close().
  forget_scale();
  return status;
}

void CROzudiPlugin::forget_scale() {
  _scale_index = -1;
  _capabilities = 0;
}

int32_t CROzudiPlugin::calibrate() {
  // Checked before binding, so with no open scale (capabilities 0) the answer is
  // rozudi_cannot_zero and the library is not called.
  if ((_capabilities & scale_can_zero) == 0) return rozudi_cannot_zero;
  if (!is_bound()) return rozudi_not_bound;
  return call<calibrate_fn>(calibrate_scale, rozudi_not_bound, _scale_index, 1, 0);
}

int32_t CROzudiPlugin::activate_button(int32_t button) {
  if (!is_bound()) return rozudi_not_bound;
  return call<activate_button_fn_t>(activate_button_fn, rozudi_not_bound, _scale_index, button);
}

int32_t CROzudiPlugin::deactivate_buttons() {
  if (!is_bound()) return rozudi_not_bound;
  return call<index_fn>(deactivate_buttons_fn, rozudi_not_bound, _scale_index);
}

int32_t CROzudiPlugin::query_capabilities() {
  int32_t value = 0;
  // The status is ignored; value keeps 0 when the library writes nothing or throws.
  if (is_bound()) call<capabilities_fn>(get_scale_capabilities, 0, _scale_index, &value);
  return value;
}

int32_t CROzudiPlugin::button_count() {
  int32_t value = 0;
  if (is_bound()) call<count_fn>(get_button_count, 0, &value);
  return value;
}

int32_t CROzudiPlugin::set_error_level(int32_t level) {
  // Stored first, so error_level() reflects the request even when the call is unbound or refused.
  _error_level = level;
  int32_t value = 0;
  if (!is_bound()) return 0;
  // A non-zero status, a throw included, answers 0 rather than the status itself.
  if (call<set_error_fn>(set_error, rozudi_not_bound, _scale_index, level, &value) != 0) return 0;
  return value;
}

}  // namespace qrl
