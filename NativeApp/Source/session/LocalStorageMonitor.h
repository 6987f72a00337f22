#pragma once

// The session manager's hook for learning where the web application keeps
// its session data. The one monitor in use answers yes and changes nothing.

#include <Poco/Path.h>
#include <Poco/SynchronizedObject.h>
#include <Poco/Timestamp.h>

#include <string>

namespace qrl {

struct MonitorMatch {
  Poco::Path path;
  Poco::Timestamp timestamp;
  bool found = false;
};

class IMonitor : public Poco::SynchronizedObject {
 public:
  explicit IMonitor(std::string name) : _name(std::move(name)) {}
  virtual ~IMonitor() = default;
  virtual bool select(MonitorMatch& match) = 0;
  const std::string& name() const { return _name; }

 private:
  std::string _name;
};

class KOVAv2Monitor : public IMonitor {
 public:
  KOVAv2Monitor() : IMonitor("KOVAPersist") {}
  bool select(MonitorMatch&) override { return true; }
};

}  // namespace qrl
