// The session layer and the main loop against kova-sim, end to end.

#include "app/MacNativeApp.h"
#include "base/Encoding.h"
#include "base/json/JValue.h"
#include "base/json/JsonText.h"

#include "BrandedTest.h"
#include "FakePlugin.h"
#include "KovaSim.h"
#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "commands/PluginCommands.h"
#include "platform/PrintBackend.h"
#include "print_helper/PrintHelperBackend.h"
#include "printing/PrintManager.h"
#include "product/PlatformInfo.h"
#include "scale/testing/ScaleTestSupport.h"
#include "session/Session.h"
#include "settings/LocalStorage.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace qrl {
namespace {

using testing::KovaSim;

// Makes NativeApp's set_up_logging public so the fixture constructor can call it before any
// session starts; the constructors are MacNativeApp's own.
class LoopApp : public MacNativeApp {
 public:
  using MacNativeApp::MacNativeApp;
  using NativeApp::set_up_logging;
};

// Turns JSON text into the object type that KovaSim takes and returns; used for request payloads
// and for the patterns given to wait_for.
KovaSim::Object object(const std::string& json) {
  return json_parse_object(json);
}

// Each test gets a sandbox, a simulated server whose certificates live in it, a stored session id
// and customer number, and an agent whose session loop runs on its own thread until stop().
class SessionITest : public testing::BrandedSandboxTest {
 protected:
  // The session id is stored base64-encoded; the first test sees it sent back decoded as
  // "SessionId":"Session-ABC", and the customer number 123456 appears as the KOVA_USER_ID query.
  SessionITest() : sim(sandbox.path("certs")) {
    store = new KOVAV3Data(sandbox.home());
    store->SessionID = base64_encode_bytes("Session-ABC");
    store->CustID = "123456";
    agent.set_settings(store);
    app.config().setString("connection.ca_file", sim.ca_file());
    // With a 50 ms reconnect delay, ServerWithoutNativeAppConnectedGetsThreeTries can require the
    // first and third attempts to lie at least 2 × 50 ms apart.
    options.server_url = sim.url("kova_server_url");
    options.reconnect_delay_ms = 50;
    app.set_up_logging();
    // Pauses are recorded rather than slept, so the pacing tests run at once. on_sleep receives
    // the number of pauses so far, e.g. 4 on the fourth, and can stop the agent at that point. The
    // lock is needed because the runner thread writes while the test thread reads.
    agent.set_sleep_function([this](int64_t ms) {
      std::lock_guard<std::mutex> lock(sleeps_lock);
      sleeps.push_back(ms);
      if (on_sleep) on_sleep(sleeps.size());
    });
  }
  // Joining here stops a still-joinable std::thread from ending the process when the fixture is
  // destroyed.
  ~SessionITest() override { stop(); }

  // Options are copied into the agent only here, so a test must set fields of `options` before
  // calling start(). Running is set before the thread exists, so the loop sees it on its first
  // check.
  void start() {
    AgentOptions all;
    all.session = options;
    agent.set_options(all);
    agent.set_running(true);
    runner = std::thread([this] { agent.run_sessions(app.splitter()); });
  }
  // Clearing the flag first lets the loop finish its current step before the join; the joinable
  // check lets a test call stop() and the destructor call it again.
  void stop() {
    agent.set_running(false);
    if (runner.joinable()) runner.join();
  }
  // The agent's own plug-in interface: the simulated scale library delivers
  // the weights on its thread, the printers come from a private cupsd.
  void use_the_agents_plugin(testing::ScopedEnvironment& environment) {
    testing::PrivateCups::instance();
    // The same socket path is what SimControl opens later to send "burst" and "weight" commands to
    // the simulated scale.
    environment.set("SCALE_SIM_CONTROL", sandbox.path("scale.sock"));
    environment.set("SCALE_SIM_SCALES", "");
    // Points the agent's plug-in path at the simulator's folder, so the agent loads its own
    // plug-in in place of FakePlugin.
    app.config().setString("chrome.plugin_path_linux", testing::sim_folder());
    // Read by the agent's plug-in factory below the next time it makes a plug-in.
    agents_own_plugin = true;
  }
  std::vector<int64_t> recorded_sleeps() {
    std::lock_guard<std::mutex> lock(sleeps_lock);
    return sleeps;
  }
  // The response to a request sent with the given id.
  KovaSim::Object response(const std::string& payload_json) {
    // The sequence number is taken before sending, so the wait accepts only a response newer than
    // this request; the wait gives up after 10 s and returns null.
    const long long since = sim.last_seq();
    sim.send_request(object(payload_json));
    return sim.wait_for_frame("ResponseFromNativeApp", 10, since);
  }

  KovaSim sim;
  std::shared_ptr<testing::FakePlugin> fake_plugin = std::make_shared<testing::FakePlugin>();
  bool agents_own_plugin = false;  // set by use_the_agents_plugin
  // The agent's plug-in factory. It returns FakePlugin unless use_the_agents_plugin has run. It is
  // declared after fake_plugin and agents_own_plugin, and app after agent, because members are
  // built in declaration order.
  Agent agent{[this](int32_t* found) {
    if (agents_own_plugin) return make_own_plugin(found);
    *found = 7;
    return std::shared_ptr<npapi::plugin_interface>(fake_plugin);
  }};
  // Kept after start(), so a test can rewrite SessionID while the agent runs, as the same-session
  // test does before its drop.
  Poco::AutoPtr<KOVAV3Data> store;
  LoopApp app{agent};
  SessionOptions options;  // the agent's from start()
  std::thread runner;
  std::mutex sleeps_lock;
  std::vector<int64_t> sleeps;
  // Called on the runner thread from inside the sleep function, once for each pause.
  std::function<void(size_t)> on_sleep;
};

TEST_F(SessionITest, ConnectsAnnouncesAndAnswers) {
  start();
  auto connect = sim.wait_for_frame("ConnectNativeApp", 10);
  ASSERT_TRUE(connect);
  // The whole connect message is compared as text, keys in sorted order, so any added, renamed or
  // reordered field fails this test.
  EXPECT_EQ(connect->getValue<std::string>("message"),
            R"({"KOVAInfo":{"Action":"connect","DeviceName":")" + device_name() +
                R"(","NativeAppVersion":")" + application_version() +
                R"(","RandomId":"1","ServerTimeStamp":"","ServerUrl":")" +
                sim.url("kova_server_url") +
                R"(","SessionId":"Session-ABC"},"command":"ConnectNativeApp"})");
  auto opened = sim.wait_for_connection("open");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->getValue<std::string>("query"), "KOVA_USER_ID=123456");
  auto scale = sim.wait_for_frame("ScaleUpdate", 10);
  ASSERT_TRUE(scale);
  // Gathers the commands of every incoming frame in arrival order, so the announcement order is
  // checked: security asset, printers, then the weight.
  auto in = sim.frames();
  std::vector<std::string> commands;
  for (size_t i = 0; i < in->size(); ++i) {
    auto frame = in->getObject(i);
    if (frame->getValue<std::string>("direction") == "in" && frame->has("command"))
      commands.push_back(frame->getValue<std::string>("command"));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"ConnectNativeApp", "SecurityAsset", "PrinterInfo",
                                                "ScaleUpdate"}));
  EXPECT_EQ(scale->getObject("json")->getValue<int>("weight"), 42);

  auto echo = response(R"({"request":"echo","string_to_echo":"hi","request_id":1})");
  ASSERT_TRUE(echo);
  auto json = echo->getObject("json");
  EXPECT_EQ(json->getValue<std::string>("NativeAppVersion"), application_version());
  EXPECT_TRUE(json->getObject("payload")->getValue<bool>("success"));
  EXPECT_EQ(json->getObject("payload")->getValue<std::string>("result"), "hi");
  EXPECT_EQ(echo->getArray("problems")->size(), 0u);

  // 4660 is 0x1234, so the error code comes back unchanged and its hex form is padded to eight
  // digits as "00001234".
  auto failed = response(R"({"request":"printerName","which":4660})");
  ASSERT_TRUE(failed);
  auto payload = failed->getObject("json")->getObject("payload");
  EXPECT_FALSE(payload->getValue<bool>("success"));
  EXPECT_EQ(payload->getValue<int>("errorCode"), 4660);
  EXPECT_EQ(payload->getValue<std::string>("errorCodeHex"), "00001234");

  // Counting from before the request shows that updatePrinters yields exactly one PrinterInfo,
  // sent after the response's own sequence number.
  const long long before_update = sim.last_seq();
  auto updated = response(R"({"request":"updatePrinters","request_id":2})");
  ASSERT_TRUE(updated);
  EXPECT_TRUE(
      updated->getObject("json")->getObject("payload")->getValue<bool>("send_printer_info"));
  EXPECT_TRUE(sim.wait_for_frame("PrinterInfo", 10, updated->getValue<long long>("seq")));
  EXPECT_EQ(sim.frames("PrinterInfo", before_update)->size(), 1u);

  // A message without "command" raises inside the loop, which goes on.
  sim.send_text(R"({"no_command":1})");
  EXPECT_TRUE(response(R"({"request":"echo","string_to_echo":"again"})"));

  // The server's "Error" is logged in hexadecimal, and the session goes on.
  testing::CapturedLog log;
  // 255 is logged as "ff", in lower-case hexadecimal without padding.
  sim.send_error(255, "quota exceeded");
  EXPECT_TRUE(response(R"({"request":"echo","string_to_echo":"still here"})"));
  EXPECT_TRUE(log.contains("Error ff: quota exceeded"));
}

// The server keeps "Session-ABC" while the stored id becomes "session-abc". Because the ids are
// compared ignoring case, the reconnect sends only ScaleUpdate, and it needs no pause.
TEST_F(SessionITest, SameSessionIdInOtherLettersOnlyUpdatesTheWeight) {
  sim.configure(R"({"session_id":"Session-ABC"})");
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 10));
  const long long since = sim.last_seq();
  store->SessionID = base64_encode_bytes("session-abc");
  sim.drop(true);
  ASSERT_TRUE(sim.wait_for_frame("ReconnectNativeApp", 10, since)) << "a drop reconnects at once";
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 10, since));
  EXPECT_EQ(sim.frames("SecurityAsset", since)->size(), 0u);
  EXPECT_EQ(sim.frames("PrinterInfo", since)->size(), 0u);
  EXPECT_TRUE(recorded_sleeps().empty());
}

// With a one-second interval and a multiplier of 1, unanswered pings end the session within a few
// seconds, and the agent reconnects without recording a pause.
TEST_F(SessionITest, PingTimeOutReconnectsAtOnce) {
  // One second between pings, and the agent's own pings go unanswered.
  sim.configure(R"({"ping_interval_seconds":1,"ping_multiplier":1,"answer_pings":false})");
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 10));
  const long long since = sim.last_seq();
  EXPECT_TRUE(sim.wait_for_frame("ReconnectNativeApp", 20, since));
  EXPECT_TRUE(recorded_sleeps().empty());
}

TEST_F(SessionITest, AfterAReconnectRequestAServerCloseReconnectsAtOnce) {
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 10));
  const long long since = sim.last_seq();
  agent.notification_center()->postNotification(new NewActionNotification("reconnect"));
  sim.send_close(1000, "bye");  // without the request the loop would wait its slot
  // A fresh ConnectNativeApp, not ReconnectNativeApp, follows the requested reconnect.
  EXPECT_TRUE(sim.wait_for_frame("ConnectNativeApp", 20, since));
  EXPECT_TRUE(sim.wait_for_connection("open", 10, since));
  EXPECT_TRUE(recorded_sleeps().empty());
}

// Every session is dropped right after connecting. Trace: the first drop reconnects at once, then
// pauses of 1000, 2000, 4000 and 8000 ms each precede a reconnect, except the fourth, whose
// on_sleep stops the run. That gives one connect, four reconnects and four pauses.
TEST_F(SessionITest, SessionsDroppedAtOnceArePacedGrowingPauses) {
  sim.configure(R"({"drop_after_connect":true})");
  on_sleep = [this](size_t n) {
    if (n == 4) agent.set_running(false);
  };
  start();
  runner.join();
  // The first drop reconnects at once, each next one after a longer pause
  // (the sleep function only records it, so no time passes).
  EXPECT_EQ(recorded_sleeps(), (std::vector<int64_t>{1000, 2000, 4000, 8000}));
  EXPECT_EQ(sim.frames("ConnectNativeApp")->size(), 1u);
  EXPECT_EQ(sim.frames("ReconnectNativeApp")->size(), 4u);
}

TEST_F(SessionITest, SignOutWhileTheServerIsSilentEndsTheConnectTries) {
  sim.configure(R"({"answer_connect":false})");
  // A 60 s receive timeout makes sure the attempt is still waiting when the sign-out comes, so
  // only set_running(false) can end it.
  options.receive_timeout_ms = 60000;
  start();
  ASSERT_TRUE(sim.wait_for_frame("ConnectNativeApp", 10));
  agent.set_running(false);
  runner.join();
  EXPECT_EQ(sim.frames("ConnectNativeApp")->size(), 1u) << "no further try after the sign-out";
}

// Every connect gets Error 1006 back. The three tries share one connection ("conn") and are spaced
// by the reconnect delay; the first pause that follows stops the run.
TEST_F(SessionITest, ServerWithoutNativeAppConnectedGetsThreeTries) {
  sim.configure(R"({"connect_reply":{"command":"Error","error_code":1006,"description":"no"}})");
  on_sleep = [this](size_t) { agent.set_running(false); };
  start();
  runner.join();
  auto connects = sim.frames("ConnectNativeApp");
  ASSERT_EQ(connects->size(), 3u);
  EXPECT_EQ(sim.connections()->size() >= 1, true);
  // The times are in microseconds, hence 2 × 50 ms written as 2 * 50 * 1000.
  const auto t0 = connects->getObject(0)->getValue<int64_t>("time_us");
  const auto t2 = connects->getObject(2)->getValue<int64_t>("time_us");
  EXPECT_GE(t2 - t0, 2 * 50 * 1000) << "the reconnect delay lies between the attempts";
  for (size_t i = 0; i < connects->size(); ++i)
    EXPECT_EQ(connects->getObject(i)->getValue<int>("conn"),
              connects->getObject(0)->getValue<int>("conn"));
}

// Each unanswered try gives up after 300 ms. After the third, the agent takes one pause, whose
// on_sleep stops the run.
TEST_F(SessionITest, ASilentServerCannotHoldTheAgent) {
  sim.configure(R"({"answer_connect":false})");
  options.receive_timeout_ms = 300;
  on_sleep = [this](size_t) { agent.set_running(false); };
  start();
  runner.join();
  EXPECT_EQ(sim.frames("ConnectNativeApp")->size(), 3u) << "each unanswered try gives up in time";
  EXPECT_EQ(recorded_sleeps().size(), 1u);
}

TEST_F(SessionITest, SessionExpiredEndsTheRunAfterTheConnectionEnds) {
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 10));
  // The expiry comes first and the close after it; the run ends with a stop request and no pause.
  sim.send_session_expired();
  sim.send_close(1000, "expired");
  runner.join();
  EXPECT_TRUE(agent.is_stop_requested());
  EXPECT_TRUE(recorded_sleeps().empty());
}

TEST_F(SessionITest, SignOutEndsTheRunWithoutAnotherAttempt) {
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 10));
  stop();
  EXPECT_EQ(sim.frames("ConnectNativeApp")->size(), 1u);
  // The server sees the connection closed, and no second connect is made, because stop() cleared
  // running.
  auto closed = sim.wait_for_connection("closed");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(recorded_sleeps().empty());
}

// on_sleep runs during each pause, before the next attempt. Pause 1 (6000) follows the first
// refused cycle and pause 2 (20000) the second, after which connects are accepted. The
// authenticated session then closes, giving pause 3 (6000), which refuses again; the refused cycle
// gives pause 4 (20000), which stops the run.
TEST_F(SessionITest, PacingRestartsAtTenAfterAnAuthenticatedSession) {
  // Two refused cycles raise the base to 30; the third authenticates, which
  // brings it back to 10; the fourth is refused again.
  const char refuse[] = R"({"connect_reply":{"command":"Error"}})";
  sim.configure(refuse);
  on_sleep = [&](size_t n) {
    if (n == 2) sim.configure(R"({"connect_reply":null})");
    if (n == 3) sim.configure(refuse);
    if (n == 4) agent.set_running(false);
  };
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 60));
  sim.send_close(1000, "bye");  // a server close is not a drop: the loop waits its slot
  runner.join();
  // Customer number 123456: base 10 gives 6 s, base 30 gives 20 s.
  EXPECT_EQ(recorded_sleeps(), (std::vector<int64_t>{6000, 20000, 6000, 20000}));
}

// 200 weights come from another thread while 20 echo requests are answered; 201 updates means the
// announced weight plus each pushed one, and no frame may report problems.
TEST_F(SessionITest, WeightsReachTheServerWhileRequestsAreAnsweredStress) {
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 10));
  // The first weight is announced before the request loop listens to the
  // scale; once it answers, it does. The fake scale keeps no weight a
  // listener missed, so pushing earlier could lose them all on a busy machine.
  ASSERT_TRUE(response(R"({"request":"echo","string_to_echo":"listening"})"));
  std::thread scale([this] {
    for (int w = 1; w <= 200; ++w) fake_plugin->push_weight(w);
  });
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(response(R"({"request":"echo","string_to_echo":"x"})")) << i;
  scale.join();
  // The pattern's "json.weight" key matches a nested member, so this waits for the frame that
  // carries the last weight.
  auto updates = sim.wait_for("frame", object(R"({"command":"ScaleUpdate","json.weight":200})"));
  ASSERT_TRUE(updates && updates->size() == 1);
  EXPECT_EQ(sim.frames("ScaleUpdate")->size(), 201u);
  auto frames = sim.frames();
  for (size_t i = 0; i < frames->size(); ++i) {
    auto frame = frames->getObject(i);
    if (frame->has("problems")) {
      EXPECT_EQ(frame->getArray("problems")->size(), 0u);
    }
  }
}

// The simulated scale library sends a burst of 200 weights on its own thread; the 200 updates
// since the announcement must arrive in order, weight i + 1 at index i.
TEST_F(SessionITest, WeightsFromTheScaleLibraryReachTheServerWhileRequestsAreAnsweredStress) {
  testing::ScopedEnvironment environment;
  use_the_agents_plugin(environment);
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 30));
  const long long since = sim.last_seq();
  std::thread scale([this] {
    testing::SimControl control(sandbox.path("scale.sock"));
    EXPECT_EQ(control.send("burst 200 1"), "ok 200");
  });
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(response(R"({"request":"echo","string_to_echo":"x"})")) << i;
  scale.join();
  ASSERT_TRUE(sim.wait_for("frame", object(R"({"command":"ScaleUpdate","json.weight":200})")));
  auto updates = sim.frames("ScaleUpdate", since);
  ASSERT_EQ(updates->size(), 200u);
  for (size_t i = 0; i < updates->size(); ++i) {
    auto frame = updates->getObject(i);
    EXPECT_EQ(frame->getObject("json")->getValue<int>("weight"), int(i) + 1);
    EXPECT_EQ(frame->getArray("problems")->size(), 0u);
  }
  stop();
}

// Between two sessions nobody listens to the scale; a weight put on it then
// is what the next session announces, not the weight from before.
TEST_F(SessionITest, AWeightPutOnTheScaleWhileDisconnectedIsAnnouncedByTheNextSession) {
  // ASSERT_NE makes sure the first announcement is not already 77, so that seeing 77 later proves
  // the new weight was read.
  testing::ScopedEnvironment environment;
  use_the_agents_plugin(environment);
  start();
  auto first = sim.wait_for_frame("ScaleUpdate", 30);
  ASSERT_TRUE(first);
  ASSERT_NE(first->getObject("json")->getValue<int>("weight"), 77);
  // The next connects are refused until the weight is on the scale, which
  // happens while the agent waits for its next attempt.
  sim.configure(R"({"connect_reply":{"command":"Error","error_code":1006,"description":"no"}})");
  std::atomic<bool> weighed{false};
  on_sleep = [this, &weighed](size_t) {
    // exchange returns the previous value, so only the first pause sets the weight and lets
    // connects through; later pauses return at once.
    if (weighed.exchange(true)) return;
    testing::SimControl control(sandbox.path("scale.sock"));
    EXPECT_EQ(control.send("weight 77"), "ok 1");
    // The event reaches the agent on the library's thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sim.configure(R"({"connect_reply":null})");
  };
  const long long since = sim.last_seq();
  sim.drop();
  auto next = sim.wait_for_frame("ScaleUpdate", 30, since);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->getObject("json")->getValue<int>("weight"), 77);
  stop();
}

// The printing helpers in their watch mode that this process started.
int printer_watch_processes() {
  int count = 0;
  DIR* proc = opendir("/proc");
  // Entries such as "." or non-process names give an empty command line and are skipped by the
  // search.
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const std::string folder = std::string("/proc/") + entry->d_name;
    std::ifstream cmdline(folder + "/cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)),
                              std::istreambuf_iterator<char>());
    if (command.find(std::string("quorlin-connect-print\0--watch-printers", 38)) ==
        std::string::npos)
      continue;
    std::ifstream stat(folder + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The process name in /proc/<pid>/stat is in parentheses and may itself contain ')', so the
    // last one is used. The state letter sits two bytes after it, and the parent pid four bytes
    // after it; stoi stops at the next space. Zombies (state Z) are not counted.
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || text.compare(name_end + 2, 1, "Z") == 0) continue;
    if (std::stoi(text.substr(name_end + 4)) == getpid()) ++count;
  }
  if (proc) closedir(proc);
  return count;
}

// Polls every 50 ms, 20 times per second: 400 tries for the default 20 s, 100 for 5 s. One last
// check follows the final sleep.
bool eventually(const std::function<bool()>& condition, int seconds = 20) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// The printer object of `id` in a "PrinterInfo" frame, null when it lists none.
KovaSim::Object printer_in(const KovaSim::Object& frame, const std::string& id) {
  auto printers = frame->getObject("json")->getObject("data")->getArray("printer");
  for (size_t i = 0; i < printers->size(); ++i) {
    if (printers->getObject(i)->getValue<std::string>("id") == id) return printers->getObject(i);
  }
  return nullptr;
}

// The printer as a catalogue read afresh from CUPS has it.
KovaSim::Object printer_read_afresh(const std::string& id) {
  PrintManager fresh(print_helper::make_print_backend());
  const Printer* printer = find_printer(fresh.printers(), id);
  return printer ? object(json_text(*printer_json(*printer), false)) : nullptr;
}

// Printers added, changed and removed while a session runs reach the service
// unasked: one "PrinterInfo" per burst of changes, with each queue as CUPS
// has finished it; the helper that watches lives as long as the session.
TEST_F(SessionITest, PrinterChangesWhileASessionRunsAreSentOncePerBurst) {
  testing::ScopedEnvironment environment;
  use_the_agents_plugin(environment);
  testing::PrivateCups& cups = testing::PrivateCups::instance();
  const std::string ppd = testing::test_data("qrl-label.ppd");
  testing::CapturedLog log;
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 30));
  // What changed before the watch began has been read once (and was nothing).
  ASSERT_TRUE(eventually([&] { return log.contains("Printer list from the printer watch"); }));
  EXPECT_EQ(sim.frames("PrinterInfo")->size(), 1u) << "the announcement only";
  EXPECT_EQ(printer_watch_processes(), 1);

  const auto describe = [&](const std::string& queue, const std::string& info) {
    ASSERT_EQ(0, cups.run({"lpadmin", "-p", queue, "-D", info}));
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<std::string, std::string>> expected;  // id, name ("": absent)
  } steps[] = {
      {"a queue added", [&] { cups.add_queue("evt-a", ppd, "Events A"); }, {{"evt-a", "Events A"}}},
      {"a queue described anew",
       [&] { describe("evt-a", "Events A moved"); },
       {{"evt-a", "Events A moved"}}},
      {"a queue removed", [&] { cups.remove_queue("evt-a"); }, {{"evt-a", ""}}},
      {"a burst of changes",
       [&] {
         for (const char* queue : {"evt-b", "evt-c", "evt-d"}) cups.add_queue(queue, ppd, queue);
         describe("evt-b", "Events B");
         cups.remove_queue("evt-c");
       },
       {{"evt-b", "Events B"}, {"evt-c", ""}, {"evt-d", "evt-d"}}},
      {"a burst of removals",
       [&] {
         cups.remove_queue("evt-b");
         cups.remove_queue("evt-d");
       },
       {{"evt-b", ""}, {"evt-d", ""}}},
  };
  // Each step must bring exactly one PrinterInfo since its start, even when several queues change
  // in it. An empty expected name means the queue must be absent.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const long long since = sim.last_seq();
    step.change();
    auto info = sim.wait_for_frame("PrinterInfo", 20, since);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getArray("problems")->size(), 0u);
    EXPECT_EQ(info->getObject("json")->getValue<std::string>("session_id"), "Session-ABC");
    for (const auto& [id, name] : step.expected) {
      auto printer = printer_in(info, id);
      if (name.empty()) {
        EXPECT_FALSE(printer) << id;
        continue;
      }
      ASSERT_TRUE(printer) << id;
      EXPECT_EQ(printer->getValue<std::string>("name"), name);
      // Complete: papers and trays as a fresh read has them.
      EXPECT_EQ(wire_text(printer), wire_text(printer_read_afresh(id)));
      EXPECT_EQ(printer->getArray("paper")->size(), 3u);
      EXPECT_EQ(printer->getArray("tray")->size(), 3u);
    }
    // Well past the burst's quiet time and the next pulls of events.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(sim.frames("PrinterInfo", since)->size(), 1u);
  }
  stop();
  // Shows that the watch helper process ends when the session stops.
  EXPECT_TRUE(eventually([] { return printer_watch_processes() == 0; }, 5))
      << "the watch ends with the session";
}

// With printer changes off, no watch helper starts and no PrinterInfo follows a new queue.
// updatePrinters still sends exactly one, and it lists that queue.
TEST_F(SessionITest, WithPrinterChangesOffOnlyUpdatePrintersSendsThem) {
  testing::ScopedEnvironment environment;
  use_the_agents_plugin(environment);
  options.send_printer_changes = false;
  testing::PrivateCups& cups = testing::PrivateCups::instance();
  testing::CapturedLog log;
  start();
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 30));
  const long long since = sim.last_seq();
  cups.add_queue("evt-off", testing::test_data("qrl-label.ppd"), "Events Off");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(sim.frames("PrinterInfo", since)->size(), 0u);
  EXPECT_EQ(printer_watch_processes(), 0);
  EXPECT_FALSE(log.contains("Printer list from the printer watch"));
  auto updated = response(R"({"request":"updatePrinters","request_id":7})");
  ASSERT_TRUE(updated);
  auto info = sim.wait_for_frame("PrinterInfo", 10, updated->getValue<long long>("seq"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(printer_in(info, "evt-off"));
  EXPECT_EQ(sim.frames("PrinterInfo", since)->size(), 1u);
  stop();
  // The private CUPS instance is shared across tests, so the queue added here is removed at the
  // end.
  cups.remove_queue("evt-off");
}

}  // namespace
}  // namespace qrl
