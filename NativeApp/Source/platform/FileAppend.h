#pragma once

// File operations for files in folders other users can write (the breadcrumb
// file): never follow a symbolic link planted there, never throw.

#include <chrono>
#include <mutex>
#include <string>

namespace qrl::platform {

// Appends text and a line feed to a regular file of the real user, created
// 0600 (a wider mode left by an older version is narrowed). A file another
// user owns, a link or anything else is not written to; no failure shows.
// The file stays open between lines, so that a line costs one write rather
// than five system calls; it is opened (and checked) again when the path
// changes and once `recheck` has passed, so a file removed or replaced
// meanwhile is followed. Any thread may append.
class private_line_file {
 public:
  explicit private_line_file(std::chrono::milliseconds recheck = std::chrono::seconds(1))
      : _recheck(recheck) {}
  private_line_file(const private_line_file&) = delete;
  private_line_file& operator=(const private_line_file&) = delete;
  ~private_line_file();

  void append(const std::string& path, const std::string& text);
  // Closes the file; the next line opens it again.
  void close();

 private:
  void close_locked();
  const std::chrono::milliseconds _recheck;
  std::mutex _mutex;
  int _fd = -1;
  std::string _path;
  std::chrono::steady_clock::time_point _opened;
};
// The real user id, to tell users' files apart in shared folders.
unsigned real_user_id();
// Removes the file (or a link of that name, without touching its target);
// a file of another user is left alone.
void remove_file_no_follow(const std::string& path);
// Writes content to path through a temporary file in the same folder, created
// with the given mode, then renames it over path. Throws Poco::FileException.
void write_file_private(const std::string& path, const std::string& content, unsigned mode);

}  // namespace qrl::platform

namespace qrl::platform {

// Creates an empty file exclusively with the mode; false when it already exists.
// Throws Poco::FileException on any other failure.
bool create_file_exclusive(const std::string& path, unsigned mode);
// Takes from an existing file every permission bit outside mode (a file left
// readable by others by an older version); does nothing on failure.
void narrow_file_mode(const std::string& path, unsigned mode);

}  // namespace qrl::platform

namespace qrl::platform {

// A fresh folder only the user can enter (mkdtemp), parent + "/" + prefix +
// random characters; parent is made (0700) when missing. Throws
// Poco::FileException.
std::string make_private_folder(const std::string& parent, const std::string& prefix);

// Removes, with all they hold, the folders of parent whose names start with
// prefix and that are the user's own with mode 0700 (as make_private_folder
// leaves them); any other entry is left alone. The walk goes from
// descriptor to descriptor and follows no link, so a folder swapped for a
// link while it runs leads nowhere else. Returns how many were removed.
int remove_private_folders(const std::string& parent, const std::string& prefix);

}  // namespace qrl::platform

namespace qrl::platform {

// Why a file may not be trusted as configuration, or empty when it may: a
// regular file owned by root or the real user that neither its group nor
// others can write. Missing files give empty (there is nothing to trust).
std::string trust_problem(const std::string& path);
// The whole file, read only when trust_problem has nothing against the file
// actually opened. Throws Poco::FileNotFoundException, Poco::FileException,
// or Poco::FileAccessDeniedException naming the problem.
std::string read_trusted_file(const std::string& path);

}  // namespace qrl::platform
