#include "platform/FileAppend.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qrl::platform {
namespace {

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void append_line_no_follow(const std::string& path, const std::string& text) {
  // Without O_NONBLOCK a FIFO planted at the path would hold the open until
  // someone reads it; only a regular file is written to.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) write_all(fd, text + "\n");
  ::close(fd);
}

void remove_file_no_follow(const std::string& path) {
  ::unlink(path.c_str());
}

void write_file_private(const std::string& path, const std::string& content, unsigned mode) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) throw Poco::FileException("cannot create file next to " + path, std::strerror(errno));
  const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(temp.c_str());
    throw Poco::FileException("cannot write " + path, std::strerror(failure));
  }
}

bool create_file_exclusive(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw Poco::FileException("cannot create " + path, std::strerror(errno));
  }
  ::fchmod(fd, mode);  // the process mask must not widen or narrow it
  ::close(fd);
  return true;
}

void narrow_file_mode(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777 & ~mode) != 0)
    ::fchmod(fd, info.st_mode & 07777 & mode);
  ::close(fd);
}

}  // namespace qrl::platform

namespace qrl::platform {

std::string make_private_temp_folder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr)
    throw Poco::FileException("cannot create a private temporary folder", std::strerror(errno));
  return pattern;
}

}  // namespace qrl::platform
