#pragma once

// Whether a display server answers where the environment points
// ($WAYLAND_DISPLAY, $DISPLAY), found by connecting to its socket: the
// desktop front end opens the display only when it first shows a window,
// yet must know at its start whether to run on this desktop or on the
// terminal (an ssh login with a stale DISPLAY, a session that has ended).
// A server that would refuse this client (X authority) still counts.

#include <optional>
#include <string>
#include <vector>

namespace qrl::shell::desktop {

struct DisplaySocket {
  enum kind_t { file, abstract, tcp } kind;
  std::string where;  // a path, or a host name
  int port = 0;       // tcp only
  bool operator==(const DisplaySocket& other) const {
    return kind == other.kind && where == other.where && port == other.port;
  }
};

// The sockets a display name stands for, in the order a client tries them.
// Wayland: a name relative to runtime_folder, or an absolute path. X:
// "[host]:number[.screen]" ("unix" or no host: this computer's server).
// Nothing for an empty name; nullopt for a name of another form, which is
// then taken to answer.
std::optional<std::vector<DisplaySocket>> wayland_sockets(const std::string& name,
                                                          const std::string& runtime_folder);
std::optional<std::vector<DisplaySocket>> x_sockets(const std::string& display);

// From the environment: true when one of the sockets answers (or a name is
// of a form not known here).
bool display_reachable();

}  // namespace qrl::shell::desktop
