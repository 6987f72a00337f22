// Helper programs start with nothing of the agent but standard input, output
// and error: no other descriptor, no blocked or ignored signal.

#include "platform/ChildProcess.h"

#include "TestEnvironment.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pthread.h>

namespace qrl {
namespace {

class ChildProcessLinuxTest : public testing::SandboxTest {};

TEST_F(ChildProcessLinuxTest, StartsWithoutInheritedDescriptorsOrBlockedOrIgnoredSignals) {
  // As a socket or log file opened without close-on-exec would be.
  const int leaked = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 40);
  ASSERT_GE(leaked, 40);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  // As the agent ignores SIGPIPE.
  struct sigaction ignore {
  }, old_pipe{}, old_usr2{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &old_usr2), 0);

  const std::string record = sandbox.path("child.txt");
  platform::child_program program;
  // exec: a redirection of a group would keep a copy of the old output. The
  // mask is read by the last program itself: the shell blocks signals for a
  // moment around each command it starts, so its own status can show them.
  program.argv = {"sh", "-c",
                  "exec > " + record +
                      "; ls /proc/$$/fd | tr '\\n' ' '; echo; ps -o sid= -p $$; "
                      "exec grep -E 'SigBlk|SigIgn' /proc/self/status"};
  std::string failure;
  const pid_t child = platform::start_child(program, failure);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);
  close(leaked);
  ASSERT_GT(child, 0) << failure;
  EXPECT_EQ(platform::wait_child(child), 0);

  const auto lines = testing::read_lines(record);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "0 1 2 ") << "only standard input, output and error";
  EXPECT_EQ(std::stoi(lines[1]), child) << "a session of its own";
  EXPECT_EQ(lines[2], "SigBlk:\t0000000000000000");
  // Signals 32 and 33 are the C library's own (thread cancellation, set*id),
  // which its posix_spawn leaves ignored until the child's libc takes them.
  ASSERT_EQ(lines[3].rfind("SigIgn:\t", 0), 0u) << lines[3];
  const unsigned long long libc_internal = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(std::stoull(lines[3].substr(8), nullptr, 16) & ~libc_internal, 0u) << lines[3];

  program.argv = {sandbox.path("no-such-program")};
  EXPECT_EQ(platform::start_child(program, failure), -1);
  EXPECT_FALSE(failure.empty());
}

}  // namespace
}  // namespace qrl
