#pragma once

// The agent's windows: its dialogs and the status window, everything in the
// agent that GTK draws, in a module of their own that the desktop front end
// loads when it first shows one. The front end itself runs on GLib and the
// session bus alone (the tray, the notices, the application's actions, the
// sign-in window's program), so an agent that sits in the tray all day
// never maps the toolkit. No GTK here.
//
// Threads: the UI thread only.

#include "shell/desktop/DialogRequest.h"
#include "shell/desktop/StatusWindow.h"

#include <functional>
#include <memory>
#include <string>

namespace qrl::shell::desktop {

class Windows {
 public:
  virtual ~Windows() = default;

  // Draws a dialog here (a dialog_drawer of Dialogs.h), transient for the
  // status window while it shows.
  virtual std::function<void()> show_dialog(const DialogRequest& request,
                                            std::function<void(int)> done) = 0;
  virtual std::unique_ptr<StatusWindow> make_status_window(const std::string& app_name,
                                                           StatusWindow::Handlers handlers) = 0;
};

// The module's file, in <root>/lib beside the desktop module.
constexpr const char* windows_module_file = "lib/quorlin-connect-windows.so";
// Its entry: Windows* qrl_desktop_windows(const char* program_class,
// const char* icon_file). It opens the display and answers null when it
// cannot; program_class is the windows' class on X11, icon_file their icon
// (SVG; empty: none). The windows it answers live until the process ends.
constexpr const char* windows_module_entry = "qrl_desktop_windows";
using windows_entry_t = Windows* (*)(const char* program_class, const char* icon_file);

}  // namespace qrl::shell::desktop
