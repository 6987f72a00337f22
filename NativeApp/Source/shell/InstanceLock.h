#pragma once

// One agent per user: an exclusive lock on a file in the brand folder, held
// for the life of the object. The operating system lets it go when the
// process ends, however it ends.

#include <string>

namespace qrl::shell {

class InstanceLock {
 public:
  // Tries once, without waiting.
  explicit InstanceLock(const std::string& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // False when another process holds the lock (or the file cannot be opened).
  bool acquired() const { return _acquired; }
  // Not acquired because another process holds it.
  bool held_elsewhere() const { return _held_elsewhere; }
  // The reason when not acquired.
  const std::string& problem() const { return _problem; }

 private:
  int _fd = -1;
  bool _acquired = false;
  bool _held_elsewhere = false;
  std::string _problem;
};

}  // namespace qrl::shell
