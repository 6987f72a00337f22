/*
 * Provides file operations that refuse links, other users' files and places open to others'
 * writes. These are an append-only line file kept open across calls, atomic private writes,
 * exclusive creation, mode narrowing, private temporary folders and their removal, and a read that
 * takes a file only when every folder up to "/" is closed to others. Most checks are made on the
 * descriptor actually opened (fstat, openat, fstatat), so what is judged is what is used. The line
 * file and removals fail silently, while writes, creation and trusted reads throw Poco file
 * exceptions carrying the strerror text. Ownership is always compared with the real user id from
 * getuid.
 */
#include "platform/FileAppend.h"
#include "platform/MachineFacts.h"

#include <Poco/Exception.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace qrl::platform {
namespace {

// Resumes after partial writes and retries after a signal; false on an error or a zero-byte write,
// with an unknown part already written.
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

private_line_file::~private_line_file() {
  close_locked();
}

void private_line_file::close() {
  std::lock_guard<std::mutex> lock(_mutex);
  close_locked();
}

// Callers hold _mutex, except the destructor, where no other call can be running.
void private_line_file::close_locked() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

void private_line_file::append(const std::string& path, const std::string& text) {
  std::lock_guard<std::mutex> lock(_mutex);
  const auto now = std::chrono::steady_clock::now();
  // Reopening after _recheck notices a changed path. A removed file is made again by O_CREAT, and
  // a link put in its place makes the O_NOFOLLOW open fail, so the line is dropped. A recheck of
  // zero reopens on every append.
  if (_fd >= 0 && (path != _path || now - _opened >= _recheck)) close_locked();
  if (_fd < 0) {
    // Without O_NONBLOCK a FIFO planted at the path would hold the open until
    // someone reads it.
    _fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0600);
    // A failed open drops this line only; the next append tries again.
    if (_fd < 0) return;
    _path = path;
    _opened = now;
    // Nothing but the user's own regular file is kept open or written to.
    struct stat info {};
    // Returning through close_locked leaves _fd at -1, so the next append opens and checks afresh.
    if (::fstat(_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
      return close_locked();
    // Clears the group and other bits: 0644 becomes 0600.
    if ((info.st_mode & 077) != 0) ::fchmod(_fd, info.st_mode & 0700);
  }
  // Write errors are ignored.
  write_all(_fd, text + "\n");
}

unsigned real_user_id() {
  return ::getuid();
}

// unlink removes a link itself, never its target; a regular file of another user is left in place.
void remove_file_no_follow(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && (S_ISLNK(info.st_mode) || info.st_uid == ::getuid()))
    ::unlink(path.c_str());
}

void write_file_private(const std::string& path, const std::string& content, unsigned mode) {
  // The temporary file sits in the same folder, so rename replaces path in one step and readers
  // never see partial content.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) throw Poco::FileException("cannot create file next to " + path, std::strerror(errno));
  const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  // errno is saved before close can change it. It is reported only when a write step failed; a
  // failed rename reports rename's own errno, and the temporary file is unlinked either way.
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(temp.c_str());
    throw Poco::FileException("cannot write " + path, std::strerror(failure));
  }
}

bool create_file_exclusive(const std::string& path, unsigned mode) {
  // With O_CREAT and O_EXCL, even a dangling link at the path gives EEXIST, so false means
  // something already sits there.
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
  // Bits are only ever removed. A file at 0644 with mode 0600 has 0044 outside the mode and
  // becomes 0600, while a file at 0400 stays 0400. Links (refused by O_NOFOLLOW) and non-regular
  // files are skipped.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777 & ~mode) != 0)
    ::fchmod(fd, info.st_mode & 07777 & mode);
  ::close(fd);
}

}  // namespace qrl::platform

namespace qrl::platform {

std::string make_private_folder(const std::string& parent, const std::string& prefix) {
  // A missing parent is made 0700; an existing parent keeps its mode.
  if (!is_directory(parent) && make_directories(parent, 0700) != 0)
    throw Poco::FileException("cannot create the folder " + parent, std::strerror(errno));
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder 0700, never reusing an existing name;
  // pattern then holds the path made.
  if (::mkdtemp(&pattern[0]) == nullptr)
    throw Poco::FileException("cannot create a private folder in " + parent, std::strerror(errno));
  return pattern;
}

namespace {

bool is_private_folder(const struct stat& info) {
  // Exactly 0700 is required, so a 0755 folder with the prefix stays.
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

// Empties the folder open at fd (which it closes) entry by entry, each
// relative to its folder's descriptor: a link is removed, never followed.
bool empty_folder(int fd) {
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return false;
  }
  bool emptied = true;
  // An entry that cannot be removed makes the result false, but the walk goes on with the rest.
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      emptied = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // O_NOFOLLOW refuses a folder that became a link after fstatat; the folder is emptied
      // through its own descriptor before unlinkat removes it.
      const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0 || !empty_folder(inner) || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
        emptied = false;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      emptied = false;
    }
  }
  ::closedir(folder);
  return emptied;
}

}  // namespace

int remove_private_folders(const std::string& parent, const std::string& prefix) {
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A parent that is a link or missing removes nothing.
  if (parent_fd < 0) return 0;
  // fdopendir owns the descriptor it gets, so a duplicate is given; parent_fd stays open for the
  // openat calls below.
  DIR* listing = ::fdopendir(::dup(parent_fd));
  int removed = 0;
  std::vector<std::string> names;
  while (listing != nullptr) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    // Names are gathered first, so removals cannot disturb the listing; rfind at 0 tests the
    // prefix.
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.emplace_back(entry->d_name);
  }
  if (listing != nullptr) ::closedir(listing);
  for (const std::string& name : names) {
    // The folder actually opened is the one checked: no link, ours, 0700.
    const int fd =
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !is_private_folder(info)) {
      ::close(fd);
      continue;
    }
    // A folder is counted only when emptied and removed; one left partly emptied stays and is not
    // counted.
    if (empty_folder(fd) && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  ::close(parent_fd);
  return removed;
}

}  // namespace qrl::platform

namespace qrl::platform {
namespace {

bool trusted_owner(uid_t owner) {
  return owner == 0 || owner == ::getuid();
}

// Empty when the file passes; the checks run in this order and the first failure is returned.
std::string problem_of(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (!trusted_owner(info.st_uid)) return "it is owned by another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "its group or other users can write it";
  return {};
}

// As ssh's StrictModes: whoever may write a folder above the file may swap
// the file. Every folder from the file's up to "/" (links resolved) must be
// root's or the user's and closed to the writes of others, unless it is
// sticky (as /tmp is), where others cannot replace what they do not own.
std::string folder_problem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "cfg/app.json" gives "cfg", "/app.json" gives "/", and "app.json" gives ".".
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  char* real = ::realpath(parent.c_str(), nullptr);
  if (real == nullptr) return "its folder cannot be resolved";
  std::string folder(real);
  std::free(real);
  // Climbs by cutting at the last slash: "/home/u/cfg", then "/home/u", "/home", and "/" last.
  while (true) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return "the folder " + folder + " cannot be read";
    if (!trusted_owner(info.st_uid)) return "the folder " + folder + " is owned by another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
      return "the folder " + folder + " can be written by its group or other users";
    if (folder == "/") return {};
    const size_t up = folder.find_last_of('/');
    folder = up == 0 ? "/" : folder.substr(0, up);
  }
}

}  // namespace

std::string trust_problem(const std::string& path) {
  struct stat info {};
  // A path lstat cannot read, an absent file included, reports no problem.
  if (::lstat(path.c_str(), &info) != 0) return {};
  const std::string problem = problem_of(info);
  return problem.empty() ? folder_problem(path) : problem;
}

std::string read_trusted_file(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hold the start.
  // O_NOFOLLOW: a link is refused, not followed to whatever it names.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) throw Poco::FileNotFoundException(path);
    if (error == ELOOP) throw Poco::FileAccessDeniedException(path, "it is a symbolic link");
    throw Poco::FileException(path, std::strerror(error));
  }
  struct stat info {};
  // A failed fstat zeroes the mode, so problem_of reports it as not a regular file.
  if (::fstat(fd, &info) != 0) info.st_mode = 0;
  std::string problem = problem_of(info);
  // Unlike the file check, the folder checks go by name after realpath.
  if (problem.empty()) problem = folder_problem(path);
  if (!problem.empty()) {
    ::close(fd);
    throw Poco::FileAccessDeniedException(path, problem);
  }
  std::string text;
  char buffer[8192];
  while (true) {
    // Reads to the end in 8 KiB chunks, retrying after a signal; any other error closes the
    // descriptor and throws.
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
