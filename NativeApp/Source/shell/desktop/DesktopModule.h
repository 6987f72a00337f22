#pragma once

// The desktop front end is a module of its own, loaded by the agent only
// when a display is there, so that a headless agent never maps GTK. The
// module finds the core (configuration, sign-in logic, logging) in the agent
// itself, which exports its symbols for it. No GTK header here.

#include "platform/MachineFacts.h"

#include <Poco/Path.h>

#include <string>

namespace qrl::shell::desktop {

// Where a file of the application folder is: `file` below <root>, the
// folder above the running program's bin/.
inline std::string application_file(const char* file) {
  return Poco::Path(platform::executable_path()).parent().parent().toString() + file;
}

// The module's file, in <root>/lib beside <root>/bin.
constexpr const char* module_file = "lib/quorlin-connect-desktop.so";
// Its entry: int qrl_desktop_main(const char* program_path, const char* transfer_url).
constexpr const char* module_entry = "qrl_desktop_main";
using module_entry_t = int (*)(const char* program_path, const char* transfer_url);
// What the entry returns when no display could be opened: the caller falls
// back to the terminal.
constexpr int status_no_display = -1;

}  // namespace qrl::shell::desktop
