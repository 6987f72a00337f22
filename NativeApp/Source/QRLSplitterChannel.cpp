/*
 * Counts each record given to the splitter and forwards it under the global log lock, so one
 * record is written before the next begins.
 */
#include "QRLSplitterChannel.h"

#include "NativeAppLogging.h"

#include <atomic>

namespace qrl {
namespace {

std::atomic<int64_t> g_log_count{0};

}  // namespace

void QRLSplitterChannel::log(const Poco::Message& msg) {
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  ++g_log_count;
  Poco::SplitterChannel::log(msg);
}

int64_t log_count() {
  return g_log_count.load();
}

}  // namespace qrl
