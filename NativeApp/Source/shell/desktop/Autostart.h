#pragma once

// The agent as a login item: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<application id>.desktop (default
// ~/.config/autostart) that starts this executable. Entries for another copy
// of the agent (an Exec program of the same file name elsewhere) and for the
// older programs of the clean-up list are removed; entries of other programs
// are left alone.
//
// Threads: any; touches only the autostart folder.

#include <string>

namespace qrl::shell::desktop {

// The text of the entry that starts executable.
std::string autostart_entry(const std::string& executable, const std::string& name,
                            const std::string& icon);

// Brings the autostart folder in line: keeps or writes our entry, removes
// the others as above. Failures are logged; nothing throws.
void update_login_items(const std::string& application_id, const std::string& executable,
                        const std::string& name, const std::string& icon);

}  // namespace qrl::shell::desktop
