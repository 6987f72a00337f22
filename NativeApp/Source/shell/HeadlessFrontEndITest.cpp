// The headless agent as a user drives it: the built bin/quorlin-connect,
// started with the sandbox's home folder and a configuration (SSO.json in
// the brand folder) pointing at kova-sim, fed on standard input, ended with
// signals.

#include "AgentProcess.h"
#include "KovaSim.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "base/Encoding.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qrl {
namespace {

using testing::KovaSim;
using Agent = testing::AgentProcess;

// The agent on a pseudo-terminal, as a person at a terminal runs it.
class TerminalAgent {
 public:
  // forkpty gives the child a new pseudo-terminal as its controlling terminal and standard
  // streams, and gives the parent the master side in _master. When forkpty fails, _pid stays
  // negative and the destructor neither signals nor waits.
  TerminalAgent() {
    _pid = forkpty(&_master, nullptr, nullptr, nullptr);
    if (_pid == 0) {
      const std::string program = testing::tools_dir() + "/quorlin-connect";
      // The agent gets no arguments other than its own path, so it starts as a person at a
      // terminal would start it and asks its questions interactively.
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the atexit handlers and the buffered streams
      // that the child inherited from the test process, so nothing in them is flushed or run a
      // second time.
      _exit(127);
    }
  }
  // A test that stops early still kills and reaps the child. end() sets _pid to -1, so an agent it
  // has already reaped is not signalled again.
  ~TerminalAgent() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
    if (_master >= 0) close(_master);
  }

  // The bytes go through the terminal's line discipline as if they were typed, so a "\n" ends a
  // line that the agent reads. The (void)! discards write's result without an unused-result
  // warning.
  void type(const std::string& text) { (void)!::write(_master, text.data(), text.size()); }
  // Reads the terminal until text has appeared since the last call.
  bool wait_for(const std::string& text) {
    // read blocks with no timeout. A result of zero or less means the terminal is closed or the
    // read failed, and the method then returns false.
    while (_seen.find(text) == std::string::npos) {
      char buffer[1024];
      const ssize_t count = read(_master, buffer, sizeof buffer);
      if (count <= 0) return false;
      _seen.append(buffer, static_cast<size_t>(count));
    }
    // Everything up to and including the first match moves from _seen to _shown, and text after it
    // stays in _seen for the next call. Example: with _seen "User name: ab" and text "User name:
    // ", _shown gains "User name: " and _seen keeps "ab".
    _shown += _seen.substr(0, _seen.find(text) + text.size());
    _seen.erase(0, _seen.find(text) + text.size());
    return true;
  }
  // Sends the signal, then reaps the child. The result is the exit status, or -1 when the child
  // did not exit normally, such as when a signal it does not handle killed it.
  int end(int signal_number) {
    ::kill(_pid, signal_number);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Everything the terminal showed up to the last text waited for.
  const std::string& shown() const { return _shown; }

 private:
  // The master side of the pseudo-terminal. Writing to it is typing, and reading from it is what
  // the terminal displays.
  int _master = -1;
  pid_t _pid = -1;
  // Text read but not yet matched by wait_for.
  std::string _seen;
  std::string _shown;
};

// Compares whole lines only, so a line that merely contains wanted does not count.
bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines)
    if (line == wanted) return true;
  return false;
}

// Each test gets its own KovaSim with certificates in the sandbox, and an SSO.json that points the
// agent at it. The configured opener is a script that records its arguments, so a test can see
// which pages the agent asked a browser to open.
class HeadlessFrontEndITest : public testing::SandboxTest {
 protected:
  HeadlessFrontEndITest() : sim(sandbox.path("certs")) {
    // printf '%s\n' "$@" appends each argument on a line of its own, so one opened URL adds one
    // line to opened.txt.
    testing::write_file(opener(), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + opened_file() + "\n");
    Poco::File(opener()).setExecutable(true);
    Poco::JSON::Object::Ptr configuration = testing::sim_configuration(sim);
    Poco::JSON::Object::Ptr shell = new Poco::JSON::Object;
    shell->set("open_url_command", opener());
    configuration->set("shell", shell);
    testing::write_sso_file(brand_folder(), configuration);
  }

  std::string brand_folder() const { return sandbox.home() + "/.local/share/Quorlin"; }
  std::string opener() const { return sandbox.path("open-url.sh"); }
  std::string opened_file() const { return sandbox.path("opened.txt"); }
  // The settings that the agent stored in the brand folder, as read after it has run.
  Poco::AutoPtr<KOVAV3Data> stored() const { return testing::read_settings(brand_folder()); }
  // Signs in as demo after one refused attempt; the agent keeps running.
  void sign_in_demo(Agent& agent) {
    // Standard input is not a terminal here, so the agent reads a user name and a password as
    // consecutive lines. The first pair is refused and the second is accepted.
    agent.write("demo\nwrong\ndemo\ndemo-password\n");
    ASSERT_TRUE(agent.wait_for_line("Signed in as demo."));
  }

  KovaSim sim;
};

TEST_F(HeadlessFrontEndITest, RefusedThenAcceptedThenEndedBySignalKeepingTheTokens) {
  const int signals[] = {SIGTERM, SIGINT};
  for (int number : signals) {
    SCOPED_TRACE(number);
    // Emptying the stored settings makes each round start without tokens. Otherwise the second
    // round would reconnect and never read the lines written to it.
    testing::write_file(brand_folder() + "/KOVAInfoV3.dat", "");
    // Removing the record lets the check at 170 see only this round's openings.
    if (Poco::File(opened_file()).exists()) Poco::File(opened_file()).remove();
    Agent agent({});
    sign_in_demo(agent);
    agent.signal(number);
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_NE(agent.errors().find("The password you entered is invalid."), std::string::npos)
        << agent.errors();
    // Exactly one page is opened, after the accepted sign-in. The refused attempt opens nothing.
    EXPECT_EQ(testing::read_lines(opened_file()), std::vector<std::string>{sim.url("webpostage")});
    EXPECT_NE(stored()->SessionID, "");
    EXPECT_NE(stored()->ConversationToken, "");
    EXPECT_EQ(stored()->UserName, "demo");
  }
}

TEST_F(HeadlessFrontEndITest, OpenersThatFailOrKeepRunning) {
  const std::string pid_file = sandbox.path("opener.pid");
  const std::string lingering = sandbox.path("lingering.sh");
  // exec keeps the shell's process id, so the id in pid_file is that of the sleep that keeps
  // running.
  testing::write_file(lingering,
                      "#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 600 >/dev/null 2>&1\n");
  Poco::File(lingering).setExecutable(true);
  const std::string failing = sandbox.path("failing.sh");
  testing::write_file(failing, "#!/bin/sh\nexit 3\n");
  Poco::File(failing).setExecutable(true);
  const struct {
    std::string command;
    bool fails;
  } cases[] = {{sandbox.path("no-such-opener"), true}, {failing, true}, {lingering, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Poco::JSON::Object::Ptr configuration = testing::sim_configuration(sim);
    Poco::JSON::Object::Ptr shell = new Poco::JSON::Object;
    shell->set("open_url_command", c.command);
    configuration->set("shell", shell);
    testing::write_sso_file(brand_folder(), configuration);
    testing::write_file(brand_folder() + "/KOVAInfoV3.dat", "");
    Agent agent({});
    agent.write("demo\ndemo-password\n");
    ASSERT_TRUE(agent.wait_for_line("Signed in as demo."));
    if (!c.fails) {
      // A browser the opener runs itself neither holds the agent nor ends
      // with it: it has a session of its own.
      for (int i = 0; i < 100 && !Poco::File(pid_file).exists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const pid_t opener_pid = std::stoi(testing::read_file(pid_file));
      // A process whose session id equals its process id leads a session of its own.
      EXPECT_EQ(getsid(opener_pid), opener_pid);
      agent.signal(SIGINT);
      EXPECT_EQ(agent.wait(), 0);
      // Signal 0 only tests whether the process exists. The SIGKILL after it cleans up the sleep.
      EXPECT_EQ(::kill(opener_pid, 0), 0) << "the opener still runs";
      ::kill(opener_pid, SIGKILL);
      continue;
    }
    // A failed opener does not end the agent: it still ends with 0. It prints the page's URL so
    // that it can be opened by hand.
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_NE(agent.errors().find("The browser could not be opened; the page is " +
                                  sim.url("webpostage")),
              std::string::npos)
        << agent.errors();
  }
}

TEST_F(HeadlessFrontEndITest, WindowsLineEndsAndALastLineWithoutLineEnd) {
  Agent agent({});
  // Terminal::take_line strips the "\r" before the "\n". Once input has ended, it returns the
  // unterminated "demo-password" as a last line.
  agent.write("demo\r\ndemo-password");
  agent.close_input();
  EXPECT_TRUE(agent.wait_for_line("Signed in as demo."));
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(), 0);
}

TEST_F(HeadlessFrontEndITest, NextStartReconnectsAndSignOutForgets) {
  {
    Agent agent({});
    sign_in_demo(agent);
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait(), 0);
  }
  // Read before signing out, because signing out empties SessionID and the offline path checked at
  // 259 is built from it.
  const std::string device = stored()->SessionID;
  // Only requests the simulator records after this sequence number are counted below.
  const long long since = sim.last_seq();
  {
    Agent agent({"--headless"});  // no question is asked
    EXPECT_TRUE(agent.wait_for_line("Signed in as demo."));
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0);
  }
  // Exactly one authorize request, made with the stored tokens and accepted.
  KovaSim::Array records = sim.requests("authorize", since);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_mode"), "stored_tokens");
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_outcome"), "accepted");

  {
    // --sign-out runs once and exits without waiting for input or a signal.
    Agent agent({"--sign-out"});
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_TRUE(has_line(agent.output(), "Signed out."));
  }
  KovaSim::Array offline = sim.requests("go_offline", since);
  ASSERT_EQ(offline->size(), 1u);
  EXPECT_EQ(offline->getObject(0)->getValue<std::string>("path"), "/api/device/offline/" + device);
  EXPECT_EQ(offline->getObject(0)->getValue<int>("status"), 204);
  EXPECT_EQ(stored()->SessionID, "");
  EXPECT_EQ(stored()->ConversationToken, "");
  EXPECT_EQ(stored()->UserName, "");

  Agent after({});
  EXPECT_EQ(after.wait(), 1) << "no stored session, no input";
}

// A user service started while the service is down: with its input closed
// it neither asks for a password nor ends; it says once that it waits, and
// signs in when the service answers.
TEST_F(HeadlessFrontEndITest, StoredSignInWaitsForTheServiceWithInputClosed) {
  {
    Agent agent({});
    sign_in_demo(agent);
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait(), 0);
  }
  // The authorize endpoint answers 503 as configured here. The stored sign-in must outlive these
  // answers rather than be treated as refused.
  sim.set_response("authorize", 503, "down for maintenance", "text/plain", 2);
  Agent agent({"--headless"});
  // Input is closed before the agent signs in. With stored tokens it must not read input, so the
  // end of input must not end it (checked at 289).
  agent.close_input();
  EXPECT_TRUE(agent.wait_for_line("Signed in as demo."));
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(), 0);
  const std::string waiting = "The service cannot be reached; the stored sign-in is kept";
  const size_t first = agent.errors().find(waiting);
  EXPECT_NE(first, std::string::npos) << agent.errors();
  // Searching again from just after the first match finds nothing, so the waiting note appears
  // exactly once however many attempts fail.
  EXPECT_EQ(agent.errors().find(waiting, first + 1), std::string::npos) << agent.errors();
  EXPECT_EQ(agent.errors().find("Standard input has ended"), std::string::npos);
  EXPECT_EQ(stored()->UserName, "demo");
}

// argv[0] is the starter's choice: an agent started under the name of
// another folder still takes its configuration from its own folder (the
// other folder's would not even load).
TEST_F(HeadlessFrontEndITest, TheApplicationFolderIsTheRunningFilesNotArgvZeros) {
  const std::string elsewhere = sandbox.path("elsewhere");
  Poco::File(elsewhere + "/bin").createDirectories();
  Poco::File(elsewhere + "/Resources").createDirectories();
  // An unparsable configuration in the folder that argv[0] names. An agent that took its folder
  // from argv[0] would fail to load it.
  testing::write_file(elsewhere + "/Resources/NativeApp.json", "not a configuration");
  Poco::Pipe out_pipe;
  Poco::Pipe error_pipe;
  // bash's exec -a runs $1, the real binary, with $0, the path in the other folder, as its
  // argv[0].
  Poco::ProcessHandle process = Poco::Process::launch(
      "/bin/bash",
      {"-c", "exec -a \"$0\" \"$1\" --sign-out", elsewhere + "/bin/quorlin-connect",
       testing::tools_dir() + "/quorlin-connect"},
      nullptr, &out_pipe, &error_pipe);
  Poco::PipeInputStream out(out_pipe);
  Poco::PipeInputStream errors(error_pipe);
  std::string output((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  std::string error_text((std::istreambuf_iterator<char>(errors)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(process.wait(), 0) << error_text;
  EXPECT_EQ(output, "Signed out.\n");
}

// The headless package without the desktop one, on a desktop: a copy of the
// application folder whose lib/ is missing (or holds no loadable module),
// started with a display. It signs in on the terminal, and says why once.
// The same with the desktop's modules when the display named does not
// answer (an ssh login with a stale DISPLAY).
TEST_F(HeadlessFrontEndITest, WithADisplayButNoDesktopModuleTheTerminalIsUsed) {
  const std::string not_installed =
      "The desktop package (quorlin-connect-desktop) is not installed";
  const std::string not_loaded = "The desktop front end cannot be loaded (";
  const std::string no_display = "The display cannot be opened; the terminal is used instead.";
  const struct {
    const char* name;
    // The text of lib/quorlin-connect-desktop.so, nullptr: none, "": the
    // built modules.
    const char* module;
    std::vector<std::string> arguments;
    std::string note;  // what standard error says once, empty: neither note
  } cases[] = {
      {"no-module", nullptr, {}, not_installed},
      {"broken-module", "not a library", {}, not_loaded},
      {"display-gone", "", {}, no_display},
      {"headless", nullptr, {"--headless"}, ""},
  };
  // The parent folder's string ends with a separator, which the concatenations with "Resources"
  // and "lib" rely on.
  const std::string built = Poco::Path(testing::tools_dir()).parent().toString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = sandbox.path(c.name);
    Poco::File(root + "/bin").createDirectories();
    // With its programs in root/bin, the copy's application folder is root.
    for (const char* program : {"quorlin-connect", "quorlin-connect-print"})
      Poco::File(testing::tools_dir() + "/" + program).copyTo(root + "/bin");
    Poco::File(built + "Resources").copyTo(root + "/Resources");
    // An empty module string means the real built lib folder. Any other string becomes the text of
    // a file that is not a loadable library. nullptr leaves lib out.
    if (c.module != nullptr && *c.module == '\0') {
      Poco::File(built + "lib").copyTo(root + "/lib");
    } else if (c.module != nullptr) {
      Poco::File(root + "/lib").createDirectories();
      testing::write_file(root + "/lib/quorlin-connect-desktop.so", c.module);
    }
    testing::write_file(brand_folder() + "/KOVAInfoV3.dat", "");
    Poco::Pipe in_pipe, out_pipe, error_pipe;
    // A display that is never opened: no server answers there.
    Poco::ProcessHandle process =
        Poco::Process::launch(root + "/bin/quorlin-connect", c.arguments, root, &in_pipe, &out_pipe,
                              &error_pipe, {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", ""}});
    Poco::PipeOutputStream in(in_pipe);
    Poco::PipeInputStream out(out_pipe);
    in << "demo\ndemo-password\n" << std::flush;
    std::string line;
    bool signed_in = false;
    while (!signed_in && std::getline(out, line)) signed_in = line == "Signed in as demo.";
    EXPECT_TRUE(signed_in);
    // The agent is asked to end by signal and must exit with 0, as quitting does.
    Poco::Process::requestTermination(process.id());
    EXPECT_EQ(process.wait(), 0);
    // Standard error is read only after the process has ended, so all of it is there.
    Poco::PipeInputStream errors(error_pipe);
    const std::string error_text((std::istreambuf_iterator<char>(errors)),
                                 std::istreambuf_iterator<char>());
    // A note that is not the case's own must be absent. The case's note must appear exactly once.
    // In the --headless case no note may appear.
    for (const std::string& note : {not_installed, not_loaded, no_display}) {
      const size_t first = error_text.find(note);
      if (note != c.note) {
        EXPECT_EQ(first, std::string::npos) << error_text;
        continue;
      }
      ASSERT_NE(first, std::string::npos) << error_text;
      EXPECT_EQ(error_text.find(note, first + 1), std::string::npos) << error_text;
    }
  }
}

TEST_F(HeadlessFrontEndITest, EndOfInputBeforeASignInEndsWithStatusOne) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"demo\nwrong\n", "The password you entered is invalid."},
      {"nobody\nx\n", "The username you entered is invalid."},
      {"demo\n   \n", "The username or password you entered is invalid."},
      {"demo\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Taken before starting, so the count at 407 covers only this agent's requests.
    const long long since = sim.last_seq();
    Agent agent({});
    agent.write(c.input);
    EXPECT_EQ(agent.wait(), 1);
    if (c.message != nullptr) {
      EXPECT_NE(agent.errors().find(c.message), std::string::npos) << agent.errors();
    }
    EXPECT_NE(agent.errors().find("Standard input has ended: not signed in."), std::string::npos);
    EXPECT_FALSE(has_line(agent.output(), "Signed in as demo."));
    if (c.message == nullptr) {
      // Without a full user name and password pair, the service is never asked.
      EXPECT_EQ(sim.requests("authorize", since)->size(), 0u);
    }
  }
}

TEST_F(HeadlessFrontEndITest, BannerWithoutATerminalCountsAsRefused) {
  // The service's text reaches the terminal without its escape sequences
  // (here: clear the screen, ring the bell).
  Poco::JSON::Parser parser;
  sim.add_account(parser
                      .parse(R"({"user":"banner","password":"p","security_policy_id":2,)"
                             R"("banner_text":"Rules\u001b[2J\u0007"})")
                      .extract<Poco::JSON::Object::Ptr>());
  Agent agent({});
  agent.write("banner\np\n");
  EXPECT_EQ(agent.wait(), 1);
  // The ESC and BEL characters are removed, while the printable rest of the sequence stays.
  EXPECT_TRUE(has_line(agent.output(), "Rules[2J"));
  for (const std::string& line : agent.output())
    EXPECT_EQ(line.find_first_of("\x1b\x07"), std::string::npos) << line;
  EXPECT_NE(agent.errors().find("The terms count as refused: standard input is not a terminal."),
            std::string::npos)
      << agent.errors();
  // Refused terms leave no session stored.
  EXPECT_EQ(stored()->SessionID, "");
}

TEST_F(HeadlessFrontEndITest, OnATerminalThePasswordIsHiddenAndTheBannerNeedsY) {
  Poco::JSON::Parser parser;
  sim.add_account(parser
                      .parse(R"({"user":"banner","password":"hidden-word","security_policy_id":2,)"
                             R"("banner_text":"Rules\r\nline two"})")
                      .extract<Poco::JSON::Object::Ptr>());
  // On the pseudo-terminal, standard input is a terminal, so the password is read with echo off
  // and the terms ask for an answer.
  TerminalAgent agent;
  // Only "Y" accepts. After "n" and "yes please" the sign-in starts again from the user name
  // prompt, which the next round waits for.
  const char* const answers[] = {"n", "yes please", "Y"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(agent.wait_for("User name: "));
    agent.type("banner\n");
    ASSERT_TRUE(agent.wait_for("Password: "));
    agent.type("hidden-word\n");
    ASSERT_TRUE(agent.wait_for("Rules\r\nline two"));
    ASSERT_TRUE(agent.wait_for("Type y to accept: "));
    agent.type(std::string(answer) + "\n");
  }
  ASSERT_TRUE(agent.wait_for("Signed in as banner."));
  // The password never appeared on the terminal, because echo was off while it was typed.
  EXPECT_EQ(agent.shown().find("hidden-word"), std::string::npos) << agent.shown();
  EXPECT_NE(agent.shown().find("Please review and accept the terms under which you are authorized "
                               "to access this account:"),
            std::string::npos);
  // SIGINT ends the agent with status 0 and keeps the new sign-in.
  EXPECT_EQ(agent.end(SIGINT), 0);
  EXPECT_EQ(stored()->UserName, "banner");
}

TEST_F(HeadlessFrontEndITest, SecondInstanceIsRefused) {
  Agent first({});
  sign_in_demo(first);
  Agent second({});
  // The second agent gives up at once with status 3, while the first still holds the lock.
  EXPECT_EQ(second.wait(), 3);
  EXPECT_NE(second.errors().find("Quorlin Connect is already running for this user."),
            std::string::npos)
      << second.errors();
  const std::string lock_file = brand_folder() + "/quorlin-connect.lock";
  // InstanceLock writes its process id and a line end after taking the lock.
  EXPECT_EQ(testing::read_file(lock_file), std::to_string(first.pid()) + "\n");
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  // InstanceLock's destructor empties the file but does not remove it.
  EXPECT_TRUE(Poco::File(lock_file).exists());
  EXPECT_EQ(testing::read_file(lock_file), "") << "no process id once the agent has ended";
}

// The authenticator signs in: it must not stay readable in
// /proc/<pid>/cmdline while the agent runs, nor be needed there at all.
TEST_F(HeadlessFrontEndITest, TransferAuthenticatorOfAUrl) {
  const std::string url = "https://web.example/connect?transferauthenticator=demo%2Dtransfer&sso=1";
  // The same URL given as a separate argument, after "=", or as "-", which makes the agent read it
  // from standard input.
  const std::vector<std::string> forms[] = {
      {"--transfer-auth", url}, {"--transfer-auth=" + url}, {"--transfer-auth", "-"}};
  for (const auto& arguments : forms) {
    SCOPED_TRACE(arguments.back());
    testing::write_file(brand_folder() + "/KOVAInfoV3.dat", "");
    const long long since = sim.last_seq();
    Agent agent(arguments);
    if (arguments.back() == "-") agent.write(url + "\n");
    EXPECT_TRUE(agent.wait_for_line("Signed in."));
    const std::string command_line =
        testing::read_file("/proc/" + std::to_string(agent.pid()) + "/cmdline");
    EXPECT_NE(command_line.find("--transfer-auth"), std::string::npos);
    // /proc/<pid>/cmdline shows the process's argument area. For the first two forms the URL was
    // in it at start, so the authenticator must be gone from it by the time the agent has signed
    // in.
    EXPECT_EQ(command_line.find("demo%2Dtransfer"), std::string::npos) << command_line;
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(), 0);
    // The authorize request recorded after since must have used the transfer token and been
    // accepted.
    KovaSim::Object request = sim.wait_for_request("authorize", 10, since);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getValue<std::string>("auth_mode"), "transfer_token");
    EXPECT_EQ(request->getValue<std::string>("auth_outcome"), "accepted");
    EXPECT_NE(stored()->SessionID, "");
  }
}

// The sign-in happens before the first session: its exchange with the
// service is in the log file, not on standard error. The file and its folder
// are the user's alone, and the session id of the frames is masked.
TEST_F(HeadlessFrontEndITest, SignInIsLoggedToAPrivateFileWithTheSessionIdMasked) {
  Poco::JSON::Object::Ptr configuration = testing::sim_configuration(sim);
  Poco::JSON::Parser parser;
  configuration->set("logging", parser
                                    .parse(R"({"level": "information", "log_json": true,)"
                                           R"( "log_http_transactions": true})")
                                    .extract<Poco::JSON::Object::Ptr>());
  testing::write_sso_file(brand_folder(), configuration);
  const std::string folder = sandbox.home() + "/.local/state/Quorlin";
  Poco::File(folder).createDirectories();
  // The folder exists beforehand with mode 0755, so the check at 538 shows the agent narrows an
  // existing folder to 0700 and does not only create it that way.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  {
    Agent agent({});
    sign_in_demo(agent);
    // A SecurityAsset frame reaching the simulator means session frames were sent and logged
    // before the agent ends.
    ASSERT_TRUE(sim.wait_for_frame("SecurityAsset"));
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_EQ(agent.errors().find("TRANSACTION"), std::string::npos) << agent.errors();
  }
  std::vector<std::string> logs;
  // Exactly one log file is expected in the folder.
  for (Poco::DirectoryIterator it(folder), end; it != end; ++it) logs.push_back(it->path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = testing::read_file(logs[0]);
  EXPECT_NE(log.find("HTTPS TRANSACTION"), std::string::npos);
  EXPECT_NE(log.find(" " + Poco::URI(sim.url("authenticate_device")).getPath() + " HTTP/1.1"),
            std::string::npos)
      << log.substr(0, 2000);
  // The stored SessionID is decoded with base64_decode_word to the 36-character id that the frames
  // carry. The log must keep only its first four characters, followed by "***".
  const std::string session_id = base64_decode_word(stored()->SessionID);
  ASSERT_EQ(session_id.size(), 36u);
  EXPECT_EQ(log.find(session_id), std::string::npos);
  EXPECT_NE(log.find(session_id.substr(0, 4) + "***"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(logs[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HeadlessFrontEndITest, CommandLineErrorsAndInformation) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* text;  // on standard output (status 0) or error
  } cases[] = {
      {{"--bogus"}, 2, "unknown argument --bogus"},
      {{"--transfer-auth"}, 2, "--transfer-auth needs a URL"},
      {{"--transfer-auth", "https://web.example/?transferauthenticator=x"},
       2,
       "--transfer-auth: the URL carries no transfer authenticator with an sso parameter"},
      {{"--sign-out", "--transfer-auth=https://w/?transferauthenticator=x&sso=1"},
       2,
       "--sign-out, --quit, --status and --transfer-auth exclude each other"},
      {{"--quit", "--status"}, 2, "--sign-out, --quit, --status and --transfer-auth exclude"},
      {{"--help"}, 0, "--quit                end the running agent, then exit"},
      {{"--version"}, 0, "Quorlin Connect "},
  };
  // Printing the help or the version runs nothing: no breadcrumb file.
  const std::string breadcrumbs = sandbox.path("breadcrumb.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    if (Poco::File(breadcrumbs).exists()) Poco::File(breadcrumbs).remove();
    // Each case starts a fresh agent, after any breadcrumb file from the previous case has been
    // removed.
    Agent agent(c.arguments);
    EXPECT_EQ(agent.wait(), c.status);
    std::string output;
    for (const std::string& line : agent.output()) output += line + "\n";
    // A status of 0 means the text is looked for on standard output, joined back into lines.
    // Otherwise it is looked for on standard error.
    EXPECT_NE((c.status == 0 ? output : agent.errors()).find(c.text), std::string::npos);
    // Each usage error leaves a breadcrumb file, while --help and --version leave none.
    EXPECT_EQ(Poco::File(breadcrumbs).exists(), c.status != 0);
  }
  // None of the cases, errors or information alike, sent anything to the service.
  EXPECT_EQ(sim.requests()->size(), 0u);
}

}  // namespace
}  // namespace qrl
