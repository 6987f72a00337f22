#pragma once

// Posts serious log records to the service, one form-encoded POST each.
// Runs on the thread of the asynchronous channel that wraps it; the record's
// body is built under the global log lock, the post happens outside it.

#include <Poco/Channel.h>

#include <string>

namespace qrl {

// The fixed identifier sent as "error_cookie".
std::string error_cookie();

class QRLServerChannel : public Poco::Channel {
 public:
  explicit QRLServerChannel(const std::string& url);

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

}  // namespace qrl
