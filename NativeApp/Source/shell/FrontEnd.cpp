#include "shell/FrontEnd.h"

#include "PlatformInfo.h"
#include "WebEventListener.h"
#include "shell/HeadlessFrontEnd.h"

#include <Poco/String.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace qrl::shell {
namespace {

const char* const k_usage =
    "Usage: quorlin-connect [--headless] [--transfer-auth URL | --sign-out]\n"
    "       quorlin-connect --version | --help\n"
    "\n"
    "  --headless            sign in on the terminal (also without a display)\n"
    "  --transfer-auth URL   sign in with the transfer authenticator carried by URL\n"
    "                        (- reads the URL from standard input)\n"
    "  --sign-out            go offline, forget the stored session and exit\n"
    "  --version             print the version and exit\n"
    "  --help                print this text and exit\n";

struct command_line {
  bool headless = false;
  bool version = false;
  bool help = false;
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
    } else if (word == "--transfer-auth" && i + 1 < argc) {
      line.options.transfer_url = take_transfer_url(argv[++i]);
    } else if (word.rfind("--transfer-auth=", 0) == 0) {
      line.options.transfer_url = take_transfer_url(argv[i] + std::strlen("--transfer-auth="));
    } else {
      line.error =
          word == "--transfer-auth" ? "--transfer-auth needs a URL" : "unknown argument " + word;
    }
  }
  if (line.error.empty() && line.options.sign_out && !line.options.transfer_url.empty())
    line.error = "--sign-out and --transfer-auth exclude each other";
  if (line.error.empty() && !line.options.transfer_url.empty() &&
      navigation_policy(line.options.transfer_url).action != navigation_action::transfer_sign_in)
    line.error = "--transfer-auth: the URL carries no transfer authenticator with an sso parameter";
  return line;
}

}  // namespace

int run_front_end(int argc, char** argv) {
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
  // The desktop front end (tray icon and sign-in window) takes over when it
  // is built, a display is there (DISPLAY or WAYLAND_DISPLAY) and --headless
  // was not given; none is built yet, so the terminal serves every start.
  return run_headless(argv[0], line.options);
}

}  // namespace qrl::shell
