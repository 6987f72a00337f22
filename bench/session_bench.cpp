// Session figures through kova-sim over TLS on loopback, beside a bare POCO
// WebSocket client doing the same exchange (the floor of this stack):
//   - "echo" request to response: median and 99th percentile, requests/s;
//   - an idle connected agent: CPU over QRL_BENCH_IDLE_SECONDS (default 30)
//     and resident memory, in this process and for the built agent
//     (bin/quorlin-connect signed in, with a private cupsd and the simulated
//     scale), whose memory is split into private and shared-library pages,
//     taken once its printing helper has ended (the helper's own memory,
//     while it runs, is reported beside it);
//   - start of the main loop to "NativeAppConnected", and for the built
//     agent, process start (stored tokens: no question asked) to it, the
//     median of several starts;
//   - the desktop agent (bin/quorlin-connect with a display), when run in a
//     desktop session (NativeApp/tests/support/desktop-session
//     <build>/bench/session_bench): process start to its tray item
//     registered with a stand-in StatusNotifierWatcher, the median of
//     several starts, and its resident memory signed in and idle with the
//     window closed, the agent and its children together; "Status…" of
//     the tray menu clicked to the status window drawn; then, signed
//     out by the service, "Sign In" of the tray menu clicked to the login
//     page drawn (the median of three), the memory while the window shows
//     and 1 s and 5 s after a sign-in through it closed the window.
// Round trips are taken from kova-sim's own time stamps of the request it
// sent and the answer it received, so the control channel does not count.
// Run: <build>/bench/session_bench   (build with -DQRL_BUILD_BENCH=ON)

#include "AgentProcess.h"
#include "DesktopSession.h"
#include "FakePlugin.h"
#include "KovaSim.h"
#include "PrivateCups.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "app/MacNativeApp.h"
#include "base/AppConfig.h"
#include "base/Encoding.h"
#include "net/QRLNetUtils.h"
#include "product/PlatformInfo.h"
#include "session/Connection.h"
#include "session/Session.h"
#include "session/SessionManager.h"
#include "settings/LocalStorage.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

using namespace qrl;
namespace qt = qrl::testing;
using qrl::testing::KovaSim;

namespace {

class BenchApp : public MacNativeApp {
 public:
  using MacNativeApp::MacNativeApp;
  using NativeApp::set_up_logging;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string format_mb(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", kib / 1024.0);
  return text;
}

// A member of /proc/<process>/status in KiB ("VmRSS", "RssAnon", ...), -1 when absent.
long status_kib(const std::string& process, const std::string& name) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// The files whose pages a process holds most of, largest first: "name N.N MB".
std::string largest_mapped_files(const std::string& process, size_t count) {
  std::ifstream smaps("/proc/" + process + "/smaps");
  std::map<std::string, long> kib;
  std::string line, file;
  while (std::getline(smaps, line)) {
    if (line.rfind("Rss:", 0) == 0) {
      if (!file.empty()) kib[file] += std::stol(line.substr(4));
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') < line.find(' ')) {
      const size_t slash = line.find('/');
      file = slash == std::string::npos ? std::string() : line.substr(line.rfind('/') + 1);
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [name, size] : kib) sorted.emplace_back(size, name);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string text;
  for (size_t i = 0; i < sorted.size() && i < count; ++i)
    text += (i ? ", " : "") + sorted[i].second + " " + format_mb(sorted[i].first);
  return text;
}

// A file of /proc, empty when its process has gone (reading it then fails
// inside the stream buffer, which throws).
std::string proc_file(const std::string& path) {
  try {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The processes whose parent is `pid`.
std::vector<std::string> child_processes(int pid) {
  std::vector<std::string> children;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const std::string text = proc_file(std::string("/proc/") + entry->d_name + "/stat");
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 2));  // state, then the parent
    std::string state;
    int parent = 0;
    if (fields >> state >> parent && parent == pid) children.emplace_back(entry->d_name);
  }
  if (proc) closedir(proc);
  return children;
}

// User and system CPU time of another process, in seconds.
double process_cpu_seconds(int pid) {
  const std::string text = proc_file("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);  // utime (14) and stime (15)
  return ticks / double(sysconf(_SC_CLK_TCK));
}

int idle_seconds() {
  const char* value = std::getenv("QRL_BENCH_IDLE_SECONDS");
  return value ? std::max(1, std::atoi(value)) : 30;
}

// One echo request to connection `conn`; its round trip in microseconds by
// kova-sim's clock, or a negative value when no answer came.
double round_trip(KovaSim& sim, long long conn, const std::string& answer_command) {
  Poco::JSON::Object::Ptr payload(new Poco::JSON::Object);
  payload->set("request", "echo");
  payload->set("string_to_echo", "bench");
  Poco::JSON::Object::Ptr request(new Poco::JSON::Object);
  request->set("type", "request");
  request->set("conn", conn);
  request->set("payload", payload);
  const long long since = sim.last_seq();
  const long long action = sim.enqueue(request);
  auto answer = sim.wait_for_frame(answer_command, 10, since);
  sim.wait_for_action(action, 10);
  if (!answer) return -1;
  auto sent = sim.frames("RequestForNativeApp", since);
  for (size_t k = 0; k < sent->size(); ++k) {
    auto frame = sent->getObject(k);
    if (frame->getValue<std::string>("direction") == "out")
      return double(answer->getValue<int64_t>("time_us") - frame->getValue<int64_t>("time_us"));
  }
  return -1;
}

// Echo round trips to two connections in turn, so that whatever else the
// machine does falls on both alike.
void interleaved_round_trips(KovaSim& sim, int count, long long first_conn,
                             const std::string& first_answer, std::vector<double>& first,
                             long long second_conn, const std::string& second_answer,
                             std::vector<double>& second) {
  for (int i = 0; i < count; ++i) {
    const double a = round_trip(sim, first_conn, first_answer);
    const double b = round_trip(sim, second_conn, second_answer);
    if (a < 0 || b < 0) break;
    first.push_back(a);
    second.push_back(b);
  }
}

// Enqueues `count` requests at once; answers per second from the first
// request sent to the last answer received.
double throughput(KovaSim& sim, long long conn, int count, const std::string& answer_command) {
  const long long since = sim.last_seq();
  Poco::JSON::Object::Ptr batch(new Poco::JSON::Object);
  Poco::JSON::Array::Ptr actions(new Poco::JSON::Array);
  for (int i = 0; i < count; ++i) {
    Poco::JSON::Object::Ptr action(new Poco::JSON::Object);
    action->set("type", "request");
    action->set("conn", conn);
    Poco::JSON::Object::Ptr payload(new Poco::JSON::Object);
    payload->set("request", "echo");
    payload->set("string_to_echo", "bench");
    action->set("payload", payload);
    actions->add(action);
  }
  batch->set("actions", actions);
  sim.call("POST", "/actions", batch);
  Poco::JSON::Object::Ptr match(new Poco::JSON::Object);
  match->set("command", answer_command);
  match->set("direction", "in");
  auto answers = sim.wait_for("frame", match, count, 60, since);
  auto first_out = sim.frames("RequestForNativeApp", since);
  if (!answers || answers->size() < size_t(count) || first_out->size() == 0) return 0;
  const auto t0 = first_out->getObject(0)->getValue<int64_t>("time_us");
  const auto t1 = answers->getObject(answers->size() - 1)->getValue<int64_t>("time_us");
  return count / ((t1 - t0) / 1e6);
}

// The median of trips (0 when empty), after printing it and the 99th percentile.
double report(const char* name, std::vector<double> trips) {
  if (trips.empty()) {
    std::printf("%-34s no answers\n", name);
    return 0;
  }
  std::sort(trips.begin(), trips.end());
  const double median = trips[trips.size() / 2];
  const double p99 = trips[std::min(trips.size() - 1, size_t(trips.size() * 0.99))];
  std::printf("%-34s median %8.1f us   p99 %8.1f us   (%zu requests)\n", name, median, p99,
              trips.size());
  return median;
}

long long newest_open_connection(KovaSim& sim) {
  Poco::JSON::Array::Ptr open = sim.call("GET", "/connections")->getArray("open");
  return open && open->size() > 0 ? open->getElement<long long>(open->size() - 1) : 0;
}

// The floor: a bare POCO client answering every request with a fixed text.
void bare_client(const std::string& url, std::atomic<bool>& stop) {
  auto ws = open_websocket(Poco::URI(url), SessionOptions());
  ws->setReceiveTimeout(Poco::Timespan(0, 200000));
  Poco::Buffer<char> buffer(0);
  while (!stop) {
    int flags = 0;
    buffer.resize(0);
    try {
      if (ws->receiveFrame(buffer, flags) <= 0) break;
    } catch (const Poco::TimeoutException&) {
      continue;
    }
    if ((flags & 0x0F) != Poco::Net::WebSocket::FRAME_OP_TEXT) continue;
    const std::string answer =
        R"({"NativeAppVersion":"1","command":"BareResponse","payload":{"result":"bench","success":true}})";
    ws->sendFrame(answer.data(), int(answer.size()));
  }
}

// The built agent as a user runs it, signed in and idle.
void idle_built_agent(qt::Sandbox& sandbox, KovaSim& sim, int seconds) {
  sim.reset();
  qt::PrivateCups::instance().add_queue("label", qt::test_data("qrl-label.ppd"), "Label Printer");
  setenv("SCALE_SIM_CONTROL", sandbox.path("scale.sock").c_str(), 1);
  Poco::JSON::Object::Ptr configuration = qt::sim_configuration(sim);
  Poco::JSON::Object::Ptr shell(new Poco::JSON::Object);
  shell->set("open_url_command", "true");
  configuration->set("shell", shell);
  qt::write_sso_file(sandbox.home() + "/.local/share/Quorlin", configuration);

  qt::AgentProcess agent({"--headless"});
  agent.write("demo\ndemo-password\n");
  if (!agent.wait_for_line("Signed in as demo.") || !sim.wait_for_frame("ScaleUpdate", 30)) {
    std::printf("built agent: did not sign in\n");
    return;
  }
  const int pid = agent.pid();
  const std::string process = std::to_string(pid);
  long helper_kib = 0;
  for (const std::string& child : child_processes(pid)) helper_kib += status_kib(child, "VmRSS");
  const double cpu0 = process_cpu_seconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = process_cpu_seconds(pid) - cpu0;
  std::printf("%-34s %8.3f %% of one core over %d s (goal < 0.1 %%)\n", "built agent idle, CPU",
              100.0 * cpu / seconds, seconds);
  // The printing helper ends once printing has paused for 30 s.
  const auto helper_start = std::chrono::steady_clock::now();
  while (!child_processes(pid).empty() &&
         std::chrono::steady_clock::now() - helper_start < std::chrono::seconds(45))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool helper_ended = child_processes(pid).empty();
  std::printf("%-34s %8.1f MB (goal < 20 MB): %.1f MB private, %.1f MB shared-library pages\n",
              "built agent idle, resident memory", status_kib(process, "VmRSS") / 1024.0,
              status_kib(process, "RssAnon") / 1024.0, status_kib(process, "RssFile") / 1024.0);
  std::printf("%-34s %s\n", "  most of it in", largest_mapped_files(process, 8).c_str());
  std::printf("%-34s %8.1f MB while it ran after sign-in; %s\n", "  printing helper",
              helper_kib / 1024.0, helper_ended ? "ended" : "still running");
  agent.signal(SIGTERM);
  agent.wait();  // the stored tokens stay: the next start reconnects at once

  std::vector<double> starts;
  for (int i = 0; i < 7; ++i) {
    const long long since = sim.last_seq();
    const int64_t start_us = Poco::Timestamp().epochMicroseconds();
    qt::AgentProcess again({"--headless"});
    auto connected = sim.wait_for_frame("NativeAppConnected", 30, since, "out");
    if (connected) starts.push_back((connected->getValue<int64_t>("time_us") - start_us) / 1000.0);
    again.signal(SIGTERM);
    again.wait();
  }
  if (starts.empty()) return;
  std::sort(starts.begin(), starts.end());
  std::printf("%-34s %8.1f ms (goal < 150 ms), median of %zu starts, %.1f to %.1f ms\n",
              "built agent, start to connected", starts[starts.size() / 2], starts.size(),
              starts.front(), starts.back());
}

// Resident memory of a process and all its descendants, in KiB.
long tree_kib(int pid) {
  long kib = std::max(0L, status_kib(std::to_string(pid), "VmRSS"));
  for (const std::string& child : child_processes(pid)) kib += tree_kib(std::stoi(child));
  return kib;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The sign-in window's id once visible, polled every 10 ms for up to 20 s.
// The first visible window whose title matches; empty after 20 s.
std::string visible_window(const std::string& title) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string ids =
        qt::run_command("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    if (std::chrono::steady_clock::now() > end) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True once the window shows colour (#RRGGBB) near its corner: the login
// page's background, a GTK window's.
bool drawn(const std::string& window, const std::string& colour) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (qt::run_command(
             "import -window " + window +
             " -crop 1x1+4+4 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\\{6\\}'") != colour) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct SignInFigures {
  double open_ms = 0;  // "Sign In" clicked to the login page drawn
  long shown_kib = 0, after_1s_kib = 0, after_5s_kib = 0;
};

// Signed out by the service, the agent is signed in again through its
// window, opened from the tray menu: the window's figures.
// What went wrong; empty when it went through.
std::string sign_in_through_window(KovaSim& sim, qt::AgentProcess& agent, const qt::TrayMenu& menu,
                                   SignInFigures& figures) {
  const long long since = sim.last_seq();
  sim.send_session_expired();
  sim.send_close(1000, "expired");
  if (!menu.wait_for_labels(
          {"Not signed in", "Launch Quorlin", "Status\u2026", "Sign In", "Exit Quorlin Connect"}))
    return "the menu did not turn to Sign In";
  const auto clicked = std::chrono::steady_clock::now();
  if (!menu.click("Sign In")) return "Sign In could not be clicked";
  const std::string window = visible_window("^Quorlin Connect$");
  if (window.empty() || !drawn(window, "#E8F1FB")) return "the login page was not drawn";
  figures.open_ms = ms_since(clicked);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  figures.shown_kib = tree_kib(agent.pid());
  // The page fills in the last user name and starts on the password.
  qt::press_keys(window, "ctrl+a");
  qt::run_command("xdotool type --delay 5 demo-password && xdotool key Return");
  if (!qt::wait_until_gone("^Quorlin Connect$")) return "the window stayed after the sign-in";
  const auto closed = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(closed + std::chrono::seconds(1));
  figures.after_1s_kib = tree_kib(agent.pid());
  std::this_thread::sleep_until(closed + std::chrono::seconds(5));
  figures.after_5s_kib = tree_kib(agent.pid());
  if (!sim.wait_for_frame("NativeAppConnected", 30, since, "out")) return "no session after it";
  return {};
}

// "Status\u2026" of the tray menu clicked to the status window drawn (its
// background near the corner): the first opening, which makes the window,
// then the median of the next ones, which show it again. As a panel does,
// the menu is opened first, and the entry clicked half a second later, as
// a person reaches it (the agent loads its windows' toolkit meanwhile).
void status_window_figures(const qt::TrayMenu& menu) {
  std::vector<double> opens;
  for (int i = 0; i < 6; ++i) {
    if (!menu.open()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto clicked = std::chrono::steady_clock::now();
    if (!menu.click("Status\u2026")) break;
    const std::string window = visible_window("^Quorlin Connect Status$");
    if (window.empty() || !drawn(window, "#F6F5F4")) break;
    opens.push_back(ms_since(clicked));
    qt::press_keys(window, "Escape");
    if (!qt::wait_until_gone("^Quorlin Connect Status$")) break;
  }
  if (opens.size() < 2) {
    std::printf("desktop agent: the status window did not come up\n");
    return;
  }
  const double first = opens.front();
  opens.erase(opens.begin());
  std::sort(opens.begin(), opens.end());
  std::printf(
      "%-34s %8.1f ms (goal < 300 ms) the first time, 0.5 s after the menu opened; "
      "again: median %.1f ms of %zu\n",
      "Status... clicked to window drawn", first, opens[opens.size() / 2], opens.size());
}

// The desktop agent, with the tokens the built agent left behind.
void desktop_agent(KovaSim& sim, int seconds) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf(
        "\ndesktop agent: not measured; run in a desktop session:\n"
        "  NativeApp/tests/support/desktop-session <build>/bench/session_bench\n");
    return;
  }
  qt::FakeStatusNotifierWatcher watcher;
  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) {
    const size_t before = watcher.item_count();
    const auto start = std::chrono::steady_clock::now();
    qt::AgentProcess agent({});
    qt::FakeStatusNotifierWatcher::Item item;
    if (watcher.wait_for_item(item, before))
      starts.push_back(std::chrono::duration<double, std::milli>(item.registered - start).count());
    agent.signal(SIGTERM);
    agent.wait();
  }
  if (!starts.empty()) {
    std::sort(starts.begin(), starts.end());
    std::printf("%-34s %8.1f ms (goal < 400 ms), median of %zu starts, %.1f to %.1f ms\n",
                "desktop agent, start to tray item", starts[starts.size() / 2], starts.size(),
                starts.front(), starts.back());
  }
  const long long since = sim.last_seq();
  const size_t items_before = watcher.item_count();
  qt::AgentProcess agent({});
  qt::FakeStatusNotifierWatcher::Item item;
  if (!watcher.wait_for_item(item, items_before) ||
      !sim.wait_for_frame("NativeAppConnected", 30, since, "out") ||
      !sim.wait_for_frame("ScaleUpdate", 30, since)) {
    std::printf("desktop agent: did not connect\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long with_helper_kib = tree_kib(agent.pid());
  // As above: the printing helper ends once printing has paused for 30 s.
  const auto helper_start = std::chrono::steady_clock::now();
  while (!child_processes(agent.pid()).empty() &&
         std::chrono::steady_clock::now() - helper_start < std::chrono::seconds(45))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string process = std::to_string(agent.pid());
  std::printf("%-34s %8.1f MB with the printing helper still running\n",
              "desktop agent signed in, resident", with_helper_kib / 1024.0);
  std::printf(
      "%-34s %8.1f MB (goal < 35 MB) with children; the agent %.1f MB: %.1f MB private, "
      "%.1f MB shared-library pages\n",
      "desktop agent idle, resident", tree_kib(agent.pid()) / 1024.0,
      status_kib(process, "VmRSS") / 1024.0, status_kib(process, "RssAnon") / 1024.0,
      status_kib(process, "RssFile") / 1024.0);
  std::printf("%-34s %s\n", "  most of it in", largest_mapped_files(process, 8).c_str());

  const qt::TrayMenu menu(item);
  status_window_figures(menu);
  std::vector<SignInFigures> runs;
  for (int i = 0; i < 3; ++i) {
    SignInFigures figures;
    const std::string failed = sign_in_through_window(sim, agent, menu, figures);
    if (!failed.empty()) {
      std::printf("desktop agent: the sign-in through the window did not go through: %s\n",
                  failed.c_str());
      break;
    }
    runs.push_back(figures);
  }
  if (!runs.empty()) {
    std::vector<double> opens;
    for (const SignInFigures& run : runs) opens.push_back(run.open_ms);
    std::sort(opens.begin(), opens.end());
    std::printf("%-34s %8.1f ms, median of %zu, %.1f to %.1f ms\n", "Sign In clicked to page drawn",
                opens[opens.size() / 2], opens.size(), opens.front(), opens.back());
    const SignInFigures& last = runs.back();
    std::printf("%-34s %8.1f MB with children, 1 s after the page was drawn\n",
                "sign-in window shown, resident", last.shown_kib / 1024.0);
    std::printf("%-34s %8.1f MB 1 s, %.1f MB 5 s after it closed (goal < 35 MB within 5 s)\n",
                "after signing in, resident", last.after_1s_kib / 1024.0,
                last.after_5s_kib / 1024.0);
  }
  agent.signal(SIGTERM);
  agent.wait();
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  qt::Sandbox sandbox;
  KovaSim sim(sandbox.path("certs"));
  app_config().setString("connection.ca_file", sim.ca_file());
  set_brand(brand_quorlin);
  const int requests = 300;

  std::printf("Session figures through kova-sim over TLS on loopback\n\n");
  // The bare client stays connected beside the agent: both are measured in
  // one run, one request to each in turn.
  std::atomic<bool> stop{false};
  std::thread bare([&] { bare_client(sim.ws_url(), stop); });
  sim.wait_for_connection("open");
  const long long bare_conn = newest_open_connection(sim);

  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(sandbox.home()));
  store->SessionID = base64_encode_bytes("bench-session");
  store->CustID = "100";
  qt::FakePluginAgent fake;
  fake.agent.set_settings(store);
  BenchApp app(fake.agent);
  app.config().setString("connection.ca_file", sim.ca_file());
  AgentOptions options;
  options.session.server_url = sim.url("kova_server_url");
  fake.agent.set_options(options);
  app.set_up_logging();
  const long long before_agent = sim.last_seq();
  const int64_t start_us = Poco::Timestamp().epochMicroseconds();
  fake.agent.set_running(true);
  std::thread loop([&] { fake.agent.run_sessions(app.splitter()); });
  auto connected = sim.wait_for_frame("NativeAppConnected", 10, before_agent, "out");
  sim.wait_for_frame("ScaleUpdate", 10, before_agent);
  const long long agent_conn = newest_open_connection(sim);
  if (connected)
    std::printf("%-34s %8.1f ms\n", "start to NativeAppConnected",
                (connected->getValue<int64_t>("time_us") - start_us) / 1000.0);
  std::vector<double> bare_trips, agent_trips;
  interleaved_round_trips(sim, requests, bare_conn, "BareResponse", bare_trips, agent_conn,
                          "ResponseFromNativeApp", agent_trips);
  const double bare_median = report("bare POCO client, echo", bare_trips);
  const double agent_median = report("agent, echo", agent_trips);
  if (bare_median > 0)
    std::printf("%-34s %8.2f x the bare client (goal <= 1.15)\n", "agent, echo median",
                agent_median / bare_median);
  std::printf("%-34s %8.0f requests/s\n", "bare POCO client, throughput",
              throughput(sim, bare_conn, requests, "BareResponse"));
  std::printf("%-34s %8.0f requests/s\n", "agent, throughput",
              throughput(sim, agent_conn, requests, "ResponseFromNativeApp"));
  stop = true;
  bare.join();

  const int seconds = idle_seconds();
  const double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpu_seconds() - cpu0;
  std::printf("%-34s %8.3f %% of one core over %d s (goal < 0.1 %%)\n", "agent idle, CPU",
              100.0 * cpu / seconds, seconds);
  std::printf("%-34s %8.1f MB (this process: agent objects, kova-sim driver)\n",
              "agent idle, resident memory", status_kib("self", "VmRSS") / 1024.0);
  fake.agent.set_running(false);
  loop.join();
  idle_built_agent(sandbox, sim, seconds);
  desktop_agent(sim, seconds);
  return 0;
}
