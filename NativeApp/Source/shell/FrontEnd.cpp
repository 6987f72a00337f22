#include "shell/FrontEnd.h"

#include "platform/DynamicLibrary.h"
#include "print_helper/PrintHelperBackend.h"
#include "printing/TestLabel.h"
#include "product/PlatformInfo.h"
#include "shell/AgentControl.h"
#include "shell/HeadlessFrontEnd.h"
#include "shell/InstanceLock.h"
#include "shell/desktop/DesktopModule.h"
#include "signin/WebEventListener.h"

#include <Poco/File.h>
#include <Poco/String.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace qrl::shell {
namespace {

const char* const k_usage =
    "Usage: quorlin-connect [--headless] [--transfer-auth URL]\n"
    "       quorlin-connect --sign-out | --quit | --status\n"
    "       quorlin-connect --version | --help\n"
    "       quorlin-connect --print-test-label PRINTER [PAPER]\n"
    "\n"
    "  --headless            sign in on the terminal (also without a display)\n"
    "  --transfer-auth URL   sign in with the transfer authenticator carried by URL\n"
    "                        (- reads the URL from standard input)\n"
    "  --sign-out            go offline and forget the stored session (the running\n"
    "                        agent's, when one runs), then exit\n"
    "  --quit                end the running agent, then exit\n"
    "  --status              print the running agent's session, printers, scale and\n"
    "                        last print, then exit\n"
    "  --version             print the version and exit\n"
    "  --help                print this text and exit\n"
    "  --print-test-label PRINTER [PAPER]\n"
    "                        print the test label (rulers, frames at the paper's and\n"
    "                        the printable area's edges) on PRINTER, on PAPER or the\n"
    "                        printer's default paper, say how it went and exit\n";

// How long a request to the running agent may take: a sign-out waits for
// the session to end and tells the service, each within the HTTP time-out.
constexpr int k_control_timeout_seconds = 90;

// The exit status of --print-test-label when no label was printed.
constexpr int k_test_label_not_printed = 1;

struct command_line {
  bool headless = false;
  bool version = false;
  bool help = false;
  bool quit = false;
  bool status = false;
  HeadlessOptions options;
  std::string error;
};

// The URL of "--transfer-auth -": one line of standard input, read byte by
// byte so that what follows (the credentials of a refused sign-in) stays for
// the terminal.
std::string read_transfer_url() {
  if (isatty(STDIN_FILENO)) std::cerr << "Transfer URL: " << std::flush;
  std::string line;
  char c;
  while (true) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return Poco::trim(line);
}

// The URL carries an authenticator that signs in: taken from the argument,
// which is then blanked, so that /proc/<pid>/cmdline no longer shows it.
std::string take_transfer_url(char* argument) {
  if (std::strcmp(argument, "-") == 0) return read_transfer_url();
  std::string url = argument;
  std::memset(argument, 0, url.size());
  return url;
}

command_line parse(int argc, char** argv) {
  command_line line;
  for (int i = 1; i < argc && line.error.empty(); ++i) {
    const std::string word = argv[i];
    if (word == "--headless") {
      line.headless = true;
    } else if (word == "--version") {
      line.version = true;
    } else if (word == "--help") {
      line.help = true;
    } else if (word == "--sign-out") {
      line.options.sign_out = true;
    } else if (word == "--quit") {
      line.quit = true;
    } else if (word == "--status") {
      line.status = true;
    } else if (word == "--transfer-auth" && i + 1 < argc) {
      line.options.transfer_url = take_transfer_url(argv[++i]);
    } else if (word.rfind("--transfer-auth=", 0) == 0) {
      line.options.transfer_url = take_transfer_url(argv[i] + std::strlen("--transfer-auth="));
    } else {
      line.error =
          word == "--transfer-auth" ? "--transfer-auth needs a URL" : "unknown argument " + word;
    }
  }
  const int requests = int(line.options.sign_out) + int(line.quit) + int(line.status) +
                       int(!line.options.transfer_url.empty());
  if (line.error.empty() && requests > 1)
    line.error = "--sign-out, --quit, --status and --transfer-auth exclude each other";
  if (line.error.empty() && !line.options.transfer_url.empty() &&
      navigation_policy(line.options.transfer_url, navigation_source::handed_over, {}).action !=
          navigation_action::transfer_sign_in)
    line.error = "--transfer-auth: the URL carries no transfer authenticator with an sso parameter";
  return line;
}

// --print-test-label PRINTER [PAPER]: needs no session, so it also runs
// beside a running agent (with a printing helper of its own).
int print_test_label_command(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "quorlin-connect: --print-test-label needs a printer and, after it, "
                 "optionally a paper\n\n"
              << k_usage;
    return exit_usage;
  }
  const TestLabelResult result =
      print_test_label(print_helper::make_print_backend(), argv[2], argc == 4 ? argv[3] : "");
  (result.ok ? std::cout : std::cerr) << test_label_summary(result) << std::endl;
  return result.ok ? exit_ok : k_test_label_not_printed;
}

bool display_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Runs the desktop front end from its module; false when it cannot run
// (the module missing, no display to open), status its exit status.
bool run_desktop(const char* program_path, const HeadlessOptions& options, int& status) {
  // Kept loaded until the process ends: its windows start GTK, which
  // cannot be unloaded.
  static platform::DynamicLibrary* module = new platform::DynamicLibrary;
  const std::string path = desktop::application_file(desktop::module_file);
  // The desktop front end is a package of its own: without it the agent is
  // whole, only headless.
  if (!Poco::File(path).exists()) {
    std::cerr << "The desktop package (quorlin-connect-desktop) is not installed, so there is no "
                 "tray icon or sign-in window: the agent runs on this terminal. Install that "
                 "package for them, or start the agent with --headless to run without this note."
              << std::endl;
    return false;
  }
  auto entry =
      module->load(path)
          ? reinterpret_cast<desktop::module_entry_t>(module->symbol(desktop::module_entry))
          : nullptr;
  if (!entry) {
    std::cerr << "The desktop front end cannot be loaded (" << module->error()
              << "); the terminal is used instead." << std::endl;
    return false;
  }
  status = entry(program_path, options.transfer_url.c_str());
  if (status != desktop::status_no_display) return true;
  std::cerr << "The display cannot be opened; the terminal is used instead." << std::endl;
  return false;
}

// The process id the running agent wrote into its lock file.
std::string read_lock_owner() {
  std::ifstream file(brand_folder() + lock_file_name);
  std::string pid;
  std::getline(file, pid);
  return pid.empty() ? "<its process id>" : pid;
}

// --sign-out, --quit and --status: the running agent of this user carries
// them out when there is one (its lock is held); without one, --sign-out
// signs out here (nullopt: the caller goes on) and the others say so.
std::optional<int> ask_running_agent(const command_line& line) {
  set_brand(brand_from_environment());
  const control_request request = line.status ? control_request::status
                                  : line.quit ? control_request::quit
                                              : control_request::sign_out;
  {
    InstanceLock lock(brand_folder() + lock_file_name);
    if (!lock.held_elsewhere()) {
      if (request == control_request::sign_out) return std::nullopt;
      std::cout << "Quorlin Connect is not running." << std::endl;
      return request == control_request::status ? exit_not_signed_in : exit_ok;
    }
  }
  std::string problem;
  const std::optional<std::string> answer = shell::ask_running_agent(
      brand_folder() + control_socket_name, request, k_control_timeout_seconds, problem);
  if (!answer) {
    std::cerr << "Quorlin Connect is running but did not answer (" << problem
              << "). Try again in a moment; if it keeps happening, end it with Exit in its "
                 "menu, or with: kill "
              << read_lock_owner() << std::endl;
    return exit_already_running;
  }
  std::cout << *answer << std::flush;
  if (request != control_request::quit) return exit_ok;
  // Said once it has ended: its lock is free again.
  for (int i = 0; i < k_control_timeout_seconds * 10; ++i) {
    if (!InstanceLock(brand_folder() + lock_file_name).held_elsewhere()) {
      std::cout << "Quorlin Connect has ended." << std::endl;
      return exit_ok;
    }
    usleep(100000);
  }
  std::cerr << "Quorlin Connect has not ended yet." << std::endl;
  return exit_already_running;
}

}  // namespace

bool only_prints(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--transfer-auth") ++i;  // its URL is no option
    if (word == "--version" || word == "--help") return true;
  }
  return false;
}

int run_front_end(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--print-test-label") == 0)
    return print_test_label_command(argc, argv);
  const command_line line = parse(argc, argv);
  if (!line.error.empty()) {
    std::cerr << "quorlin-connect: " << line.error << "\n\n" << k_usage;
    return exit_usage;
  }
  if (line.help) {
    std::cout << k_usage;
    return exit_ok;
  }
  if (line.version) {
    std::cout << "Quorlin Connect " << application_version() << "\n";
    return exit_ok;
  }
  if (line.options.sign_out || line.quit || line.status)
    if (const std::optional<int> status = ask_running_agent(line)) return *status;
  // The desktop front end (tray icon and sign-in window) takes over when a
  // display is there (DISPLAY or WAYLAND_DISPLAY) and --headless was not
  // given; --sign-out is a terminal's job either way.
  int status = exit_ok;
  if (!line.headless && !line.options.sign_out && display_present() &&
      run_desktop(argv[0], line.options, status))
    return status;
  return run_headless(argv[0], line.options);
}

}  // namespace qrl::shell
