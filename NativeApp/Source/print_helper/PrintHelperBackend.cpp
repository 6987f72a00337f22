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

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace qrl::print_helper {
namespace {

const char helper_error_domain[] = "PrintHelper";

// Longer than any CUPS call of one print takes: a helper that neither
// answers nor reads for this long is stuck and is ended.
constexpr int k_answer_timeout_seconds = 300;

const char try_again[] = "Try again; if it keeps failing, reinstall Quorlin Connect.";

QrlError helper_error(const std::string& what, const char* advice = try_again) {
  return QrlError{helper_error_domain, 1, "The printing helper " + what + ". " + advice};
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
  // The helper run a session belongs to; 0 for none.
  using Run = uint64_t;

  HelperLink(std::string program, std::chrono::milliseconds pause)
      : _program(std::move(program)), _pause(pause), _idle(pause, [this] { stop_if_idle(); }) {}

  ~HelperLink() { stop(); }

  // Sends one request and reads its answer: the helper's records go to the
  // log, then `read_answer` reads what follows a success. With `run` set, the
  // call fails instead of starting a helper when that run has ended. A call
  // that `prints` and loses its answer may have printed all the same. False
  // with `error` set when the helper failed the call or could not answer.
  bool call(const WireWriter& request, QrlError& error,
            const std::function<void(WireReader&)>& read_answer = {}, Run run = 0,
            const void* blob = nullptr, uint64_t blob_bytes = 0, bool prints = false) {
    std::lock_guard<std::mutex> lock(_mutex);
    return used(guarded_call(request, error, read_answer, run, blob, blob_bytes, prints));
  }

  // Opens a print session; the helper keeps running while it is open.
  bool open_session(const std::string& printer_id, QrlError& error, uint32_t& number, Run& run) {
    std::lock_guard<std::mutex> lock(_mutex);
    WireWriter request;
    request.call(Call::open_session).text(printer_id);
    const bool opened =
        guarded_call(request, error, [&number](WireReader& in) { number = in.u32(); });
    if (opened) ++_open_sessions;
    run = _run;
    return used(opened);
  }

  void close_session(const WireWriter& request, Run run) {
    std::lock_guard<std::mutex> lock(_mutex);
    QrlError ignored;  // a helper that is gone holds no session
    guarded_call(request, ignored, {}, run);
    --_open_sessions;
    used(true);
  }

  void start() {
    std::lock_guard<std::mutex> lock(_mutex);
    reap_if_ended();
    QrlError logged;  // the next call reports it
    if (_socket < 0) start_locked(logged);
    used(true);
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

  bool used(bool result) {
    _last_used = clock::now();
    _idle.used();
    return result;
  }

  bool guarded_call(const WireWriter& request, QrlError& error,
                    const std::function<void(WireReader&)>& read_answer, Run run = 0,
                    const void* blob = nullptr, uint64_t blob_bytes = 0, bool prints = false) {
    try {
      return call_locked(request, error, read_answer, run, blob, blob_bytes, prints);
    } catch (const std::exception& e) {  // out of memory for an answer
      QRL_ERROR("Printing helper call failed: %s", e.what());
      return broken("could not be talked to", error);
    }
  }

  bool call_locked(const WireWriter& request, QrlError& error,
                   const std::function<void(WireReader&)>& read_answer, Run run, const void* blob,
                   uint64_t blob_bytes, bool prints) {
    reap_if_ended();
    if (run != 0 && (run != _run || _socket < 0)) {
      error = helper_error("stopped during this print");
      return false;
    }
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
    for (uint32_t count = in.u32(); count > 0 && in.ok(); --count) {
      const int priority = in.i32();
      const std::string text = in.text();
      if (in.ok()) QRL_LOG(priority, "%s", text.c_str());
    }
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

  static void log_end(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFSIGNALED(status))
      QRL_WARNING("Printing helper ended by signal %d", WTERMSIG(status));
    else
      QRL_WARNING("Printing helper ended with status %d", WEXITSTATUS(status));
  }

  bool start_locked(QrlError& error) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      QRL_ERROR("Printing helper: no socket: %s", std::strerror(errno));
      error = helper_error("could not be started");
      return false;
    }
    std::vector<std::string> environment = helper_environment(environ);
    platform::child_program program;
    program.argv = {_program};
    program.stdin_fd = ends[1];
    program.stdout_to_null = true;
    program.environment = &environment;
    std::string failure;
    const pid_t child = platform::start_child(program, failure);
    close(ends[1]);
    if (child < 0) {
      close(ends[0]);
      QRL_ERROR("Printing helper %s could not be started: %s", _program.c_str(), failure.c_str());
      error = helper_error("could not be started");
      return false;
    }
    timeval timeout{k_answer_timeout_seconds, 0};
    setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(ends[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    _socket = ends[0];
    _pid = child;
    ++_run;
    return true;
  }

  // The helper ends when its socket closes; `now` does not wait for that.
  void stop_locked(bool now) {
    if (_socket < 0) return;
    close(_socket);
    _socket = -1;
    int status = 0;
    for (int waited_ms = 0; !now && waited_ms < 2000; waited_ms += 5) {
      if (waitpid(_pid, &status, WNOHANG) == _pid) return log_end(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!now) QRL_WARNING("Printing helper did not end within 2 s; stopping it");
    kill(_pid, SIGKILL);
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  void stop_if_idle() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_open_sessions == 0 && clock::now() - _last_used >= _pause) stop_locked(false);
  }

  const std::string _program;
  const std::chrono::milliseconds _pause;
  mutable std::mutex _mutex;
  int _socket = -1;
  pid_t _pid = 0;
  Run _run = 0;
  int _open_sessions = 0;
  clock::time_point _last_used;
  std::vector<uint32_t> _no_blob;  // answers carry no pixels
  IdleMemoryRelease _idle;         // last: its thread ends before the rest goes
};

namespace {

// A print session held by the helper. Setters cannot fail where the caller
// sees it: the first failure is kept and given back by print_page.
class HelperSession : public platform::PrintSession {
 public:
  HelperSession(std::shared_ptr<HelperLink> link, HelperLink::Run run, uint32_t number)
      : _link(std::move(link)), _run(run), _number(number) {}

  ~HelperSession() override { _link->close_session(request(Call::close_session), _run); }

  void set_input_slot(const std::string& tray_id) override {
    send(request(Call::set_input_slot).text(tray_id));
  }
  void set_job_name(const std::string& name) override {
    send(request(Call::set_job_name).text(name));
  }
  void set_paper(const Paper& paper) override { send_paper(Call::set_paper, paper); }
  void set_custom_paper(const Paper& paper) override { send_paper(Call::set_custom_paper, paper); }
  void set_landscape(bool landscape) override {
    send(request(Call::set_landscape).boolean(landscape));
  }

  // A failure here fails print_page later, as the setters' do.
  Paper paper() const override {
    Paper paper;
    send(request(Call::paper), [&paper](WireReader& in) { paper = read_paper(in); });
    return paper;
  }

  bool page_format_supported() override {
    bool supported = false;
    send(request(Call::page_format_supported),
         [&supported](WireReader& in) { supported = in.boolean(); });
    return supported;
  }

  bool print_page(const platform::DecodedImage& image, double width_points, double height_points,
                  QrlError& error) override {
    if (_failed) {
      error = _failure;
      return false;
    }
    WireWriter out = request(Call::print_page);
    out.u32(image.width).u32(image.height).boolean(image.has_alpha);
    out.f64(width_points).f64(height_points);
    return _link->call(out, error, {}, _run, image.pixels.data(),
                       image.pixels.size() * sizeof(uint32_t), true);
  }

 private:
  WireWriter request(Call call) const {
    WireWriter out;
    out.call(call).u32(_number);
    return out;
  }

  void send_paper(Call call, const Paper& paper) {
    WireWriter out = request(call);
    write_paper(out, paper);
    send(out);
  }

  void send(const WireWriter& out, const std::function<void(WireReader&)>& read_answer = {}) const {
    if (_failed) return;
    QrlError error;
    if (!_link->call(out, error, read_answer, _run)) {
      _failed = true;
      _failure = error;
    }
  }

  const std::shared_ptr<HelperLink> _link;
  const HelperLink::Run _run;
  const uint32_t _number;
  mutable bool _failed = false;
  mutable QrlError _failure;
};

}  // namespace

HelperBackend::HelperBackend(std::string program, std::chrono::milliseconds pause)
    : _link(std::make_shared<HelperLink>(std::move(program), pause)) {}

HelperBackend::~HelperBackend() = default;

bool HelperBackend::list_printers(PrinterList& printers, QrlError& error) {
  WireWriter out;
  out.call(Call::list_printers);
  PrinterList fresh;
  if (!_link->call(out, error, [&fresh](WireReader& in) { fresh = read_printers(in); }))
    return false;
  printers = std::move(fresh);
  return true;
}

void HelperBackend::prepare() {
  _link->start();
}

std::unique_ptr<platform::PrintSession> HelperBackend::create_session(const std::string& printer_id,
                                                                      QrlError& error) {
  uint32_t number = 0;
  HelperLink::Run run = 0;
  if (!_link->open_session(printer_id, error, number, run)) return nullptr;
  return std::make_unique<HelperSession>(_link, run, number);
}

int HelperBackend::helper_process() const {
  return _link->process();
}

void HelperBackend::end_helper() {
  _link->stop();
}

}  // namespace qrl::print_helper

namespace qrl {

std::unique_ptr<platform::PrintBackend> platform::PrintBackend::create() {
  return std::make_unique<print_helper::HelperBackend>(print_helper::program_path(),
                                                       platform::print_pause);
}

}  // namespace qrl
