// The headless front end's terminal on a pseudo-terminal of the test's own.

#include "shell/Terminal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

namespace qrl::shell {
namespace {

class TerminalITest : public ::testing::Test {
 protected:
  TerminalITest() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~TerminalITest() override {
    close(master);
    close(slave);
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size()));
  }

  int master = -1;
  int slave = -1;
  Wakeup wakeup;
};

// (The time limits only keep a lost line from hanging the test.)
TEST_F(TerminalITest, APasswordTypedAheadOfItsPromptIsKept) {
  Terminal terminal(slave, wakeup, [] { return false; });
  ASSERT_TRUE(terminal.is_terminal());
  type("jdoe\nsecret\n");
  std::string user, password;
  EXPECT_EQ(terminal.ask("User name: ", true, user, 5000), Terminal::answered);
  EXPECT_EQ(terminal.ask("Password: ", false, password, 5000), Terminal::answered);
  EXPECT_EQ(user, "jdoe");
  EXPECT_EQ(password, "secret");
  // Typed while no read was under way: still in the terminal's queue when
  // echo goes off for the question.
  type("second-secret\n");
  EXPECT_EQ(terminal.ask("Password: ", false, password, 5000), Terminal::answered);
  EXPECT_EQ(password, "second-secret");
}

TEST_F(TerminalITest, KeysPressedBeforeADiscardAnswerNothing) {
  Terminal terminal(slave, wakeup, [] { return false; });
  type("typed while signed in\n");
  std::string early;
  // Part of it may already have been read into the terminal's own buffer.
  ASSERT_EQ(terminal.ask("User name: ", true, early, 5000), Terminal::answered);
  type("more keys\n");
  pollfd arrived{slave, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 5000), 1);  // the line is in the terminal's queue
  terminal.discard_typed_ahead();
  type("jdoe\n");
  std::string user;
  EXPECT_EQ(terminal.ask("User name: ", true, user, 5000), Terminal::answered);
  EXPECT_EQ(user, "jdoe");
}

TEST_F(TerminalITest, EchoGoesOffAgainAfterAStopAndAContinue) {
  QuitSignals signals(wakeup);
  Terminal terminal(slave, wakeup, &QuitSignals::quit_requested);
  std::string password;
  auto answer = std::async(std::launch::async,
                           [&] { return terminal.ask("Password: ", false, password, 10000); });
  const auto echo_on = [this] {
    termios mode{};
    tcgetattr(slave, &mode);
    return (mode.c_lflag & ECHO) != 0;
  };
  for (int i = 0; i < 200 && echo_on(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(echo_on()) << "echo is off while the password is asked";
  // What the shell does around Ctrl+Z and fg.
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_lflag |= ECHO;
  tcsetattr(slave, TCSANOW, &mode);
  raise(SIGCONT);
  for (int i = 0; i < 200 && echo_on(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(echo_on());
  type("secret\n");
  EXPECT_EQ(answer.get(), Terminal::answered);
  EXPECT_EQ(password, "secret");
}

TEST_F(TerminalITest, AStopEndsAWaitingQuestion) {
  bool stop = false;
  Terminal terminal(slave, wakeup, [&] { return stop; });
  stop = true;
  wakeup.notify();
  std::string line;
  EXPECT_EQ(terminal.ask("User name: ", true, line), Terminal::stopped);
}

TEST_F(TerminalITest, AQuitIsSeenByEveryWaiterWhoeverTookTheSignalsByte) {
  QuitSignals signals(wakeup);
  raise(SIGTERM);
  ASSERT_TRUE(QuitSignals::quit_requested());
  wakeup.drain();  // one thread took the byte...
  pollfd entry{wakeup.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 5000), 1) << "...and the next waiter still wakes";
  Terminal terminal(slave, wakeup, &QuitSignals::quit_requested);
  std::string line;
  EXPECT_EQ(terminal.ask("User name: ", true, line, 5000), Terminal::stopped);
}

}  // namespace
}  // namespace qrl::shell
