// The simulator behind the library's exports (NativeApp/ScaleHid/ScaleExports.cpp).
// The no-zero test variant builds it with SCALE_SIM_DEFAULT_CAPABILITIES=2;
// the load-marker variant appends a line to $SCALE_SIM_LOAD_MARKER whenever
// it is loaded, so a test can tell that nobody loaded it.

#include "Simulator.h"

#include <cstdio>
#include <cstdlib>

#ifndef SCALE_SIM_DEFAULT_CAPABILITIES
#define SCALE_SIM_DEFAULT_CAPABILITIES 3
#endif

namespace scale_library {

// Built on first use after loading, destroyed when the library is unloaded.
ScaleBackend& scale_backend() {
  static scale_sim::Simulator instance(
      scale_sim::options_from_environment(SCALE_SIM_DEFAULT_CAPABILITIES));
  return instance;
}

}  // namespace scale_library

#ifdef SCALE_SIM_LOAD_MARKER
__attribute__((constructor)) static void mark_loaded() {
  const char* path = std::getenv("SCALE_SIM_LOAD_MARKER");
  if (path == nullptr || *path == '\0') return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs("loaded\n", file);
    std::fclose(file);
  }
}
#endif
