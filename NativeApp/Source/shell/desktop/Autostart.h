#pragma once

// The agent as a login item: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<application id>.desktop (default
// ~/.config/autostart) that starts this executable as this brand
// ("Exec=env BRAND=<brand> <executable>"). Entries for another copy of the
// agent of the same brand (an Exec program of the same file name elsewhere;
// an entry without BRAND counts as Quorlin) and for the older programs of the
// clean-up list are removed; the other brand's entry and entries of other
// programs are left alone.
//
// Threads: any; touches only the autostart folder.

#include <string>

namespace qrl::shell::desktop {

// The text of the entry that starts executable as brand_name ("Quorlin",
// "Belvane").
std::string autostart_entry(const std::string& executable, const std::string& brand_name,
                            const std::string& name, const std::string& icon);

// Brings the autostart folder in line: keeps or writes our entry, removes
// the others as above. Failures are logged; nothing throws.
void update_login_items(const std::string& application_id, const std::string& executable,
                        const std::string& brand_name, const std::string& name,
                        const std::string& icon);

}  // namespace qrl::shell::desktop
