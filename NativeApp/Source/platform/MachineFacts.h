#pragma once

// Facts about the computer and the user, the per-user brand folder and
// file-system primitives. One body per platform (platform/linux/...).
//
// No operation throws: missing facts give empty texts, false, a zero hardware
// address or a status code. All may be called from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qrl::platform {

// $HOME when set and absolute, else the user database entry of the real user.
std::string home_folder();
// $XDG_DATA_HOME/<brand folder name>, default $HOME/.local/share/<name>; with
// create set, missing folders are made (0755).
std::string brand_support_folder(int brand, bool create);
// $XDG_STATE_HOME/<name>, default $HOME/.local/state/<name>.
std::string state_folder(const std::string& name);
// $XDG_CACHE_HOME/<name>, default ~/.cache/<name>; not created.
std::string cache_folder(const std::string& name);
// The machine's configuration folder of the agent, /etc/quorlin-connect;
// $QRL_SYSTEM_CONFIG_DIR when set and absolute (tests point it at a sandbox).
std::string system_config_folder();

std::string join_path(const std::string& a, const std::string& b);
bool is_directory(const std::string& path);
// Creates one level (mode 0 means 0755), then sets the mode. 0 or errno.
int make_directory(const std::string& path, unsigned mode);
int ensure_directory(const std::string& path, unsigned mode);
// Creates the folder and every missing parent (0755 for the parents).
int make_directories(const std::string& path, unsigned mode);
std::string folder_text(const std::string& path);
int glob(const std::string& pattern, std::vector<std::string>& out);
// The running executable with every link resolved (the agent is started
// through /usr/bin/quorlin-connect, a link into its application folder).
std::string executable_path();
// The path with every link resolved; the path itself when it cannot be.
std::string resolved_path(const std::string& path);

std::string user_name();
std::string computer_name();
std::string serial_number();
bool platform_uuid(std::array<uint8_t, 16>& out);
int primary_mac_address(std::array<uint8_t, 6>& out);

int64_t processor_clock_ms();

// The environment, read in one place so that tests can see what is read.
std::string environment(const char* name);

}  // namespace qrl::platform
