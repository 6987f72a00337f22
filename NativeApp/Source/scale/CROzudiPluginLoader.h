#pragma once

// The scale libraries known to the agent, with the version check and the
// search for a scale by name. Owns its CROzudiPlugin objects: destroying the
// loader unloads every one of them. Used by one thread at a time.

#include "scale/CROzudiPlugin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrl {

class CROzudiPluginLoader {
 public:
  CROzudiPluginLoader() = default;
  virtual ~CROzudiPluginLoader();
  CROzudiPluginLoader(const CROzudiPluginLoader&) = delete;
  CROzudiPluginLoader& operator=(const CROzudiPluginLoader&) = delete;

  // Once: empties the list. (The library is never looked for under its bare
  // file name: the loader's search follows LD_LIBRARY_PATH.)
  void prepare();

  // Finds the plug-in for library_path (checking and adding it when new),
  // binds it and, when scale_name is not empty, makes sure one of its scales
  // has that name. On 0, plugin points at the plug-in (owned here); otherwise
  // plugin is untouched and the status is rozudi_not_found (8) or the failing
  // name query's status.
  int32_t find_scale(const std::string& library_path, const std::string& scale_name,
                     CROzudiPlugin*& plugin);

  // The plug-in at position in the list; rozudi_index_out_of_range (6) when
  // there is none.
  int32_t plugin_at(int32_t position, CROzudiPlugin*& plugin) const;
  size_t size() const { return _plugins.size(); }
  bool prepared() const { return _prepared; }

 private:
  int32_t position_of(const std::string& library_path);
  static int32_t match_scale(CROzudiPlugin& plugin, const std::string& scale_name);

  std::vector<std::unique_ptr<CROzudiPlugin>> _plugins;
  bool _prepared = false;
};

}  // namespace qrl
