/*
 * Keeps a list of CROzudiPlugin objects, one per library path, in the order they were first asked
 * for. find_scale() runs prepare(), finds the path or version-checks it, binds the plug-in when
 * needed and, given a name, confirms that one of its scales carries it. Positions in the list stay
 * stable, so plugin_at() can hand back any entry later.
 */
#include "scale/CROzudiPluginLoader.h"

#include "logging/NativeAppLogging.h"

namespace qrl {

CROzudiPluginLoader::~CROzudiPluginLoader() {
  // Unloads each plug-in explicitly before the owning pointers destroy them.
  for (auto& plugin : _plugins) plugin->unload();
}

void CROzudiPluginLoader::prepare() {
  if (_prepared) return;
  // The library is looked for only at the plug-in folder's absolute path,
  // never under its bare name through the loader's search.
  _plugins.clear();
  _prepared = true;
}

int32_t CROzudiPluginLoader::position_of(const std::string& library_path) {
  for (size_t i = 0; i < _plugins.size(); ++i) {
    if (_plugins[i]->path() == library_path) return static_cast<int32_t>(i);
  }
  // Rejected paths are not remembered, so each call checks them again.
  if (!CROzudiPlugin::version_accepted(library_path)) return -1;
  _plugins.push_back(std::make_unique<CROzudiPlugin>(library_path));
  return static_cast<int32_t>(_plugins.size() - 1);
}

int32_t CROzudiPluginLoader::find_scale(const std::string& library_path,
                                        const std::string& scale_name, CROzudiPlugin*& plugin) {
  prepare();
  const int32_t position = position_of(library_path);
  if (position == -1) {
    QRL_DEBUG("No accepted scale library at %s", library_path.c_str());
    return rozudi_not_found;
  }
  CROzudiPlugin* found = nullptr;
  int32_t status = plugin_at(position, found);
  if (status != rozudi_ok) return status;
  // A plug-in that fails to bind stays in the list, unloaded.
  if (!found->loaded() && !found->bind()) return rozudi_not_found;
  if (!scale_name.empty()) {
    status = match_scale(*found, scale_name);
    if (status != rozudi_ok) return status;
  }
  plugin = found;
  return rozudi_ok;
}

int32_t CROzudiPluginLoader::plugin_at(int32_t position, CROzudiPlugin*& plugin) const {
  if (position < 0 || static_cast<size_t>(position) >= _plugins.size()) {
    return rozudi_index_out_of_range;
  }
  plugin = _plugins[position].get();
  return rozudi_ok;
}

int32_t CROzudiPluginLoader::match_scale(CROzudiPlugin& plugin, const std::string& scale_name) {
  int32_t count = 0;
  // A failed count unloads the plug-in, which still stays listed.
  if (plugin.scale_count(count) != rozudi_ok) {
    plugin.unload();
    return rozudi_not_found;
  }
  for (int32_t n = 0; n < count; ++n) {
    std::string name;
    const int32_t status = plugin.scale_name(n, name);
    // A failing name query answers with its own status and leaves the library loaded.
    if (status != rozudi_ok) return status;
    if (name == scale_name) return rozudi_ok;
  }
  QRL_DEBUG("No scale named \"%s\" in %s", scale_name.c_str(), plugin.path().c_str());
  // A miss unloads the plug-in; the next find_scale() binds it again.
  plugin.unload();
  return rozudi_not_found;
}

}  // namespace qrl
