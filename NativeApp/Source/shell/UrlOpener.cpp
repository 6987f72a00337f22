/*
 * Starts the open-URL command with the URL as its only argument, then polls it every 20 ms for up
 * to k_opener_wait_ms to learn whether it failed. A command still running at the limit counts as
 * success; its pid goes into _openers, and reap() (at each open and at destruction) collects those
 * that have ended.
 */
#include "shell/UrlOpener.h"

#include "logging/NativeAppLogging.h"
#include "platform/ChildProcess.h"

#include <sys/wait.h>
#include <chrono>
#include <thread>

namespace qrl::shell {
namespace {

// How long an open-URL command may take to report a failure by its status.
constexpr int k_opener_wait_ms = 2000;

}  // namespace

bool UrlOpener::open(const std::string& url, const std::string& command) {
  reap();
  platform::child_program program;
  program.argv = {command, url};
  std::string failure;
  const pid_t child = platform::start_child(program, failure);
  int status = -1;
  if (child < 0) {
    QRL_ERROR("%s could not be started: %s", command.c_str(), failure.c_str());
  } else {
    // With 20 ms steps and a 2000 ms limit the child is checked about 101 times before it is left
    // running; only an exit status of 0 counts as success.
    for (int waited_ms = 0;; waited_ms += 20) {
      int raw = 0;
      if (waitpid(child, &raw, WNOHANG) == child) {
        // A child ended by a signal gets -1, so it counts as a failure.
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
