/*
 * Runs the application's main and initialize through a subclass that can make version() or
 * main_loop() fail on demand. The tests check exit codes, alert texts and time-outs, breadcrumb
 * lines and the per-launch log file. The alert presenter is process-wide: tests install one that
 * records the text and the time-out, and the fixture removes it again when it is torn down.
 */
#include "app/MacNativeApp.h"

#include "BrandedTest.h"
#include "FakePlugin.h"
#include "TestEnvironment.h"
#include "app/imessage.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

// Makes main and initialize callable from the tests. version() and main_loop() throw only when a
// flag asks them to.
class TestApp : public MacNativeApp {
 public:
  using MacNativeApp::MacNativeApp;
  using MacNativeApp::main;
  using NativeApp::initialize;
  std::string version() const override {
    if (fail_with_nested) {
      // A Poco exception wrapping another, so the report has to show both texts.
      throw Poco::RuntimeException("outer failure", Poco::IOException("inner failure"));
    }
    return MacNativeApp::version();
  }
  void main_loop() override {
    if (loop_failure == 1) throw Poco::IOException("socket gone");
    // Not a Poco exception, so main's catch-all is what has to report it.
    if (loop_failure == 2) throw 42;
    NativeApp::main_loop();
  }
  bool fail_with_nested = false;
  int loop_failure = 0;
};

class NativeAppTest : public testing::BrandedSandboxTest {
 protected:
  // The presenter is a static shared by every test, so it is cleared here rather than left to
  // point into a destroyed fixture.
  ~NativeAppTest() override { set_alert_presenter(nullptr); }
  // The run asks the command dispatcher for its plug-ins.
  testing::FakePluginAgent fake;
  std::string last_alert_text;
  int last_timeout = -1;

  void capture_alerts() {
    // Turning on "message_box" makes every imessage::show call present an alert instead of only
    // logging its lines.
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
    // StartupCheck writes the level line to the breadcrumb file, which is deleted first so each
    // case reads only its own lines.
    EXPECT_TRUE(app.StartupCheck());
    const auto lines = testing::read_lines(breadcrumb_path());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
  }
}

TEST_F(NativeAppTest, StartupCheckCancelledStopsTheRun) {
  app.config().setBool("message_box", true);
  set_alert_presenter([](auto&&...) { return answer_cancel; });
  // A cancelled answer makes StartupCheck fail, and main then answers 1.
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
  // The fatal message is given a time-out of 0, while the normal end uses 5.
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
    // A failure out of the loop is logged, yet main still answers 0.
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

TEST_F(NativeAppTest, InitializeStartsALogFilePerLaunch) {
  app.config().setString("logging.level", "information");
  app.config().setString("logging.long_format", "%p|%t");
  app.initialize(app);
  // "information" maps to Poco's priority 6.
  EXPECT_EQ(app.logger().getLevel(), 6);
  EXPECT_EQ(app.splitter()->count(), 1);
  app.logger().fatal("written");
  const std::string folder = sandbox.home() + "/.local/state/Quorlin";
  std::vector<std::string> names;
  for (Poco::DirectoryIterator it(folder), end; it != end; ++it) names.push_back(it.name());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(Poco::RegularExpression("^KOVA-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.log$")
                  .match(names[0]));
  const auto lines = testing::read_lines(folder + "/" + names[0]);
  // The "%p|%t" long format writes the priority name and the text, so whole lines can be compared.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Information|[ C O N N E C T   S T A R T U P ]"),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Information|Logging system initialized: 1 channels"),
      lines.end());
  EXPECT_EQ(lines.back(), "Fatal|written");
}

}  // namespace
}  // namespace qrl
