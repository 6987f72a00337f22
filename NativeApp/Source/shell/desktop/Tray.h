#pragma once

// The tray item: a StatusNotifierItem on the session bus whose menu is
// exported over com.canonical.dbusmenu, both served here with GDBus (no
// toolkit: the panel draws the icon and the menu), and a watch on the
// StatusNotifier host that shows it: without one (GNOME without its
// extension, say) the item is invisible and the front end must stay
// reachable some other way.
//
// Threads: the UI thread only (the bus's calls arrive on its main loop).

#include "signin/WebEventListener.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _GDBusConnection;

namespace qrl::shell::desktop {

enum class menu_action { none, launch, status, sign_in, sign_out, exit, separator };

// An entry without an action (none) is a line of text that cannot be
// chosen; a separator is a line between entries.
struct MenuEntry {
  std::string label;
  menu_action action;
};

// The menu: a first line saying where the session stands (state_text of
// AgentStatus.h: "Signed in as demo", "Not signed in", "Waiting for the
// service…"), "Launch " + launch_name, "Status…", "Sign Out" (signed in, or
// waiting for the service with a stored sign-in) or "Sign In", a separator,
// "Exit " + app_name.
std::vector<MenuEntry> tray_menu(const std::string& launch_name, sign_in_state state,
                                 const std::string& user, const std::string& app_name);

// The icon of a brand name ("Resources.Brand_Name"): the envelope for
// "quorlin" in any letter case, else the globe. Names of files in Resources/
// without their ".svg".
std::string tray_icon_name(const std::string& brand_name);
// The tray icon of a brand name in a state: files in Resources/icons/
// without their ".svg" (com.quorlin.Connect-signed-in and so on; the globe
// is com.belvane.Connect-...).
std::string tray_state_icon_name(const std::string& brand_name, sign_in_state state);
// The folder of those icons below Resources/.
constexpr const char* tray_icon_folder = "icons";

class Tray {
 public:
  struct Handlers {
    std::function<void(menu_action)> chosen;
    // Called when a StatusNotifier host comes or goes.
    std::function<void(bool available)> host_changed;
    // Called when the panel is about to show the menu (the user clicked
    // the icon): a choice is likely to follow.
    std::function<void()> menu_opening;
  };

  // bus: the session bus (may be null: no item, no host).
  Tray(_GDBusConnection* bus, const std::string& item_id, const std::string& icon_folder,
       const std::string& icon_name, const std::string& title, Handlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Replaces the item's menu with a new one holding entries.
  void set_menu(const std::vector<MenuEntry>& entries);
  // The icon (a name in the icon folder), its description for screen
  // readers and the item's title, which panels show as its tool tip.
  void set_state(const std::string& icon_name, const std::string& description,
                 const std::string& title);
  // Whether a StatusNotifier host shows the item (as last seen on the bus).
  bool host_available() const { return _host == 1; }
  // Whether the bus has answered yet.
  bool host_known() const { return _host >= 0; }

 private:
  struct Item;
  struct Watch;
  void set_host_available(bool available);

  Handlers _handlers;
  std::unique_ptr<Item> _item;
  std::unique_ptr<Watch> _watch;
  int _host = -1;  // -1 unknown, 0 none, 1 there
};

}  // namespace qrl::shell::desktop
