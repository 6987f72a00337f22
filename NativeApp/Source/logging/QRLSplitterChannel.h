#pragma once

// The single channel of the application logger: counts every record and hands
// it to the attached channels (the log file, and the server channel while a
// connection exists) under the global log lock, with the text as
// log_safe_text makes it.

#include <Poco/SplitterChannel.h>

#include <cstdint>

namespace qrl {

class QRLSplitterChannel : public Poco::SplitterChannel {
 public:
  QRLSplitterChannel() = default;
  void log(const Poco::Message& msg) override;

 protected:
  ~QRLSplitterChannel() override = default;
};

// Records the application logger has handed to the splitter, for the life of
// the process.
int64_t log_count();

}  // namespace qrl
