#include "shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qrl::shell {

InstanceLock::InstanceLock(const std::string& path) {
  // Close-on-exec: a browser started by the agent must not keep the lock.
  _fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (_fd < 0) {
    _problem = path + ": " + std::strerror(errno);
    return;
  }
  if (flock(_fd, LOCK_EX | LOCK_NB) == 0) {
    _acquired = true;
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(_fd, 0) == 0) (void)!pwrite(_fd, pid.data(), pid.size(), 0);
    return;
  }
  _held_elsewhere = errno == EWOULDBLOCK;
  _problem = path + ": " + std::strerror(errno);
}

InstanceLock::~InstanceLock() {
  // The process id is there only while the agent runs.
  if (_acquired) (void)!ftruncate(_fd, 0);
  if (_fd >= 0) close(_fd);
}

}  // namespace qrl::shell
