#pragma once

// The tray item: an Ayatana AppIndicator (a StatusNotifierItem whose menu is
// exported over com.canonical.dbusmenu) with the agent's menu, and a watch
// on the StatusNotifier host that shows it: without one (GNOME without its
// extension, say) the item is invisible and the front end must stay
// reachable some other way.
//
// Threads: the UI thread only.

#include "signin/WebEventListener.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrl::shell::desktop {

enum class menu_action { none, launch, sign_in, sign_out, exit };

// An entry without an action (none) is a line of text that cannot be chosen.
struct MenuEntry {
  std::string label;
  menu_action action;
};

// The menu: "Launch " + launch_name, "Sign Out" (signed in, or waiting for
// the service with a stored sign-in) or "Sign In", "Exit " + app_name; while
// waiting, a first line says so.
std::vector<MenuEntry> tray_menu(const std::string& launch_name, sign_in_state state,
                                 const std::string& app_name);

// The icon of a brand name ("Resources.Brand_Name"): the envelope for
// "quorlin" in any letter case, else the globe. Names of files in Resources/
// without their ".svg".
std::string tray_icon_name(const std::string& brand_name);

class Tray {
 public:
  struct Handlers {
    std::function<void(menu_action)> chosen;
    // Called when a StatusNotifier host comes or goes.
    std::function<void(bool available)> host_changed;
  };

  Tray(const std::string& item_id, const std::string& icon_folder, const std::string& icon_name,
       const std::string& title, Handlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Replaces the item's menu with a new one holding entries.
  void set_menu(const std::vector<MenuEntry>& entries);
  // Whether a StatusNotifier host shows the item (as last seen on the bus).
  bool host_available() const { return _host == 1; }
  // Whether the bus has answered yet.
  bool host_known() const { return _host >= 0; }

 private:
  struct Watch;
  void set_host_available(bool available);

  Handlers _handlers;
  void* _indicator = nullptr;  // AppIndicator*
  void* _menu = nullptr;       // GtkWidget* of the current menu
  std::unique_ptr<Watch> _watch;
  int _host = -1;  // -1 unknown, 0 none, 1 there
};

}  // namespace qrl::shell::desktop
