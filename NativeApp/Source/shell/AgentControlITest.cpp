// The running agent's control socket: the channel alone (requests, a
// stranger's words, a socket left behind, a path too long), then the
// built headless agent told by --status, --sign-out and --quit of a second
// start, as a user types them.

#include "AgentProcess.h"
#include "KovaSim.h"
#include "PrivateCups.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "shell/AgentControl.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace qrl {
namespace {

using shell::ask_running_agent;
using shell::control_request;
using shell::ControlServer;
using Agent = testing::AgentProcess;

using AgentControlITest = testing::SandboxTest;

// Covers replacing a leftover file, the socket's 0600 mode, all three words answered in order, and
// the socket being gone once the server is destroyed.
TEST_F(AgentControlITest, EachRequestIsAnsweredAndTheSocketGoesWithTheServer) {
  const std::string path = sandbox.path("agent.socket");
  // Left by an agent that was killed: replaced.
  testing::write_file(path, "stale");
  std::vector<control_request> asked;
  {
    // The handler records each request so the order the server saw can be checked after the scope
    // ends.
    ControlServer server(path, [&](control_request request) {
      asked.push_back(request);
      return std::string(shell::control_word(request)) + " done\n";
    });
    ASSERT_TRUE(server.listening());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Confirms the umask used during bind: owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const struct {
      control_request request;
      const char* answer;
    } cases[] = {{control_request::status, "status done\n"},
                 {control_request::sign_out, "sign-out done\n"},
                 {control_request::quit, "quit done\n"}};
    for (const auto& row : cases) {
      std::string problem;
      const std::optional<std::string> answer = ask_running_agent(path, row.request, 5, problem);
      ASSERT_TRUE(answer) << problem;
      EXPECT_EQ(*answer, row.answer);
    }
  }
  // Checked after the server's scope has closed and joined its thread, so asked is no longer
  // written from another thread.
  EXPECT_EQ(asked, (std::vector<control_request>{control_request::status, control_request::sign_out,
                                                 control_request::quit}));
  EXPECT_FALSE(Poco::File(path).exists());
  std::string problem;
  // With the socket file removed, connect fails and problem must name the path.
  EXPECT_FALSE(ask_running_agent(path, control_request::status, 5, problem));
  EXPECT_NE(problem.find(path), std::string::npos) << problem;
}

// Each stranger line is sent raw and the write side shut. The server must close without an answer
// and without calling the handler, and must still serve a real request afterwards.
TEST_F(AgentControlITest, WordsThatAreNoRequestGetNoAnswerAndChangeNothing) {
  const std::string path = sandbox.path("agent.socket");
  std::atomic<int> handled{0};
  ControlServer server(path, [&](control_request) {
    ++handled;
    return std::string("answered\n");
  });
  ASSERT_TRUE(server.listening());
  for (const std::string& words : {std::string("hello\n"), std::string("status now\n"),
                                  std::string(200, 'x'), std::string("STATUS\n")}) {
    SCOPED_TRACE(words.substr(0, 20));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(fd, words.data(), words.size(), MSG_NOSIGNAL), ssize_t(words.size()));
    // Shutting the write side gives the server end of stream, so a line with no newline still
    // finishes its read.
    shutdown(fd, SHUT_WR);
    char buffer[64];
    // Closed without a word (reset, when words were left unread).
    EXPECT_LE(recv(fd, buffer, sizeof buffer, 0), 0);
    close(fd);
  }
  // handled is atomic because the handler runs on the server's thread.
  EXPECT_EQ(handled, 0);
  // And the server still answers its own.
  std::string problem;
  // value_or(problem) puts the failure reason into the assertion message when no answer came.
  EXPECT_EQ(ask_running_agent(path, control_request::status, 5, problem).value_or(problem),
            "answered\n");
}

TEST_F(AgentControlITest, APathTooLongForASocketIsSaidNotFatal) {
  // A 120-character name plus the sandbox folder overflows sun_path, so neither the server nor the
  // client opens a socket.
  const std::string path = sandbox.path(std::string(120, 'p') + ".socket");
  ControlServer server(path, [](control_request) { return std::string("x\n"); });
  EXPECT_FALSE(server.listening());
  std::string problem;
  EXPECT_FALSE(ask_running_agent(path, control_request::status, 1, problem));
  EXPECT_NE(problem.find("too long"), std::string::npos) << problem;
}

// Adds a default print queue and writes a sign-in file pointing at the simulator, both before any
// agent starts.
class HeadlessControlITest : public testing::SandboxTest {
 protected:
  HeadlessControlITest() : sim(sandbox.path("certs")) {
    // Also points the agents, which inherit this environment, at the cupsd.
    testing::PrivateCups& cups = testing::PrivateCups::instance();
    cups.add_queue("label", testing::test_data("qrl-label.ppd"), "Label Printer");
    cups.set_default("label");
    testing::write_sso_file(sandbox.home() + "/.local/share/Quorlin",
                            testing::sim_configuration(sim));
  }
  testing::KovaSim sim;
};

// Lines wanted in the output, in this order.
bool has_lines(const std::vector<std::string>& output, const std::vector<std::string>& wanted) {
  // Each search starts at the previous match, so wanted lines must appear in order, with other
  // lines allowed between them. A line wanted twice in a row can match the same output line.
  auto at = output.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, output.end(), line);
    if (at == output.end()) return false;
  }
  return true;
}

// The rows run in order against one agent, and each depends on the one before: a sign-out, a
// second sign-out with nothing left, a status, a quit, then a quit and a status with the agent
// gone.
TEST_F(HeadlessControlITest, ASecondStartAsksTheRunningHeadlessAgent) {
  Agent agent({"--headless"});
  agent.write("demo\ndemo-password\n");
  ASSERT_TRUE(agent.wait_for_line("Signed in as demo."));
  struct Case {
    const char* option;
    int status;
    std::vector<std::string> lines;
  };
  // When no agent runs, only --status exits with 1; --quit exits 0.
  const Case cases[] = {
      {"--status",
       0,
       {"Session: Signed in as demo", "Printers:", "  Label Printer (default): 4 x 6 Label",
        "Last print: none yet"}},
      {"--sign-out", 0, {"Signed out (demo)."}},
      {"--sign-out", 0, {"Not signed in: nothing to sign out."}},
      {"--status", 0, {"Session: Not signed in"}},
      {"--quit", 0, {"Quorlin Connect is quitting.", "Quorlin Connect has ended."}},
      {"--quit", 0, {"Quorlin Connect is not running."}},
      {"--status", 1, {"Quorlin Connect is not running."}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.option);
    Agent second({row.option});
    EXPECT_EQ(second.wait(), row.status) << second.errors();
    EXPECT_TRUE(has_lines(second.output(), row.lines))
        << ::testing::PrintToString(second.output()) << second.errors();
    // Only the sign-out that actually ended a session waits for the agent's log line and the
    // simulator's go_offline request.
    if (std::string(row.option) == "--sign-out" && row.lines[0] == "Signed out (demo).") {
      EXPECT_TRUE(agent.wait_for_line("Signed out on request."));
      EXPECT_TRUE(sim.wait_for_request("go_offline", 10));
    }
  }
  // The first agent, told to quit, must have exited with status 0.
  EXPECT_EQ(agent.wait(), 0) << agent.errors();
}

}  // namespace
}  // namespace qrl
