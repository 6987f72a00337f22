#pragma once

// One scale library loaded at run time, with its 15 exports resolved once
// into a table, and the state of the scale opened through it.
//
// Used by one thread at a time (the one that opens, closes and queries the
// scale); the library calls the event callback on its own threads, and the
// callback must not touch this object. Every call into the library is guarded:
// an exception thrown by the library is logged once and turns into
// rozudi_not_bound (7), or 0 for the value queries.

#include "platform/DynamicLibrary.h"
#include "scale/ScaleLibrary.h"

#include <array>
#include <cstdint>
#include <string>

namespace qrl {

class CROzudiPlugin {
 public:
  // Nothing is loaded; no scale is open (index -1, capabilities 0).
  explicit CROzudiPlugin(std::string path);
  // Unloads (closing the scale first when one is open).
  virtual ~CROzudiPlugin();
  CROzudiPlugin(const CROzudiPlugin&) = delete;
  CROzudiPlugin& operator=(const CROzudiPlugin&) = delete;

  // Loads the library at path() with lazy binding and resolves all 15
  // exports. A missing export unloads the library again and fails. True at
  // once when already loaded.
  bool bind();
  // Loaded and all 15 exports present.
  bool is_bound() const;
  // Closes the open scale, forgets the exports and unloads the library.
  void unload();

  // Loads the library at path on its own and asks for its version: accepted
  // for 3.0 and later. A library that cannot be loaded, lacks the export,
  // answers a non-zero status or throws is not accepted.
  static bool version_accepted(const std::string& path);

  // Status results (rozudi_status, or the library's own status).
  int32_t scale_count(int32_t& count);
  // On 0, name holds scale n's name.
  int32_t scale_name(int32_t n, std::string& name);
  // On 0, index holds the index to use with the other calls.
  int32_t silent_install(const std::string& name, int32_t& index);
  // Starts events for the scale. Whatever the library answers, index is kept
  // as the open scale's index (until close) and its capabilities are read.
  int32_t open(int32_t index, scale_event_callback callback);
  // Stops the scale; afterwards the index is -1 and the capabilities 0.
  int32_t close();
  // rozudi_cannot_zero without the zeroing capability (no library call).
  int32_t calibrate();
  int32_t activate_button(int32_t button);
  int32_t deactivate_buttons();

  // Value results: what the library writes, 0 when it writes nothing.
  int32_t query_capabilities();
  int32_t button_count();
  // Stores level as the error level, then hands it to the library; answers
  // the value the library gives back when its status is 0, else 0.
  int32_t set_error_level(int32_t level);

  const std::string& path() const { return _path; }
  bool loaded() const { return _library.loaded(); }
  int32_t scale_index() const { return _scale_index; }
  uint32_t capabilities() const { return _capabilities; }
  int32_t error_level() const { return _error_level; }

 private:
  // Positions in the export table, in the order the exports are looked up.
  enum export_id : size_t {
    get_scale_name,
    get_plugin_version,
    open_scale,
    close_scale,
    get_weight,
    calibrate_scale,
    get_scale_count,
    install_scale,
    silent_install_scale,
    uninstall_scale,
    get_scale_capabilities,
    get_button_count,
    activate_button_fn,
    deactivate_buttons_fn,
    set_error,
    export_count
  };
  static const std::array<const char*, export_count> kExportNames;

  // Runs call; false when it threw (the exception is logged once).
  template <typename Call>
  static bool guarded(const std::string& path, const char* export_name, Call&& call);
  // Calls export id as type Fn; an exception gives failure.
  template <typename Fn, typename... Args>
  int32_t call(export_id id, int32_t failure, Args... args);
  static void report_exception(const std::string& path, const char* export_name, const char* what);
  void forget_scale();

  std::string _path;
  platform::DynamicLibrary _library;
  std::array<void*, export_count> _exports{};
  int32_t _scale_index = -1;
  uint32_t _capabilities = 0;
  int32_t _error_level = 0;
};

}  // namespace qrl
