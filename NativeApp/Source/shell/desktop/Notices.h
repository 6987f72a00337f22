#pragma once

// Desktop notifications with an action, sent straight to the session's
// notification server (org.freedesktop.Notifications over D-Bus): a
// GNotification would need the application's .desktop file installed under
// its id, which a build tree that is not installed does not have.
//
// Threads: the UI thread only.

#include <functional>
#include <memory>
#include <string>

struct _GDBusConnection;

namespace qrl::shell::desktop {

class Notices {
 public:
  // action receives the key of the action the user chose on a notice of
  // ours (on the UI thread).
  Notices(_GDBusConnection* bus, std::string app_name, std::string icon,
          std::function<void(const std::string& key)> action);
  ~Notices();
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  // Sends a notice offering one action (key, label). When no notification
  // server takes it (none on the bus, or it failed), unavailable runs
  // instead, on the UI thread.
  void send(const std::string& summary, const std::string& body, const std::string& key,
            const std::string& label, std::function<void()> unavailable);

  struct State;  // shared with the bus's callbacks

 private:
  std::shared_ptr<State> _state;
};

}  // namespace qrl::shell::desktop
