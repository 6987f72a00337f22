#pragma once

// What a desktop session gives the desktop agent, played on the test's own
// session bus (tests run under dbus-run-session and xvfb-run), and the means
// to drive it as a user would:
//   - FakeStatusNotifierWatcher: owns org.kde.StatusNotifierWatcher, says a
//     host is there (or, when told, that it went), records the items that
//     register;
//   - FakeNotifications: owns org.freedesktop.Notifications, records the
//     summaries of the notifications sent;
//   - TrayMenu: reads an item's menu over com.canonical.dbusmenu (GetLayout)
//     and clicks its entries (Event "clicked");
//   - xdotool and screenshots of the X display;
//   - a window manager's close request, and the texts of a program's dialogs
//     as its accessibility tree (AT-SPI) shows them to a screen reader.
//
// Each fake serves the bus on a thread of its own; its methods may be called
// from the test's thread. Waits end after 20 s at most.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrl::testing {

// A D-Bus service name owned by a fake while it lives.
class FakeBusService {
 public:
  virtual ~FakeBusService();

 protected:
  struct State;
  FakeBusService(const std::string& name, const std::string& path, const std::string& xml);
  std::unique_ptr<State> _state;

 private:
  void stop();
};

class FakeStatusNotifierWatcher : public FakeBusService {
 public:
  FakeStatusNotifierWatcher();

  struct Item {
    std::string service;  // bus name of the item
    std::string path;     // its object path
    std::chrono::steady_clock::time_point registered;
  };
  // The first item registered since count_before items; false after 20 s.
  bool wait_for_item(Item& item, size_t count_before = 0) const;
  size_t item_count() const;
  // A StatusNotifier host comes or goes: the property changes and the
  // watcher's signal is sent. There is one at the start.
  void set_host(bool registered);
};

class FakeNotifications : public FakeBusService {
 public:
  FakeNotifications();
  // Waits for a notification whose summary contains text.
  bool wait_for(const std::string& text) const;
  // How many notifications so far have "summary\nbody" containing text.
  size_t count(const std::string& text) const;
  // The actions ("key", "label" pairs) of the last notification containing
  // text; empty when none.
  std::vector<std::string> actions(const std::string& text) const;
  // The user chooses the action key on the last notification containing
  // text: the server's ActionInvoked signal. False when there is none.
  bool invoke(const std::string& text, const std::string& key);
};

class TrayMenu {
 public:
  // Reads the item's "Menu" property.
  explicit TrayMenu(const FakeStatusNotifierWatcher::Item& item);
  // The labels of the visible top-level entries, in order.
  std::vector<std::string> labels() const;
  // Every visible top-level entry, in order: its label, with " (disabled)"
  // for one that cannot be chosen, and "-" for a separator.
  std::vector<std::string> layout() const;
  // Waits until the labels are wanted; false after 20 s.
  bool wait_for_labels(const std::vector<std::string>& wanted) const;
  // What a panel does when the user clicks the icon, before it draws the
  // menu: AboutToShow and the "opened" event of the root. False when the
  // menu does not answer.
  bool open() const;
  // Sends "clicked" to the entry labelled label; false when there is none.
  bool click(const std::string& label) const;
  // A property of the item itself (org.kde.StatusNotifierItem), as text.
  std::string item_property(const std::string& name) const;

 private:
  FakeStatusNotifierWatcher::Item _item;
  std::string _menu_path;
};

// Waits until no one owns the bus name: the bus drops the name of a program
// that ended only when it sees the connection close, which can come after
// the next program asked for the name. False after 20 s.
bool wait_until_name_free(const std::string& name);

// True when the programs of this kind of session are installed:
// dbus-run-session, xvfb-run and xdotool; under Wayland dbus-run-session,
// weston and weston-screenshooter.
bool desktop_tools_present();
// True in a Wayland session without X (desktop-session with
// QRL_DESKTOP_SESSION=wayland). There windows are found through their
// accessibility tree, screenshots show the whole output, and nothing can
// press keys or ask a window to close: tests doing that skip.
bool wayland_session();

// Runs a shell command; its standard output without the last line end.
std::string run_command(const std::string& command);

// The id of a visible window whose name matches the regular expression,
// waited for up to 20 s; empty when none came. Under Wayland, a top-level
// window whose accessible name matches (a dialog's is its kind, not its
// title), of a program that exports its accessibility tree.
std::string wait_for_window(const std::string& name_pattern);
// True when no visible window matches (after waiting for it to go).
bool wait_until_gone(const std::string& name_pattern);
// Gives the window the keyboard and presses keys ("Return", "alt+n").
void press_keys(const std::string& window, const std::string& keys);
// Saves the window (or the whole screen for "root") as a PNG file; under
// Wayland the whole output (weston-screenshooter).
void save_screenshot(const std::string& window, const std::string& path);
// Asks the window to close as a window manager does when the user clicks its
// close button (WM_DELETE_WINDOW); the X server has no window manager here.
void request_close(const std::string& window);

// The programs the tests start export their accessibility tree only with
// this (the desktop session turns it off for the others): set while it lives.
class AccessibilityOn {
 public:
  AccessibilityOn();
  ~AccessibilityOn();

 private:
  std::string _saved;
};
// The texts of the labels of the dialogs process pid shows, in tree order,
// waited for up to 20 s; empty when none came. (A dialog's accessible name
// is its kind, "Error" for example, not its title.)
std::vector<std::string> dialog_texts(int pid);

// One element of a program's accessibility tree, as a screen reader reads
// it: web pages shown by the program included.
struct AccessibleNode {
  std::string role;  // AT-SPI's role name: "label", "push button", "entry", "link", ...
  std::string name;
  std::string text;  // of a text element (an entry, a paragraph); empty else
  bool focused = false;
  bool showing = false;
};
// Every element of the windows process pid shows, in tree order.
std::vector<AccessibleNode> accessible_nodes(int pid);
// Waits up to 20 s until check holds for process pid's elements.
bool wait_for_nodes(int pid, const std::function<bool(const std::vector<AccessibleNode>&)>& check);
// Presses the push button labelled label in a dialog of process pid, as a
// screen reader does (its action); false when there is none after 20 s.
bool press_dialog_button(int pid, const std::string& label);
// The texts of the labels of process pid's shown top-level window named
// name (its title), in tree order; empty when it has none.
std::vector<std::string> window_texts(int pid, const std::string& name);
// Waits up to 20 s until a label of that window says text (whole); false
// when none came.
bool wait_for_window_text(int pid, const std::string& name, const std::string& text);

}  // namespace qrl::testing
