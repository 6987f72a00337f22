/*
 * Runs a private cupsd for the test process. The constructor makes a temporary root with conf,
 * spool, cache, state, log and out folders. start then picks a free loopback port, writes
 * cupsd.conf and cups-files.conf for it, and points CUPS_SERVER and the CUPS library at it. It
 * spawns cupsd in the foreground and polls until the port accepts connections. Queue helpers run
 * the CUPS command-line programs through run, and those programs inherit that environment; job and
 * model queries send IPP requests over a fresh connection from connect_local. stop and start_again
 * keep the root and port, and _pid is -1 whenever no cupsd is known to run.
 */
#include "PrivateCups.h"

#include "TestEnvironment.h"

#include <cups/cups.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qrl::testing {

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back. The
// socket is closed before returning, so the port is known free only at that moment, and start
// takes a new one on each attempt. Returns 0 when bind or getsockname fails.
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// A successful connect means a listener is up; start polls this to learn that cupsd is ready.
bool accepts_connections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

int spawn(const std::vector<std::string>& args, bool quiet) {
  pid_t parent = getpid();
  pid_t pid = fork();
  // The parent gets the child's pid, or -1 when fork fails, at once.
  if (pid != 0) return pid;
  // The child gets SIGTERM when the test process dies. The getppid check catches a parent that
  // died before prctl took effect, in which case that signal would never come.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  if (quiet) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Status 127 when execvp fails. _exit skips atexit handlers and static destructors, so a failed
  // child never runs ~PrivateCups and never stops cupsd or removes the root.
  _exit(127);
}

namespace {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};

// A new unencrypted connection for each request, to the server that start set with cupsSetServer,
// with a 30 s timeout; the unique_ptr closes it.
std::unique_ptr<http_t, HttpCloser> connect_local() {
  return std::unique_ptr<http_t, HttpCloser>(httpConnect2(
      cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr));
}

ipp_t* get_job(int job) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  // The job's owner also sees its private values (the job name).
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
  // The temporary connection lives to the end of this statement. cupsDoRequest frees the request,
  // and the caller must ippDelete the answer.
  return cupsDoRequest(connect_local().get(), request, "/");
}

}  // namespace

std::string test_data(const std::string& name) {
  return source_root() + "/NativeApp/tests/data/" + name;
}

// Built on the first call and destroyed at process exit, which stops cupsd and removes its folder.
PrivateCups& PrivateCups::instance() {
  static PrivateCups cups;
  return cups;
}

PrivateCups::PrivateCups() {
  std::string pattern = Poco::Path::temp() + "qrl-cups-XXXXXX";
  // mkdtemp fills in the XXXXXX of the pattern in place.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  _root = pattern;
  // cupsd runs its filters as user lp: they must reach the spool below.
  chmod(_root.c_str(), 0755);
  for (const char* folder : {"conf", "spool", "cache", "state/certs", "log", "out"})
    Poco::File(_root + "/" + folder).createDirectories();
  // Three attempts, each on a newly chosen port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start()) return;
  }
  throw std::runtime_error("private cupsd did not start; see " + _root + "/log/error_log");
}

PrivateCups::~PrivateCups() {
  stop();
  try {
    Poco::File(_root).remove(true);
  } catch (...) {
  }
}

// Rewritten on each start, so it always carries the current _port. FileDevice Yes allows the file:
// device URIs the queues print to, and every path cupsd writes is under _root.
void PrivateCups::write_configuration() const {
  std::ofstream(_root + "/conf/cupsd.conf")
      << "Listen 127.0.0.1:" << _port << "\n"
      << "LogLevel debug\nDefaultAuthType None\nBrowsing Off\nWebInterface No\n"
      << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
      << "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
      << "</Policy>\n";
  std::ofstream(_root + "/conf/cups-files.conf")
      << "ServerRoot " << _root << "/conf\nRequestRoot " << _root << "/spool\n"
      << "CacheDir " << _root << "/cache\nStateDir " << _root << "/state\n"
      << "ErrorLog " << _root << "/log/error_log\nAccessLog " << _root << "/log/access_log\n"
      << "PageLog " << _root << "/log/page_log\nFileDevice Yes\n";
}

bool PrivateCups::start(bool new_port) {
  if (new_port) _port = free_loopback_port();
  write_configuration();
  std::string server = "127.0.0.1:" + std::to_string(_port);
  // The environment reaches lpadmin and the other programs spawned later, while cupsSetServer
  // covers this process's own CUPS calls.
  setenv("CUPS_SERVER", server.c_str(), 1);
  setenv("CUPS_SERVERROOT", (_root + "/conf").c_str(), 1);
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  cupsSetServer(server.c_str());
  // With -f, cupsd stays in the foreground, so _pid is cupsd itself and can be signalled and
  // waited for.
  _pid = spawn({"/usr/sbin/cupsd", "-f", "-c", _root + "/conf/cupsd.conf", "-s",
                _root + "/conf/cups-files.conf"},
               false);
  // Up to 200 polls 100 ms apart, about 20 s in all; a cupsd that has already exited ends the wait
  // early.
  for (int i = 0; i < 200; ++i) {
    if (accepts_connections(_port)) return true;
    if (waitpid(_pid, nullptr, WNOHANG) == _pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // On failure cupsd is stopped and reaped, so no instance holds the port during the next attempt.
  kill(_pid, SIGTERM);
  waitpid(_pid, nullptr, 0);
  _pid = -1;
  return false;
}

// Waits for cupsd to exit, so its port is free for start_again.
void PrivateCups::stop() {
  if (_pid <= 0) return;
  kill(_pid, SIGTERM);
  waitpid(_pid, nullptr, 0);
  _pid = -1;
}

void PrivateCups::start_again() {
  if (_pid > 0) return;
  // The same port: the programs started meanwhile have it in CUPS_SERVER.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(false)) return;
  }
  throw std::runtime_error("private cupsd did not start again; see " + _root + "/log/error_log");
}

// -1 when the program could not be started or waited for, or ended by a signal; 127 when execvp
// failed.
int PrivateCups::run(const std::vector<std::string>& args) const {
  int pid = spawn(args, true);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PrivateCups::add_queue(const std::string& name, const std::string& ppd,
                            const std::string& info) {
  std::vector<std::string> args = {"lpadmin", "-p",
                                   name,      "-E",
                                   "-v",      "file:" + output_path(name),
                                   "-D",      info,
                                   "-o",      "printer-is-shared=false"};
  // Without -P the queue has no PPD.
  if (!ppd.empty()) args.insert(args.end(), {"-P", ppd});
  if (run(args) != 0) throw std::runtime_error("lpadmin could not add " + name);
}

void PrivateCups::add_held_driver_queue(const std::string& name, const std::string& model,
                                        const std::string& info) {
  // cupsdisable stops the queue but leaves it accepting jobs, so they stay pending and the driver
  // never runs. Both commands must succeed.
  if (run({"lpadmin", "-p", name, "-E", "-v", "file:/dev/null", "-D", info, "-m", model}) != 0 ||
      run({"cupsdisable", name}) != 0)
    throw std::runtime_error("lpadmin could not add " + name + " with " + model);
}

void PrivateCups::add_driver_queue(const std::string& name, const std::string& model,
                                   const std::string& info) {
  if (run({"lpadmin", "-p", name, "-E", "-v", "file:" + output_path(name), "-D", info, "-m",
           model}) != 0)
    throw std::runtime_error("lpadmin could not add " + name + " with " + model);
}

std::vector<std::string> PrivateCups::models() const {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PPDS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "ppd-name");
  // Only ppd-name is requested, and each ppd-name value in the answer becomes one entry.
  ipp_t* answer = cupsDoRequest(connect_local().get(), request, "/");
  std::vector<std::string> names;
  for (ipp_attribute_t* a = ippFindAttribute(answer, "ppd-name", IPP_TAG_NAME); a;
       a = ippFindNextAttribute(answer, "ppd-name", IPP_TAG_NAME))
    names.emplace_back(ippGetString(a, 0, nullptr));
  ippDelete(answer);
  return names;
}

void PrivateCups::cancel_jobs(const std::string& name) {
  // The exit status is ignored here and in remove_queue, unlike in set_default.
  run({"cancel", "-a", name});
}

void PrivateCups::remove_queue(const std::string& name) {
  run({"lpadmin", "-x", name});
}

void PrivateCups::set_default(const std::string& name) {
  if (run({"lpadmin", "-d", name}) != 0) throw std::runtime_error("lpadmin -d " + name);
}

std::string PrivateCups::output_path(const std::string& name) const {
  return _root + "/out/" + name + ".pdf";
}

int PrivateCups::last_job(const std::string& queue) const {
  cups_job_t* jobs = nullptr;
  // myjobs 0 and CUPS_WHICHJOBS_ALL list every user's jobs, finished ones too. With jobs 3, 7 and
  // 5 it returns 7; it returns 0 when the count is below 1.
  int count = cupsGetJobs2(connect_local().get(), &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  int last = 0;
  for (int i = 0; i < count; ++i) last = std::max(last, jobs[i].id);
  cupsFreeJobs(count, jobs);
  return last;
}

bool PrivateCups::wait_for_job(int job, int seconds) const {
  // Ten polls a second: the default 60 seconds allows up to 600 requests.
  for (int i = 0; i < seconds * 10; ++i) {
    ipp_t* answer = get_job(job);
    ipp_attribute_t* state = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM);
    int value = state ? ippGetInteger(state, 0) : 0;
    ippDelete(answer);
    // Canceled, aborted and completed are the highest job-state values, so any of them ends the
    // wait, and only completed counts as success. A missing job-state reads as 0 and keeps
    // polling.
    if (value >= IPP_JSTATE_CANCELED) return value == IPP_JSTATE_COMPLETED;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::map<std::string, std::string> PrivateCups::job_attributes(int job) const {
  std::map<std::string, std::string> values;
  ipp_t* answer = get_job(job);
  for (ipp_attribute_t* a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
    // Unnamed attributes separate the groups of the answer and are skipped. Text longer than the
    // buffer is cut, and a name met twice keeps its last value.
    if (!ippGetName(a)) continue;
    char text[2048];
    ippAttributeString(a, text, sizeof text);
    values[ippGetName(a)] = text;
  }
  ippDelete(answer);
  return values;
}

}  // namespace qrl::testing
