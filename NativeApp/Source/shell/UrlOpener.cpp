#include "shell/UrlOpener.h"

#include "AppConfig.h"
#include "NativeAppLogging.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <thread>

namespace qrl::shell {
namespace {

// How long an open-URL command may take to report a failure by its status.
constexpr int k_opener_wait_ms = 2000;

}  // namespace

bool UrlOpener::open(const std::string& url) {
  reap();
  const std::string command = app_config().getString("shell.open_url_command", "xdg-open");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv = {const_cast<char*>(command.c_str()), const_cast<char*>(url.c_str()),
                             nullptr};
  pid_t child = -1;
  const int failure =
      posix_spawnp(&child, command.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (failure != 0) {
    QRL_ERROR("%s could not be started: %s", command.c_str(), std::strerror(failure));
  } else {
    for (int waited_ms = 0;; waited_ms += 20) {
      int raw = 0;
      if (waitpid(child, &raw, WNOHANG) == child) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        break;
      }
      if (waited_ms >= k_opener_wait_ms) {
        _openers.push_back(child);
        return true;  // still running: it has the page
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (status == 0) return true;
  QRL_WARNING("%s ended with %d", command.c_str(), status);
  return false;
}

void UrlOpener::reap() {
  std::vector<pid_t> running;
  for (pid_t child : _openers)
    if (waitpid(child, nullptr, WNOHANG) != child) running.push_back(child);
  _openers.swap(running);
}

}  // namespace qrl::shell
