#include "logging/QRLSplitterChannel.h"

#include "logging/NativeAppLogging.h"

#include <atomic>

namespace qrl {
namespace {

std::atomic<int64_t> g_log_count{0};

}  // namespace

void QRLSplitterChannel::log(const Poco::Message& msg) {
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  ++g_log_count;
  // Every channel behind the splitter (the file, the server) gets the text
  // with tokens masked and control characters neutralised.
  const std::string safe = log_safe_text(msg.getText());
  if (safe == msg.getText()) {
    Poco::SplitterChannel::log(msg);
  } else {
    Poco::Message copy(msg);
    copy.setText(safe);
    Poco::SplitterChannel::log(copy);
  }
}

int64_t log_count() {
  return g_log_count.load();
}

}  // namespace qrl
