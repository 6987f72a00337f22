#include "agent/Agent.h"

#include "BrandedTest.h"
#include "FakePlugin.h"
#include "TestEnvironment.h"
#include "agent/ReconnectPacing.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qrl {
namespace {

class AgentTest : public testing::BrandedSandboxTest {
 protected:
  // The run asks the command dispatcher for its plug-ins.
  testing::FakePluginAgent fake;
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

TEST_F(AgentTest, StoppingEndsThePauseBetweenAttempts) {
  // Stopped before the pause and while it lasts: either way it ends far
  // below the ten minutes asked for.
  for (const int stop_after_ms : {0, 50}) {
    fake.agent.set_running(true);
    auto paused = std::async(std::launch::async, [this] { fake.agent.run_state().pause(600000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
    fake.agent.set_running(false);
    EXPECT_EQ(paused.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << stop_after_ms;
  }
}

TEST(RunState, AServerStopEndsTheRunButNotTheSignedInWait) {
  RunState run;
  EXPECT_FALSE(run.should_run());
  run.set_running(true);
  EXPECT_TRUE(run.should_run());
  run.request_stop();
  EXPECT_FALSE(run.should_run());
  EXPECT_TRUE(run.running());
  // A pause between attempts ends at once; a wait for the service goes on
  // until its time is up, since only a sign-out or an exit ends that.
  run.pause(600000);
  EXPECT_TRUE(run.pause_while_running(1));
  run.clear_stop_request();
  EXPECT_TRUE(run.should_run());
  run.set_running(false);
  EXPECT_FALSE(run.pause_while_running(600000));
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

TEST_F(AgentTest, FailedAttemptsArePacedTenThirtyThirtySixty) {
  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(sandbox.home()));
  store->CustID = "123456";
  fake.agent.set_settings(store);
  std::vector<int64_t> sleeps;
  fake.agent.set_sleep_function([&](int64_t ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 5) fake.agent.set_running(false);
  });
  testing::CapturedLog log;
  fake.agent.set_running(true);
  fake.agent.run_sessions(nullptr);
  // Customer number 123456: base 10 gives 6 s, base 30 gives 20 s, base 60 gives 41 s.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{6000, 20000, 20000, 41000, 41000}));
  EXPECT_TRUE(log.contains("Cannot connect: No server URL"));
}

}  // namespace
}  // namespace qrl
