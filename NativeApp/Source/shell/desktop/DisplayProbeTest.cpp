/*
 * Checks the display-name parsing behind display_reachable against tables: each X name must yield
 * exactly the socket list x_sockets returns for it, or nullopt for a form that is then taken to
 * answer, and a few Wayland names must yield the expected wayland_sockets result.
 */
#include "shell/desktop/DisplayProbe.h"

#include <gtest/gtest.h>

namespace qrl::shell::desktop {
namespace {

using Sockets = std::optional<std::vector<DisplaySocket>>;

// A local X name gives two sockets for one path, abstract before file. A host name gives one tcp
// socket at 6000 plus the display number, so "localhost:10.0" gives port 6010. The screen after
// the dot never changes the result.
TEST(DisplayProbeTest, DisplayNamesGiveTheSocketsAClientTries) {
  const std::string local = "/tmp/.X11-unix/X";
  const struct {
    const char* display;
    Sockets sockets;
  } x_cases[] = {
      {"", std::vector<DisplaySocket>{}},
      {":0", std::vector<DisplaySocket>{{DisplaySocket::abstract, local + "0"},
                                        {DisplaySocket::file, local + "0"}}},
      {":12.1", std::vector<DisplaySocket>{{DisplaySocket::abstract, local + "12"},
                                           {DisplaySocket::file, local + "12"}}},
      {"unix:3", std::vector<DisplaySocket>{{DisplaySocket::abstract, local + "3"},
                                            {DisplaySocket::file, local + "3"}}},
      {"localhost:10.0", std::vector<DisplaySocket>{{DisplaySocket::tcp, "localhost", 6010}}},
      {"::1:2", std::vector<DisplaySocket>{{DisplaySocket::tcp, "::1", 6002}}},
      // Forms not known here count as answering: better a window that
      // fails later than a desktop user put on the terminal.
      {"nocolon", std::nullopt},
      {":x", std::nullopt},
      {":", std::nullopt},
      {":99999", std::nullopt},
      {"tcp/host:0", std::nullopt},
  };
  // Streaming the name makes a failing row identify itself in the test output.
  for (const auto& c : x_cases) EXPECT_EQ(x_sockets(c.display), c.sockets) << c.display;

  EXPECT_EQ(wayland_sockets("", "/run/user/1"), Sockets(std::vector<DisplaySocket>{}));
  EXPECT_EQ(wayland_sockets("wayland-0", "/run/user/1"),
            Sockets({{DisplaySocket::file, "/run/user/1/wayland-0"}}));
  // An absolute path stands on its own; the empty runtime folder is not used.
  EXPECT_EQ(wayland_sockets("/tmp/w/sock", ""), Sockets({{DisplaySocket::file, "/tmp/w/sock"}}));
  // A relative name with no runtime folder gives an empty list, which counts as nothing to reach,
  // not as an unknown form.
  EXPECT_EQ(wayland_sockets("wayland-0", ""), Sockets(std::vector<DisplaySocket>{}));
}

}  // namespace
}  // namespace qrl::shell::desktop
