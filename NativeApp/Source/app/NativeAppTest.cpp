#include "app/MacNativeApp.h"

#include "BrandedTest.h"
#include "FakePlugin.h"
#include "TestEnvironment.h"
#include "app/imessage.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qrl {
namespace {

class TestApp : public MacNativeApp {
 public:
  using MacNativeApp::MacNativeApp;
  using MacNativeApp::main;
  using NativeApp::initialize;
  using NativeApp::main_loop;
  using NativeApp::pause;
  std::string version() const override {
    if (fail_with_nested) {
      throw Poco::RuntimeException("outer failure", Poco::IOException("inner failure"));
    }
    return MacNativeApp::version();
  }
  void main_loop() override {
    if (loop_failure == 1) throw Poco::IOException("socket gone");
    if (loop_failure == 2) throw 42;
    NativeApp::main_loop();
  }
  bool fail_with_nested = false;
  int loop_failure = 0;
};

class NativeAppTest : public testing::BrandedSandboxTest {
 protected:
  ~NativeAppTest() override { set_alert_presenter(nullptr); }
  // The run asks the command dispatcher for its plug-ins.
  testing::FakePluginAgent fake;
  std::string last_alert_text;
  int last_timeout = -1;

  void capture_alerts() {
    app.config().setBool("message_box", true);
    set_alert_presenter(
        [this](const std::string&, const std::string& text, int, int, int, int timeout) {
          last_alert_text = text;
          last_timeout = timeout;
          return answer_ok;
        });
  }

  TestApp app{fake.agent};
};

TEST(WaitTime, Table) {
  const struct {
    const char* customer;
    int base;
    int64_t milliseconds;
  } cases[] = {
      {"1047", 10, 7000},  {"1047", 30, 22000}, {"1047", 60, 46000}, {"9900", 10, 0},
      {"9900", 30, 15000}, {"9900", 60, 30000}, {"7", 10, 10000},    {"12AB", 30, 30000},
      {"", 60, 60000},     {"4-7", 10, 10000},  {"99", 60, 57000},
  };
  testing::CapturedLog log;
  for (const auto& c : cases)
    EXPECT_EQ(wait_time(c.customer, c.base, 10), c.milliseconds) << c.customer << " " << c.base;
  EXPECT_TRUE(log.contains("NativeApp error while computing wait time "));
  EXPECT_TRUE(log.contains("timeSlot 22"));
  EXPECT_EQ(wait_time("47", 5, 10), 5000) << "a base below the divisor cannot divide by zero";
  EXPECT_EQ(wait_time("47", -30, 10), 0) << "never a negative wait";
}

TEST_F(NativeAppTest, StoppingEndsThePauseBetweenAttempts) {
  // Stopped before the pause and while it lasts: either way it ends far
  // below the ten minutes asked for.
  for (const int stop_after_ms : {0, 50}) {
    app.set_running(true);
    auto paused = std::async(std::launch::async, [this] { app.pause(600000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
    app.set_running(false);
    EXPECT_EQ(paused.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << stop_after_ms;
  }
}

TEST_F(NativeAppTest, StartupCheckNamesTheLevels) {
  const struct {
    int level;
    const char* line;
  } cases[] = {{1, "Log level = 1 (fatal only)"},
               {0, "Log level = 0 ()"},
               {3, "Log level = 3 (fatal, critical, error)"}};
  for (const auto& c : cases) {
    app.logger().setLevel(c.level);
    delete_breadcrumb();
    EXPECT_TRUE(app.StartupCheck());
    const auto lines = testing::read_lines(breadcrumb_path());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
  }
}

TEST_F(NativeAppTest, StartupCheckCancelledStopsTheRun) {
  app.config().setBool("message_box", true);
  set_alert_presenter([](auto&&...) { return answer_cancel; });
  EXPECT_FALSE(app.StartupCheck());
  EXPECT_EQ(app.main({}), 1);
}

TEST_F(NativeAppTest, FatalExceptionIsReportedWithNestedTexts) {
  capture_alerts();
  app.fail_with_nested = true;
  EXPECT_EQ(app.main({}), 70);
  EXPECT_EQ(last_alert_text,
            "Quorlin Connect has encountered a fatal error:\n\nRuntime exception: outer failure\n"
            "I/O error: inner failure\n\nQuorlin Connect is exiting");
  EXPECT_EQ(last_timeout, 0);
}

TEST_F(NativeAppTest, AnExceptionOutOfTheLoopIsLoggedAsFatal) {
  const struct {
    int failure;
    const char* text;
  } cases[] = {{1, "I/O error: socket gone"}, {2, "unknown exception"}};
  for (const auto& c : cases) {
    app.loop_failure = c.failure;
    testing::CapturedLog log;
    EXPECT_EQ(app.main({}), 0) << c.text;
    EXPECT_TRUE(log.contains(c.text)) << c.text;
    EXPECT_FALSE(log.contains("Assertion violation")) << "the loop itself was reached";
  }
}

TEST_F(NativeAppTest, NormalEndClosesItsMessageAfterFiveSeconds) {
  capture_alerts();
  EXPECT_EQ(app.main({}), 0);
  EXPECT_EQ(last_alert_text, "Quorlin Connect is exiting");
  EXPECT_EQ(last_timeout, 5);
}

TEST_F(NativeAppTest, RunningFlagsFollowSetRunning) {
  RunFlags& flags = app.run_flags();
  app.set_running(true);
  EXPECT_TRUE(app.is_running() && flags.session_running && flags.connect_running);
  app.set_running(false);
  EXPECT_FALSE(app.is_running() || flags.session_running || flags.connect_running);
  flags.stop_requested = true;
  EXPECT_TRUE(app.is_stop_requested());
}

TEST_F(NativeAppTest, InitializeStartsALogFilePerLaunch) {
  app.config().setString("logging.level", "information");
  app.config().setString("logging.long_format", "%p|%t");
  app.initialize(app);
  EXPECT_EQ(app.logger().getLevel(), 6);
  EXPECT_TRUE(app.run_flags().session_running && app.run_flags().connect_running);
  EXPECT_EQ(app.splitter()->count(), 1);
  app.logger().fatal("written");
  const std::string folder = sandbox.home() + "/.local/state/Quorlin";
  std::vector<std::string> names;
  for (Poco::DirectoryIterator it(folder), end; it != end; ++it) names.push_back(it.name());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(Poco::RegularExpression("^KOVA-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.log$")
                  .match(names[0]));
  const auto lines = testing::read_lines(folder + "/" + names[0]);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Information|[ C O N N E C T   S T A R T U P ]"),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Information|Logging system initialized: 1 channels"),
      lines.end());
  EXPECT_EQ(lines.back(), "Fatal|written");
}

TEST(ReconnectPacer, SessionsEndingAtOnceArePacedUntilOneLasts) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  reconnect_pacer pacer;
  const reconnect_pacer::clock::time_point start{};
  // Each row: how long the session lasted, and the pause after it.
  const struct {
    milliseconds lasted;
    milliseconds pause;
  } rows[] = {
      {milliseconds(200), milliseconds(0)},  // one drop: the immediate reconnect
      {milliseconds(200), seconds(1)},
      {seconds(3), seconds(2)},
      {milliseconds(0), seconds(4)},
      {milliseconds(9999), seconds(8)},
      {seconds(1), seconds(16)},
      {seconds(1), seconds(32)},
      {seconds(1), seconds(60)},
      {seconds(1), seconds(60)},
      {seconds(10), milliseconds(0)},  // a session that lasted
      {seconds(1), milliseconds(0)},
      {seconds(1), seconds(1)},
  };
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(pacer.session_ended(start, start + rows[i].lasted), rows[i].pause) << "row " << i;
}

TEST_F(NativeAppTest, FailedAttemptsArePacedTenThirtyThirtySixty) {
  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(sandbox.home()));
  store->CustID = "123456";
  fake.agent.set_settings(store);
  std::vector<int64_t> sleeps;
  app.set_sleep_function([&](int64_t ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 5) app.set_running(false);
  });
  testing::CapturedLog log;
  app.set_running(true);
  app.main_loop();
  // Customer number 123456: base 10 gives 6 s, base 30 gives 20 s, base 60 gives 41 s.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{6000, 20000, 20000, 41000, 41000}));
  EXPECT_TRUE(log.contains("Cannot connect: No server URL"));
}

}  // namespace
}  // namespace qrl
