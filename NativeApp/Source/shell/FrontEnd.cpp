#include "shell/FrontEnd.h"

#include "PlatformInfo.h"
#include "WebEventListener.h"
#include "shell/HeadlessFrontEnd.h"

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
      line.options.transfer_url = argv[++i];
    } else if (word.rfind("--transfer-auth=", 0) == 0) {
      line.options.transfer_url = word.substr(std::strlen("--transfer-auth="));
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
