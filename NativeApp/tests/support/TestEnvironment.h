#pragma once

// Test fixtures: every test runs with HOME, the XDG folders, TMPDIR and the
// breadcrumb file inside a fresh temporary folder, never the real ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrl::testing {

// Makes a fresh folder under the system temporary folder and points HOME,
// XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// QRL_BREADCRUMB_FILE and QRL_SYSTEM_CONFIG_DIR (the machine's /etc) at it
// for the lifetime of the object; restores the previous values and removes
// the folder at the end. Clears the keys tests set in app_config().
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  const std::string& root() const { return _root; }
  std::string home() const { return _root + "/home"; }
  std::string path(const std::string& relative) const { return _root + "/" + relative; }

 private:
  std::string _root;
  std::vector<std::pair<std::string, std::string>> _saved;
};

// A fixture holding a Sandbox.
class SandboxTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::vector<std::string> read_lines(const std::string& path);

// Collects the records that reach the application logger while it lives
// (it replaces the logger's channel and level, and restores them after).
class CapturedLog {
 public:
  explicit CapturedLog(int level = 8);
  ~CapturedLog();
  std::vector<std::string> texts() const;
  bool contains(const std::string& fragment) const;
  void clear();

 private:
  struct State;
  State* _state;
};

// Folders of the built application: <root>/bin, <root>/Resources, <root>/tests.
std::string app_root();
std::string tools_dir();
std::string source_root();

}  // namespace qrl::testing
