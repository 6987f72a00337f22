// Machine facts on Linux: the user database, XDG folders, DMI, /etc and
// /proc/net/route stand in for the macOS services.

#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/MachineFacts.h"

#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qrl::platform {
namespace {

// Returns an empty string when the file is missing or empty; the line is not trimmed.
std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// Text made only of blanks gives an empty string; otherwise the span from the first to the last
// non-blank is kept.
std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Looks up the real user id; getpwuid may return null and its result is reused by later calls, so
// callers copy the fields at once.
const passwd* user_entry() {
  return getpwuid(getuid());
}

// An empty or relative variable is ignored in favour of home plus fallback. If home is empty too,
// join_path returns the bare relative fallback.
std::string xdg_folder(const char* variable, const char* fallback) {
  const std::string value = environment(variable);
  if (!value.empty() && value[0] == '/') return value;
  return join_path(home_folder(), fallback);
}

// All six hex fields must parse. An all-zero address is rejected, though out has already been
// written by then.
bool parse_mac(const std::string& text, std::array<uint8_t, 6>& out) {
  unsigned b[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return false;
  bool zero = true;
  for (int i = 0; i < 6; ++i) {
    out[i] = static_cast<uint8_t>(b[i]);
    zero = zero && b[i] == 0;
  }
  return !zero;
}

// Destination is the second column in hex, and "00000000" marks a default route; the first such
// interface wins. An unreadable file or no default route gives an empty string.
std::string default_route_interface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    if (fields >> iface >> destination && destination == "00000000") return iface;
  }
  return {};
}

}  // namespace

// An unset variable and one set to an empty value both give an empty string.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// HOME is used only when it is absolute; otherwise the password database entry is used, and empty
// is returned if neither exists.
std::string home_folder() {
  const std::string home = environment("HOME");
  if (!home.empty() && home[0] == '/') return home;
  const passwd* entry = user_entry();
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Only brand_belvane selects "Belvane"; every other brand value gets "Quorlin". The folder is
// created at 0755 only when missing, and a failure to create it is not reported.
std::string brand_support_folder(int brand, bool create) {
  const std::string folder = join_path(xdg_folder("XDG_DATA_HOME", ".local/share"),
                                       brand == brand_belvane ? "Belvane" : "Quorlin");
  if (create && !is_directory(folder)) make_directories(folder, 0755);
  return folder;
}

std::string state_folder(const std::string& name) {
  return join_path(xdg_folder("XDG_STATE_HOME", ".local/state"), name);
}

std::string cache_folder(const std::string& name) {
  return join_path(xdg_folder("XDG_CACHE_HOME", ".cache"), name);
}

// An override counts only when it is an absolute path.
std::string system_config_folder() {
  const std::string folder = environment("QRL_SYSTEM_CONFIG_DIR");
  return !folder.empty() && folder[0] == '/' ? folder : "/etc/quorlin-connect";
}

// Trailing slashes of a and leading slashes of b are dropped, then exactly one slash joins them:
// "/a//" and "//b/c" give "/a/b/c". An a of "/" gives an empty head, so the result still starts at
// the root.
std::string join_path(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const size_t a_end = a.find_last_not_of('/');
  const size_t b_start = b.find_first_not_of('/');
  const std::string head = a_end == std::string::npos ? "" : a.substr(0, a_end + 1);
  const std::string tail = b_start == std::string::npos ? "" : b.substr(b_start);
  return head + "/" + tail;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Mode 0 means 0755. mkdir runs only when stat reports ENOENT. chmod then always runs, so the
// exact mode is set despite the umask, and an existing folder gets its mode reset. The result is 0
// or an errno value.
int make_directory(const std::string& path, unsigned mode) {
  if (mode == 0) mode = 0755;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    if (mkdir(path.c_str(), mode) != 0) {
      const int error = errno;
      log_message(6, "mkdir(\"%s\") failed: %s", path.c_str(), std::strerror(error));
      return error;
    }
  }
  return chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

int ensure_directory(const std::string& path, unsigned mode) {
  return is_directory(path) ? 0 : make_directory(path, mode);
}

// Walks up to the slash before the last path component, ignoring trailing slashes: "/a/b/" gives
// parent "/a". Parents are made at 0755 and only the leaf gets mode. Slash 0 is the root, which is
// never created.
int make_directories(const std::string& path, unsigned mode) {
  if (path.empty() || is_directory(path)) return 0;
  const size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0) {
    const int status = make_directories(path.substr(0, slash), 0755);
    if (status != 0) return status;
  }
  return make_directory(path, mode);
}

// Keeps the trailing slash: "/a/b/c" gives "/a/b/". A path without a slash is returned whole.
std::string folder_text(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

// GLOB_TILDE expands a leading "~". out stays empty on any non-zero status, including GLOB_NOMATCH
// when nothing matches.
int glob(const std::string& pattern, std::vector<std::string>& out) {
  out.clear();
  glob_t matches{};
  const int status = ::glob(pattern.c_str(), GLOB_TILDE, nullptr, &matches);
  if (status == 0)
    for (size_t i = 0; i < matches.gl_pathc; ++i) out.emplace_back(matches.gl_pathv[i]);
  globfree(&matches);
  return status;
}

// The kernel's link, never the loader's answer: glibc's dladdr reports the
// main program by argv[0], which whoever starts the agent chooses.
std::string executable_path() {
  // readlink adds no terminator, so only length bytes are taken.
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<size_t>(length));
  // An upgrade that replaced the running file: its folder is still ours.
  const std::string deleted = " (deleted)";
  // The suffix is removed only when no file with the suffixed name exists, so a real file with
  // that name keeps it.
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
      access(path.c_str(), F_OK) != 0)
    path.erase(path.size() - deleted.size());
  return path;
}

// With a null buffer, realpath allocates the result, which must be freed. Any failure, such as a
// missing file, returns the input unchanged.
std::string resolved_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result(real);
  std::free(real);
  return result;
}

std::string user_name() {
  const passwd* entry = user_entry();
  return entry && entry->pw_name ? entry->pw_name : "";
}

// The first non-empty PRETTY_HOSTNAME line wins, with one pair of matching quotes removed.
// Otherwise gethostname is used.
std::string computer_name() {
  std::ifstream info("/etc/machine-info");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    // 16 is the length of "PRETTY_HOSTNAME=".
    std::string value = trim(line.substr(16));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  char host[256] = {};
  // The zeroed buffer and the size minus one keep the result terminated even when the name is
  // truncated.
  return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

std::string serial_number() {
  return trim(read_first_line("/sys/class/dmi/id/product_serial"));
}

bool platform_uuid(std::array<uint8_t, 16>& out) {
  Uuid uuid;
  // The DMI UUID is tried first; when it is absent or unparsable, the 32-hex-digit machine id is
  // converted pair by pair into 16 bytes.
  if (Uuid::parse(trim(read_first_line("/sys/class/dmi/id/product_uuid")), uuid)) {
    out = uuid.bytes();
    return true;
  }
  const std::string machine_id = trim(read_first_line("/etc/machine-id"));
  if (machine_id.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    char* end = nullptr;
    const std::string pair = machine_id.substr(i * 2, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    // Rejects a pair that strtol does not consume completely, such as a non-hex character.
    if (end != pair.c_str() + 2) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Tries the default-route interface first, then every interface glob finds except those ending in
// "/lo". This always returns 0; out is all zeros when nothing usable is found.
int primary_mac_address(std::array<uint8_t, 6>& out) {
  out.fill(0);
  const std::string route_iface = default_route_interface();
  if (!route_iface.empty() &&
      parse_mac(read_first_line("/sys/class/net/" + route_iface + "/address"), out))
    return 0;
  std::vector<std::string> interfaces;
  platform::glob("/sys/class/net/*", interfaces);
  for (const std::string& iface : interfaces) {
    if (iface.size() >= 3 && iface.compare(iface.size() - 3, 3, "/lo") == 0) continue;
    if (parse_mac(read_first_line(iface + "/address"), out)) return 0;
  }
  out.fill(0);
  return 0;
}

int64_t processor_clock_ms() {
  // std::clock is processor time, not wall time. Multiplying before dividing keeps sub-second
  // precision.
  return static_cast<int64_t>(std::clock()) * 1000 / CLOCKS_PER_SEC;
}

}  // namespace qrl::platform
