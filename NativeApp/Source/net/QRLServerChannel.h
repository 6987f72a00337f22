#pragma once

// Posts serious log records to the service, one form-encoded POST each.
// Runs on the thread of the asynchronous channel that wraps it; the record's
// body is built under the global log lock, the post happens outside it.

#include <Poco/AsyncChannel.h>
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

#include <cstddef>
#include <string>

namespace qrl {

// The fixed identifier sent as "error_cookie".
std::string error_cookie();

class QRLServerChannel : public Poco::Channel {
 public:
  // level: the most verbose priority posted, 0 for none.
  QRLServerChannel(const std::string& url, int level);

  void open() override {}
  void close() override {}
  void log(const Poco::Message& msg) override;

  // The body of the post for a record (exposed for tests).
  std::string post_body(const Poco::Message& msg) const;
  int level() const { return _level; }
  bool enabled() const { return _enabled; }

  // Maps a record's priority to the posted "log_level": 0 severe, 1 warning, 2 other.
  static int log_level(int priority);

 protected:
  ~QRLServerChannel() override = default;

 private:
  void post(const std::string& body);

  std::string _url;
  int _level;
  // Read and written only on the thread that runs log(); records that thread
  // creates itself (while posting) are never posted in turn.
  bool _enabled;
};

// The channel wrapped for logging: its posts leave from a thread of their
// own, and at most `max_waiting` records wait for it. While the service is
// slow or out of reach, later records are dropped (and their number
// reported once there is room), instead of piling up in memory.
Poco::AutoPtr<Poco::AsyncChannel> queued_server_channel(Poco::AutoPtr<QRLServerChannel> channel,
                                                        std::size_t max_waiting = 100);

}  // namespace qrl
