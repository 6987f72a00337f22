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

void append_line_private(const std::string& path, const std::string& text) {
  // Without O_NONBLOCK a FIFO planted at the path would hold the open until
  // someone reads it; only a regular file is written to.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
    if ((info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 0700);
    write_all(fd, text + "\n");
  }
  ::close(fd);
}

unsigned real_user_id() {
  return ::getuid();
}

void remove_file_no_follow(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && (S_ISLNK(info.st_mode) || info.st_uid == ::getuid()))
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

namespace qrl::platform {
namespace {

std::string problem_of(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != 0 && info.st_uid != ::getuid()) return "it is owned by another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "its group or other users can write it";
  return {};
}

}  // namespace

std::string trust_problem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return problem_of(info);
}

std::string read_trusted_file(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hold the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) throw Poco::FileNotFoundException(path);
    throw Poco::FileException(path, std::strerror(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) info.st_mode = 0;
  const std::string problem = problem_of(info);
  if (!problem.empty()) {
    ::close(fd);
    throw Poco::FileAccessDeniedException(path, problem);
  }
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw Poco::FileException(path, std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace qrl::platform
