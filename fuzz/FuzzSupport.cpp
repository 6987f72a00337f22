/*
 * Prepares a private environment for every fuzz target before its first input.
 * LLVMFuzzerInitialize calls setup, which makes a scratch folder under TMPDIR and points HOME, the
 * XDG folders, TMPDIR and the breadcrumb file into it. It then sends the application log to a
 * discarding channel at trace level, and finally calls prepare, which a target may replace. The
 * other helpers build paths from g_scratch, so scratch paths mean something only after setup.
 */
#include "FuzzSupport.h"

#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qrl::fuzz {
namespace {

// Empty until setup succeeds; it also lets setup run only once and tells remove_scratch whether
// there is anything to delete.
std::string g_scratch;

void remove_scratch() {
  try {
    // Recursive removal; errors are swallowed because this runs from atexit.
    if (!g_scratch.empty()) Poco::File(g_scratch).remove(true);
  } catch (...) {
  }
}

}  // namespace

void setup() {
  if (!g_scratch.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qrl-fuzz-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created folder's name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
  g_scratch = pattern;
  std::atexit(remove_scratch);
  for (const char* folder :
       {"home", "home/.local/share", "home/.local/state", "home/.config", "tmp"})
    Poco::File(scratch(folder)).createDirectories();
  setenv("HOME", scratch("home").c_str(), 1);
  setenv("XDG_DATA_HOME", scratch("home/.local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", scratch("home/.local/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", scratch("home/.config").c_str(), 1);
  setenv("TMPDIR", scratch("tmp").c_str(), 1);
  setenv("QRL_BREADCRUMB_FILE", scratch("breadcrumb.log").c_str(), 1);

  set_brand(brand_quorlin);  // as the agent does first

  // Every record is formatted, as in a run with the most detailed log, so
  // that what hostile input does to the log is fuzzed too; none is kept.
  Poco::Logger& logger = app_logger();
  logger.setChannel(new Poco::NullChannel);
  logger.setLevel(Poco::Message::PRIO_TRACE);
}

// Weak, so a target's own prepare replaces this empty one at link time.
__attribute__((weak)) void prepare() {}

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  // Aborting makes libFuzzer record the current input as a crash.
  std::abort();
}

std::string scratch(const std::string& relative) {
  return relative.empty() ? g_scratch : g_scratch + "/" + relative;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  // Checked after the write, so a failed open and a short write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> split(const uint8_t* data, size_t size, const std::string& separator,
                               size_t count) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t from = 0;
  // For "a,b,c" split on "," with count 2, the loop cuts "a", the rest "b,c" is appended, and
  // resize pads or trims to exactly count parts.
  while (parts.size() + 1 < count) {
    const size_t at = text.find(separator, from);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  parts.push_back(text.substr(from));
  parts.resize(count);
  return parts;
}

std::string source_root() {
  return QRL_SOURCE_ROOT;
}

}  // namespace qrl::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qrl::fuzz::setup();
  qrl::fuzz::prepare();
  return 0;
}
