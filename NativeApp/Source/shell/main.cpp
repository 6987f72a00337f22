// Process entry: restart the breadcrumb file and hand over to the front end.

#include "logging/NativeAppLogging.h"
#include "shell/FrontEnd.h"

#include <cstdio>

int main(int argc, char** argv) {
  // --version and --help leave the last run's breadcrumbs as they are.
  const bool breadcrumbs = !qrl::shell::only_prints(argc, argv);
  if (breadcrumbs) {
    qrl::delete_breadcrumb();
    qrl::write_breadcrumb("main()");
    qrl::write_breadcrumb("main: @try");
  }
  int result = 1;
  try {
    result = qrl::shell::run_front_end(argc, argv);
  } catch (...) {
    // The front end reports its own failures; nothing may escape main.
  }
  if (breadcrumbs) {
    qrl::write_breadcrumb("main: @finally");
    char line[128];
    std::snprintf(line, sizeof line, "main: returning %d", result);
    qrl::write_breadcrumb(line);
  }
  return result;
}
