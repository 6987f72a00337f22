#include "print_helper/PrintHelperBackend.h"
#include "base/QrlError.h"

#include "logging/NativeAppLogging.h"
#include "platform/ChildProcess.h"
#include "platform/Memory.h"
#include "print_helper/PrintHelperWire.h"
#include "printing/IdleMemoryRelease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace qrl::print_helper {
namespace {

// Longer than any CUPS call of one print takes: a helper that neither
// answers nor reads for this long is stuck and is ended.
constexpr int k_answer_timeout_seconds = 300;

const char try_again[] = "Try again; if it keeps failing, reinstall Quorlin Connect.";

QrlError helper_error(const std::string& what, const char* advice = try_again) {
  return QrlError{k_helper_error_domain, 1, "The printing helper " + what + ". " + advice};
}

void log_end(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFSIGNALED(status))
    QRL_WARNING("Printing helper ended by signal %d", WTERMSIG(status));
  else
    QRL_WARNING("Printing helper ended with status %d", WEXITSTATUS(status));
}

// The helper's log records that open each of its frames go to the log.
void log_records(WireReader& in) {
  for (uint32_t count = in.u32(); count > 0 && in.ok(); --count) {
    const int priority = in.i32();
    const std::string text = in.text();
    if (in.ok()) QRL_LOG(priority, "%s", text.c_str());
  }
}

// Starts the helper with `arguments` on one end of a new socket pair: the
// agent's end, or -1 (logged).
int start_helper(const std::string& helper, const std::vector<std::string>& arguments, pid_t& pid);

// Ends a helper whose socket the agent has closed: it ends by itself, else
// (or at once, with `now`) it is killed after 2 s.
void end_helper(pid_t pid, bool now) {
  int status = 0;
  for (int waited_ms = 0; !now && waited_ms < 2000; waited_ms += 5) {
    if (waitpid(pid, &status, WNOHANG) == pid) return log_end(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!now) QRL_WARNING("Printing helper did not end within 2 s; stopping it");
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<std::string> helper_environment(const char* const* environment) {
  const std::string tunable = "glibc.malloc.hugetlb=1";
  std::vector<std::string> variables;
  bool tuned = false;
  for (const char* const* variable = environment; *variable; ++variable) {
    variables.emplace_back(*variable);
    if (variables.back().rfind("GLIBC_TUNABLES=", 0) == 0) {
      variables.back() += (variables.back().size() > 15 ? ":" : "") + tunable;
      tuned = true;
    }
  }
  if (!tuned) variables.push_back("GLIBC_TUNABLES=" + tunable);
  return variables;
}

// One helper process at a time and the socket to it. Calls come from the
// print backend's thread; the idle thread only ends the helper.
class HelperLink {
 public:
  HelperLink(std::string program, std::chrono::milliseconds pause)
      : _program(std::move(program)), _pause(pause), _idle(pause, [this] { stop_if_idle(); }) {}

  ~HelperLink() { stop(); }

  // Sends one request and reads its answer: the helper's records go to the
  // log, then `read_answer` reads what follows a success. A call that
  // `prints` and loses its answer may have printed all the same. False with
  // `error` set when the helper failed the call or could not answer.
  bool call(const WireWriter& request, QrlError& error,
            const std::function<void(WireReader&)>& read_answer = {}, const void* blob = nullptr,
            uint64_t blob_bytes = 0, bool prints = false) {
    std::lock_guard<std::mutex> lock(_mutex);
    bool ok = false;
    try {
      ok = call_locked(request, error, read_answer, blob, blob_bytes, prints);
    } catch (const std::exception& e) {  // out of memory for an answer
      QRL_ERROR("Printing helper call failed: %s", e.what());
      ok = broken("could not be talked to", error);
    }
    mark_used();
    return ok;
  }

  void start() {
    std::lock_guard<std::mutex> lock(_mutex);
    reap_if_ended();
    QrlError logged;  // the next call reports it
    if (_socket < 0) start_locked(logged);
    mark_used();
  }

  void stop() {
    std::lock_guard<std::mutex> lock(_mutex);
    stop_locked(false);
  }

  int process() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _socket >= 0 ? int(_pid) : 0;
  }

 private:
  using clock = std::chrono::steady_clock;

  // The idle pause starts again from now.
  void mark_used() {
    _last_used = clock::now();
    _idle.used();
  }

  bool call_locked(const WireWriter& request, QrlError& error,
                   const std::function<void(WireReader&)>& read_answer, const void* blob,
                   uint64_t blob_bytes, bool prints) {
    reap_if_ended();
    if (_socket < 0 && !start_locked(error)) return false;
    if (!send_frame(_socket, request.bytes(), blob, blob_bytes)) {
      const bool timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
      return broken(timed_out ? "did not answer in time" : "stopped unexpectedly", error);
    }
    std::string answer;
    const Received received = receive_frame(_socket, answer, _no_blob, 0);
    if (received != Received::frame) {
      if (prints)
        return broken("stopped while printing", error,
                      "The label may have been printed: check the printer's queue before "
                      "printing it again.");
      return broken(
          received == Received::timed_out ? "did not answer in time" : "stopped unexpectedly",
          error);
    }
    WireReader in(answer);
    log_records(in);
    const bool ok = in.boolean();
    if (!ok) error = read_error(in);
    if (ok && read_answer) read_answer(in);
    if (!in.at_end()) return broken("answered what this agent cannot read", error);
    return ok;
  }

  // A helper that cannot be talked to any more is ended at once.
  bool broken(const std::string& what, QrlError& error, const char* advice = try_again) {
    QRL_ERROR("Printing helper %s", what.c_str());
    stop_locked(true);
    error = helper_error(what, advice);
    return false;
  }

  // A helper that ended between calls (killed, out of memory) is noticed
  // before the next call, which then starts a new one.
  void reap_if_ended() {
    int status = 0;
    if (_socket < 0 || waitpid(_pid, &status, WNOHANG) != _pid) return;
    log_end(status);
    close(_socket);
    _socket = -1;
  }

  bool start_locked(QrlError& error) {
    pid_t child = 0;
    const int socket = start_helper(_program, {}, child);
    if (socket < 0) {
      error = helper_error("could not be started");
      return false;
    }
    timeval timeout{k_answer_timeout_seconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    _socket = socket;
    _pid = child;
    return true;
  }

  // The helper ends when its socket closes; `now` does not wait for that.
  void stop_locked(bool now) {
    if (_socket < 0) return;
    close(_socket);
    _socket = -1;
    end_helper(_pid, now);
  }

  // A call in progress holds the lock, so the helper never ends under it.
  void stop_if_idle() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (clock::now() - _last_used >= _pause) stop_locked(false);
  }

  const std::string _program;
  const std::chrono::milliseconds _pause;
  mutable std::mutex _mutex;
  int _socket = -1;
  pid_t _pid = 0;
  clock::time_point _last_used;
  std::vector<uint32_t> _no_blob;  // answers carry no pixels
  IdleMemoryRelease _idle;         // last: its thread ends before the rest goes
};

namespace {

int start_helper(const std::string& helper, const std::vector<std::string>& arguments, pid_t& pid) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    QRL_ERROR("Printing helper: no socket: %s", std::strerror(errno));
    return -1;
  }
  std::vector<std::string> environment = helper_environment(environ);
  platform::child_program program;
  program.argv = {helper};
  program.argv.insert(program.argv.end(), arguments.begin(), arguments.end());
  program.stdin_fd = ends[1];
  program.stdout_to_null = true;
  program.environment = &environment;
  std::string failure;
  pid = platform::start_child(program, failure);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    QRL_ERROR("Printing helper %s could not be started: %s", helper.c_str(), failure.c_str());
    return -1;
  }
  return ends[0];
}

// The helper in its watch mode, and the thread that reads its reports. A
// helper that stops is started again, after a pause that grows while it
// keeps stopping.
class HelperWatch : public platform::PrinterWatch {
 public:
  HelperWatch(std::string program, std::function<void(PrinterList)> changed)
      : _program(std::move(program)), _changed(std::move(changed)), _thread([this] { run(); }) {}

  ~HelperWatch() override {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stopping = true;
      // The helper reads the end of its input and ends; the read below returns.
      if (_socket >= 0) shutdown(_socket, SHUT_RDWR);
    }
    _wake.notify_all();
    _thread.join();
  }

 private:
  void run() {
    auto pause = k_first_pause;
    for (;;) {
      pid_t pid = 0;
      const int socket = start_helper(_program, {k_watch_printers}, pid);
      {
        std::lock_guard<std::mutex> lock(_mutex);
        _socket = socket;
        if (_stopping && socket >= 0) shutdown(socket, SHUT_RDWR);
      }
      if (socket >= 0) {
        const auto started = std::chrono::steady_clock::now();
        const bool understood = read_reports(socket);
        {
          std::lock_guard<std::mutex> lock(_mutex);
          _socket = -1;
        }
        close(socket);
        end_helper(pid, !understood);
        // A helper that ran for a while before it stopped is no reason to wait long.
        if (std::chrono::steady_clock::now() - started > k_longest_pause) pause = k_first_pause;
      }
      std::unique_lock<std::mutex> lock(_mutex);
      if (_stopping) return;
      QRL_WARNING("Printer changes: the printing helper stopped; starting it again in %lld s",
                  static_cast<long long>(pause.count()));
      if (_wake.wait_for(lock, pause, [this] { return _stopping; })) return;
      pause = std::min(pause * 2, k_longest_pause);
    }
  }

  // Reads reports until the helper ends; false when it sent what this agent
  // cannot read.
  bool read_reports(int socket) {
    std::string header;
    std::vector<uint32_t> no_blob;
    while (receive_frame(socket, header, no_blob, 0) == Received::frame) {
      WireReader in(header);
      log_records(in);
      const bool has_printers = in.boolean();
      PrinterList printers;
      if (has_printers) printers = read_printers(in);
      if (!in.at_end()) {
        QRL_ERROR("Printer changes: the printing helper sent what this agent cannot read");
        return false;
      }
      if (!has_printers) continue;
      try {
        _changed(std::move(printers));
      } catch (const std::exception& e) {
        QRL_ERROR("Printer changes could not be taken: %s", e.what());
      }
    }
    return true;
  }

  static constexpr std::chrono::seconds k_first_pause{5};
  static constexpr std::chrono::seconds k_longest_pause{300};

  const std::string _program;
  const std::function<void(PrinterList)> _changed;
  std::mutex _mutex;
  std::condition_variable _wake;
  int _socket = -1;
  bool _stopping = false;
  std::thread _thread;  // last: it starts once the rest is there
};

}  // namespace

HelperBackend::HelperBackend(std::string program, std::chrono::milliseconds pause)
    : _program(program), _link(std::make_shared<HelperLink>(std::move(program), pause)) {}

HelperBackend::~HelperBackend() = default;

bool HelperBackend::list_printers(PrinterList& printers, QrlError& error) {
  PrinterList fresh;
  if (!_link->call(request(Call::list_printers), error,
                   [&fresh](WireReader& in) { fresh = read_printers(in); }))
    return false;
  printers = std::move(fresh);
  return true;
}

void HelperBackend::prepare() {
  _link->start();
}

bool HelperBackend::print_page(const platform::PageRequest& page,
                               const platform::DecodedImage& image, platform::PagePrinted& printed,
                               QrlError& error) {
  WireWriter out = request(Call::print_label);
  write_page_request(out, page);
  out.u32(image.width).u32(image.height).boolean(image.has_alpha);
  return _link->call(
      out, error,
      [&printed](WireReader& in) {
        printed.paper = read_paper(in);
        printed.format_supported = in.boolean();
      },
      image.pixels.data(), image.pixels.size() * sizeof(uint32_t), true);
}

bool HelperBackend::default_paper(const std::string& printer_id, Paper& paper, QrlError& error) {
  WireWriter out = request(Call::default_paper);
  out.text(printer_id);
  return _link->call(out, error, [&paper](WireReader& in) { paper = read_paper(in); });
}

std::unique_ptr<platform::PrinterWatch> HelperBackend::watch_printers(
    std::function<void(PrinterList)> changed) {
  return std::make_unique<HelperWatch>(_program, std::move(changed));
}

int HelperBackend::helper_process() const {
  return _link->process();
}

void HelperBackend::end_helper() {
  _link->stop();
}

std::unique_ptr<platform::PrintBackend> make_print_backend() {
  return std::make_unique<HelperBackend>(program_path(), platform::print_pause);
}

}  // namespace qrl::print_helper
