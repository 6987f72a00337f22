#pragma once

// The desktop front end: a GApplication whose main loop is the UI thread,
// a tray item with the agent's menu, the sign-in window, message boxes and
// the login item. The sign-in logic (WebEventListener) runs on a controller
// thread of its own, so that nothing waiting on the network or on the
// application thread ever holds the UI thread; it reaches the UI through
// posts that never block.
//
// One agent per user and desktop: a second start activates the running one
// (it opens the web-postage page when signed in, else shows the sign-in
// window) and ends with status 0. SIGINT and SIGTERM end it as "Exit" does:
// the application thread is stopped and waited for, the tokens stay.

#include "product/PlatformInfo.h"

#include <string>

namespace qrl::shell::desktop {

// The reverse-DNS application id of a brand (D-Bus name, autostart file).
std::string application_id(brand_t brand);

// Runs the desktop agent until it ends; the exit status (the headless
// front end's), or status_no_display when GTK cannot open the display.
int run_desktop(const std::string& program_path, const std::string& transfer_url);

}  // namespace qrl::shell::desktop
