// Side channels that bypass the application logger: the breadcrumb file,
// which traced scopes (base/Trace.h) write too, and the message log.

#include "logging/NativeAppLogging.h"
#include "platform/FileAppend.h"
#include "platform/MachineFacts.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qrl {
namespace {

// Traced scopes write to the breadcrumb file from the start of the program.
[[maybe_unused]] const bool g_traced = (set_trace_writer(&write_breadcrumb), true);

struct message_log_state {
  std::mutex mutex;
  message_callback callback = nullptr;
  int32_t count = 0;
  int64_t created_clock = platform::processor_clock_ms();
  int64_t last_clock = 0;
};

message_log_state& message_log() {
  static message_log_state state;
  return state;
}

// Per-thread nesting guard: a callback that logs again must not recurse, while
// a message from another thread waits for the mutex instead of being dropped.
thread_local int g_message_nesting = 0;

int32_t forward_message(const char* format, va_list args) {
  message_log_state& log = message_log();
  if (g_message_nesting != 0) return log.count;
  ++g_message_nesting;
  char* text = nullptr;
  int32_t count;
  if (vasprintf(&text, format, args) < 0) {
    --g_message_nesting;
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.count;
  }
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.callback) log.callback(0, text);
    std::free(text);
    log.last_clock = platform::processor_clock_ms();
    count = ++log.count;
  }
  --g_message_nesting;
  return count;
}

// Never destroyed: traced scopes may still write while statics go away.
platform::private_line_file& breadcrumb_file() {
  static auto* file = new platform::private_line_file;
  return *file;
}

}  // namespace

std::string breadcrumb_path() {
  const std::string custom = platform::environment("QRL_BREADCRUMB_FILE");
  // One file per user: a shared one would be readable by every user, and the
  // first user's file would keep the others from writing theirs.
  return custom.empty()
             ? "/var/tmp/qrl_connect-" + std::to_string(platform::real_user_id()) + ".log"
             : custom;
}

void write_breadcrumb(const std::string& text) {
  breadcrumb_file().append(breadcrumb_path(), text);
}

void delete_breadcrumb() {
  breadcrumb_file().close();
  platform::remove_file_no_follow(breadcrumb_path());
}

int32_t log_message(int /*level*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t count = forward_message(format, args);
  va_end(args);
  return count;
}

int32_t log_message_if(bool condition, int /*level*/, const char* format, ...) {
  if (!condition) {
    std::lock_guard<std::mutex> lock(message_log().mutex);
    return message_log().count;
  }
  va_list args;
  va_start(args, format);
  const int32_t count = forward_message(format, args);
  va_end(args);
  return count;
}

void set_message_callback(message_callback callback) {
  std::lock_guard<std::mutex> lock(message_log().mutex);
  message_log().callback = callback;
}

}  // namespace qrl
