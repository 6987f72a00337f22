#include "shell/desktop/Autostart.h"

#include "logging/NativeAppLogging.h"
#include "platform/MachineFacts.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <sstream>

namespace qrl::shell::desktop {
namespace {

// Programs this agent replaces, by file name in any letter case.
const char* const k_clean_up_names[] = {"Quorlin Plug-in.app", "Quorlin Plug-in (DEBUG).app",
                                        "Quorlin Connect (DEBUG).app",
                                        "QuorlinLocalStateUpdate.app"};

std::string autostart_folder() {
  std::string config = Poco::Environment::get("XDG_CONFIG_HOME", "");
  if (config.empty() || config[0] != '/') config = platform::home_folder() + "/.config";
  return config + "/autostart/";
}

// The program of an entry's Exec line: its first word, quotes removed.
std::string exec_program(const std::string& path) {
  Poco::FileInputStream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Exec=", 0) != 0) continue;
    std::string command = Poco::trim(line.substr(5));
    if (!command.empty() && command[0] == '"') {
      const size_t end = command.find('"', 1);
      return command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return command.substr(0, command.find(' '));
  }
  return {};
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
  Poco::File(Poco::Path(path).parent()).createDirectories();
  Poco::FileOutputStream out(path);
  out << text;
}

}  // namespace

std::string autostart_entry(const std::string& executable, const std::string& name,
                            const std::string& icon) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << name << "\n"
       << "Exec=\"" << executable << "\"\n"
       << "Icon=" << icon << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

void update_login_items(const std::string& application_id, const std::string& executable,
                        const std::string& name, const std::string& icon) {
  const std::string folder = autostart_folder();
  const std::string own = folder + application_id + ".desktop";
  const std::string own_program = last_component(executable);
  try {
    bool found = false;
    if (Poco::File(folder).exists()) {
      for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (!it->isFile() || Poco::Path(it->path()).getExtension() != "desktop") continue;
        const std::string program = exec_program(it->path());
        if (it->path() == own && program == executable) {
          found = true;
          continue;
        }
        const std::string stem = Poco::Path(it->path()).getBaseName();
        if (it->path() == own || Poco::icompare(last_component(program), own_program) == 0 ||
            is_clean_up_name(last_component(program)) || is_clean_up_name(stem + ".app")) {
          QRL_NOTICE("removing the login item %s (%s)", it->path().c_str(), program.c_str());
          Poco::File(it->path()).remove();
        }
      }
    }
    if (!found) write_entry(own, autostart_entry(executable, name, icon));
  } catch (const Poco::Exception& e) {
    QRL_ERROR("the login item %s could not be updated: %s", own.c_str(), e.displayText().c_str());
  }
}

}  // namespace qrl::shell::desktop
