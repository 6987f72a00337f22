#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace qrl::platform {

std::string shared_library_name(const std::string& stem) {
  return stem + ".so";
}

DynamicLibrary::~DynamicLibrary() {
  unload();
}

bool DynamicLibrary::load(const std::string& path) {
  unload();
  _error.clear();
  // A bare name would be searched along LD_LIBRARY_PATH (an empty entry is
  // the current folder) and a relative path found from the current folder:
  // either can load a stranger's code.
  if (path.empty() || path.front() != '/') {
    _error = "not an absolute path: " + path;
    return false;
  }
  // RTLD_LOCAL keeps a plug-in's symbols from interposing on ours or on
  // another plug-in's.
  _handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (_handle == nullptr) {
    const char* reason = dlerror();
    _error = reason != nullptr ? reason : "cannot load " + path;
    return false;
  }
  return true;
}

void DynamicLibrary::unload() {
  if (_handle != nullptr) {
    dlclose(_handle);
    _handle = nullptr;
  }
}

void* DynamicLibrary::symbol(const char* name) const {
  if (_handle == nullptr) return nullptr;
  return dlsym(_handle, name);
}

}  // namespace qrl::platform
