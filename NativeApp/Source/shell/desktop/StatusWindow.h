#pragma once

// The status window ("Status…" in the tray menu; a second start opens it
// when no tray shows the agent): where the session stands and for which
// account, each printer with the paper a print naming none goes on, the
// scale's weight as it changes, the last print command's result and time,
// and the buttons "Open Log Folder", "Print Test Label…", "Sign Out" (or
// "Sign In") and "Quit". Everything is reachable with the keyboard (Tab,
// Alt + the underlined letter, Escape closes) and has an accessible name.
//
// Threads: the UI thread. What takes time (asking the printing system for
// its printers, printing a test label) runs on threads of its own, which
// post their results back; the scale and the last print are read twice a
// second while the window shows.

#include "shell/AgentStatus.h"

#include <functional>
#include <memory>
#include <string>

namespace qrl::shell {
class ThreadList;
}

namespace qrl::shell::desktop {

// Made by the windows module (Windows.h) and used by the front end through
// its virtual functions alone, across the modules' boundary.
class StatusWindow {
 public:
  struct Handlers {
    std::function<void()> open_log_folder;
    std::function<void()> sign_in;
    std::function<void()> sign_out;
    std::function<void()> quit;
    // Fills the scale and the last print from the agent's running parts.
    std::function<void(AgentStatus&)> read_live;
  };

  StatusWindow(const std::string& app_name, Handlers handlers);
  virtual ~StatusWindow();
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // Shows the window (or raises it), reading the printers afresh.
  virtual void present();
  virtual bool shown() const;
  // The session line and the sign-in button follow the state.
  virtual void set_session(sign_in_state state, const std::string& user);

  // The window's title for an application name: "<name> Status".
  static std::string title_for(const std::string& app_name);

 private:
  struct Parts;
  std::unique_ptr<ThreadList> _threads;  // joined here, on the UI thread
  std::shared_ptr<Parts> _parts;
};

}  // namespace qrl::shell::desktop
