/*
 * Keeps the XDG autostart folder in line with this agent. update_login_items reads the Exec line
 * of each .desktop entry there through read_exec and exec_words, keeps its own entry when it
 * already starts this executable with a matching BRAND, and removes stale or replaced entries. It
 * writes a new entry from autostart_entry only when no entry matched. Poco exceptions raised while
 * walking the folder or writing the entry are caught and logged.
 */
#include "shell/desktop/Autostart.h"

#include "logging/NativeAppLogging.h"
#include "platform/MachineFacts.h"
#include "product/PlatformInfo.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace qrl::shell::desktop {
namespace {

// Programs this agent replaces, by file name in any letter case.
const char* const k_clean_up_names[] = {"Quorlin Plug-in.app", "Quorlin Plug-in (DEBUG).app",
                                        "Quorlin Connect (DEBUG).app",
                                        "QuorlinLocalStateUpdate.app"};

// XDG base directory paths must be absolute, so an empty or relative XDG_CONFIG_HOME falls back to
// the home folder; the trailing "/" lets callers append a file name directly.
std::string autostart_folder() {
  std::string config = Poco::Environment::get("XDG_CONFIG_HOME", "");
  if (config.empty() || config[0] != '/') config = platform::home_folder() + "/.config";
  return config + "/autostart/";
}

// What an entry's Exec line starts: the program (quotes removed) and the
// BRAND an "env BRAND=..." prefix gives it (empty without one).
struct exec_line {
  std::string program;
  std::string brand;
  // Tells "BRAND=" with an empty value apart from no BRAND word at all; only an explicit BRAND
  // lets the agent's own entry be kept.
  bool brand_given = false;
};

// The line's words, a double-quoted word taken whole without its quotes.
std::vector<std::string> exec_words(const std::string& command) {
  std::vector<std::string> words;
  size_t at = 0;
  // Runs of spaces yield no empty words. For example `env BRAND=Belvane "/opt/q c/agent"` gives
  // env, BRAND=Belvane and /opt/q c/agent.
  while (at < command.size()) {
    if (command[at] == ' ') {
      ++at;
    } else if (command[at] == '"') {
      const size_t end = command.find('"', at + 1);
      // An unclosed quote takes the rest of the line: a count of npos makes substr read to the
      // end.
      words.push_back(command.substr(at + 1, end == std::string::npos ? end : end - at - 1));
      at = end == std::string::npos ? command.size() : end + 1;
    } else {
      // find returns npos when there is no further space; min maps it to the string's size, so the
      // last word runs to the end.
      const size_t end = std::min(command.find(' ', at), command.size());
      words.push_back(command.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

exec_line read_exec(const std::string& path) {
  Poco::FileInputStream in(path);
  std::string line;
  exec_line exec;
  while (std::getline(in, line)) {
    // Only the first Exec= line counts; a file without one yields an empty program and brand_given
    // false.
    if (line.rfind("Exec=", 0) != 0) continue;
    const std::vector<std::string> words = exec_words(Poco::trim(line.substr(5)));
    size_t i = 0;
    if (i < words.size() && words[i] == "env") {
      // After env, every word containing '=' is an assignment and the last BRAND= wins. The first
      // word without '=' is the program: "env A=1 BRAND=Quorlin /usr/bin/x --flag" gives
      // /usr/bin/x.
      for (++i; i < words.size() && words[i].find('=') != std::string::npos; ++i) {
        if (words[i].rfind("BRAND=", 0) != 0) continue;
        exec.brand = words[i].substr(6);
        exec.brand_given = true;
      }
    }
    if (i < words.size()) exec.program = words[i];
    return exec;
  }
  return exec;
}

bool is_clean_up_name(const std::string& name) {
  for (const char* old : k_clean_up_names)
    if (Poco::icompare(name, old) == 0) return true;
  return false;
}

std::string last_component(const std::string& path) {
  return Poco::Path(path).getFileName();
}

void write_entry(const std::string& path, const std::string& text) {
  // Creates the autostart folder first, because it may not exist yet on a fresh account.
  Poco::File(Poco::Path(path).parent()).createDirectories();
  Poco::FileOutputStream out(path);
  out << text;
}

}  // namespace

std::string autostart_entry(const std::string& executable, const std::string& brand_name,
                            const std::string& name, const std::string& icon) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << name << "\n"
       << "Exec=env BRAND=" << brand_name << " \"" << executable
       << "\"\n"
       // An uninstalled agent's entry is passed by rather than failing at
       // every login (Exec starts env, which is always there).
       << "TryExec=" << executable << "\n"
       << "Icon=" << icon << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

void update_login_items(const std::string& application_id, const std::string& executable,
                        const std::string& brand_name, const std::string& name,
                        const std::string& icon) {
  const std::string folder = autostart_folder();
  const std::string own = folder + application_id + ".desktop";
  const std::string own_program = last_component(executable);
  const brand_t own_brand = brand_from_text(brand_name);
  try {
    bool found = false;
    if (Poco::File(folder).exists()) {
      for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (!it->isFile() || Poco::Path(it->path()).getExtension() != "desktop") continue;
        const exec_line exec = read_exec(it->path());
        // An entry without a brand starts the agent as Quorlin.
        const bool same_brand = brand_from_text(exec.brand) == own_brand;
        // Keeping needs all four conditions: same path, the same full program path, an explicit
        // BRAND, and the same brand. Any mismatch falls through, and because the path is our own,
        // the next test removes the entry and it is written again below.
        if (it->path() == own && exec.program == executable && exec.brand_given && same_brand) {
          found = true;
          continue;
        }
        // Another brand's entry starts the same program: it is that brand's.
        const std::string stem = Poco::Path(it->path()).getBaseName();
        // Removed when it is our path but stale, when it has our brand and a program with the same
        // file name (another copy), or when the program's file name or the entry's own stem is on
        // the clean-up list. For example, a stem of "Quorlin Plug-in" becomes "Quorlin
        // Plug-in.app".
        if (it->path() == own ||
            (same_brand && Poco::icompare(last_component(exec.program), own_program) == 0) ||
            is_clean_up_name(last_component(exec.program)) || is_clean_up_name(stem + ".app")) {
          QRL_NOTICE("removing the login item %s (%s)", it->path().c_str(), exec.program.c_str());
          Poco::File(it->path()).remove();
        }
      }
    }
    // Also runs after our own stale entry was removed in the loop, so that entry is replaced with
    // the current text.
    if (!found) write_entry(own, autostart_entry(executable, brand_name, name, icon));
  } catch (const Poco::Exception& e) {
    QRL_ERROR("the login item %s could not be updated: %s", own.c_str(), e.displayText().c_str());
  }
}

}  // namespace qrl::shell::desktop
