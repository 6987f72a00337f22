#pragma once

// A library loaded at run time by the platform's dynamic loader. The scale
// loader is its only user: it resolves every export it needs once, right after
// loading, and calls through the addresses it keeps.
//
// Not thread-safe: one owner loads, looks up and unloads. Unloading while
// another thread still runs code of the library is the owner's fault.

#include <string>

namespace qrl::platform {

// The file name the platform gives a loadable library called stem
// ("zavAroRarozEzo" gives "zavAroRarozEzo.so" here).
std::string shared_library_name(const std::string& stem);

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at an absolute path with lazy binding and its symbols
  // kept local; any other path is refused, never searched for. A library
  // already loaded by this object is unloaded first. On failure returns false
  // and error() holds the reason.
  bool load(const std::string& path);
  // Unloads the library (the loader may keep it mapped while others use it).
  void unload();
  bool loaded() const { return _handle != nullptr; }

  // The address of an exported symbol, nullptr when it is missing or nothing
  // is loaded.
  void* symbol(const char* name) const;

  const std::string& error() const { return _error; }

 private:
  void* _handle = nullptr;
  std::string _error;
};

}  // namespace qrl::platform
