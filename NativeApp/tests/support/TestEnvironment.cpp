/*
 * Sandbox points each variable in k_variables at a place inside a fresh temporary root and saves
 * the previous values, which its destructor restores. At both ends it clears app_config() keys and
 * the log content, so settings set by one test do not reach the next. CapturedLog swaps the
 * application logger's channel and level for a collecting channel and puts the old ones back when
 * destroyed. The rest are file helpers and folders fixed when the tests are built.
 */
#include "TestEnvironment.h"

#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"

#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qrl::testing {
namespace {

// Order matters: the Sandbox constructor sets each of these from the value at the same index.
const char* const k_variables[] = {
    "HOME",           "XDG_DATA_HOME",       "XDG_STATE_HOME",       "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME", "QRL_BREADCRUMB_FILE", "QRL_SYSTEM_CONFIG_DIR"};

void clear_config_keys() {
  set_log_content({});
  Poco::Util::LayeredConfiguration& config = app_config();
  Poco::Util::AbstractConfiguration::Keys keys;
  config.keys(keys);
  for (const std::string& key : keys) {
    // The application and system keys are kept; a key whose removal throws stays as well.
    if (key == "application" || key == "system") continue;
    try {
      config.remove(key);
    } catch (...) {
    }
  }
}

// log may be called from any thread, hence the mutex that texts and clear also take.
class CollectingChannel : public Poco::Channel {
 public:
  void log(const Poco::Message& msg) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(msg.getText());
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

}  // namespace

Sandbox::Sandbox() {
  std::string pattern = Poco::Path::temp() + "qrl-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  _root = pattern;
  Poco::File(home()).createDirectories();
  const std::string values[] = {home(),
                                home() + "/.local/share",
                                home() + "/.local/state",
                                home() + "/.config",
                                home() + "/.cache",
                                _root + "/breadcrumb.log",
                                _root + "/etc/quorlin-connect"};
  for (size_t i = 0; i < std::size(k_variables); ++i) {
    const char* old = std::getenv(k_variables[i]);
    // A marker stands for "was unset", since getenv's null would otherwise be lost; the destructor
    // unsets those variables rather than setting them to the marker.
    _saved.emplace_back(k_variables[i], old ? old : std::string("\x01unset"));
    setenv(k_variables[i], values[i].c_str(), 1);
  }
  clear_config_keys();
}

Sandbox::~Sandbox() {
  clear_config_keys();
  for (const auto& [name, value] : _saved) {
    if (value == "\x01unset")
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
  try {
    Poco::File(_root).remove(true);
  } catch (...) {
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& content) {
  // Parent folders are created first, and an existing file is overwritten.
  Poco::File(Poco::Path(path).parent()).createDirectories();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

struct CapturedLog::State {
  // The AutoPtr keeps the channel alive while the logger holds it.
  Poco::AutoPtr<CollectingChannel> channel{new CollectingChannel};
  Poco::Channel::Ptr old_channel;
  int old_level = 0;
};

CapturedLog::CapturedLog(int level) : _state(new State) {
  Poco::Logger& logger = app_logger();
  _state->old_channel = logger.getChannel();
  _state->old_level = logger.getLevel();
  logger.setChannel(_state->channel);
  logger.setLevel(level);
}

CapturedLog::~CapturedLog() {
  Poco::Logger& logger = app_logger();
  // The old channel is put back before the state is deleted, so the logger never points at a freed
  // channel.
  logger.setChannel(_state->old_channel);
  logger.setLevel(_state->old_level);
  delete _state;
}

std::vector<std::string> CapturedLog::texts() const {
  // Returns a copy taken under the lock, since records may still arrive while the caller reads it.
  std::lock_guard<std::mutex> lock(_state->channel->mutex);
  return _state->channel->texts;
}

bool CapturedLog::contains(const std::string& fragment) const {
  for (const std::string& text : texts())
    if (text.find(fragment) != std::string::npos) return true;
  return false;
}

void CapturedLog::clear() {
  std::lock_guard<std::mutex> lock(_state->channel->mutex);
  _state->channel->texts.clear();
}

std::string app_root() {
  return QRL_APP_ROOT;
}
std::string tools_dir() {
  return QRL_TOOLS_DIR;
}
std::string source_root() {
  return QRL_SOURCE_ROOT;
}

}  // namespace qrl::testing
