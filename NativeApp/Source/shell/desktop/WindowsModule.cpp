// The windows module's entry (Windows.h).

#include "shell/desktop/GtkWindows.h"
#include "shell/desktop/UiThread.h"

#include <gtk/gtk.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) qrl::shell::desktop::Windows* qrl_desktop_windows(
    const char* program_class, const char* icon_file) {
  // Nothing here draws with OpenGL; without this GTK's X11 backend loads the
  // GL driver (with Mesa's software one, LLVM: some 60 MB and half a second)
  // only to choose its visuals. A value the user set stays.
  setenv("GDK_GL", "disable", 0);
  // The front end set the locale when it started, before its threads: GTK
  // setting it again now would race them.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  gdk_set_program_class(program_class);
  if (icon_file && *icon_file) gtk_window_set_default_icon_from_file(icon_file, nullptr);
  qrl::shell::desktop::mark_ui_thread();
  return &qrl::shell::desktop::gtk_windows();
}
