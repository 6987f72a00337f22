#pragma once

// The terminal front end: the same sign-in logic as the desktop, with the
// terminal in place of the login page and the alerts. With stored tokens it
// reconnects at once; otherwise it asks for the user name and the password
// (the first two lines of standard input when that is not a terminal) until
// a sign-in is accepted. SIGINT and SIGTERM end it the way quitting does:
// the application thread is stopped and waited for, the tokens stay.

#include <string>

namespace qrl::shell {

enum exit_status {
  exit_ok = 0,               // ended by SIGINT/SIGTERM, or signed out
  exit_not_signed_in = 1,    // standard input ended before a sign-in, or the agent cannot start
  exit_usage = 2,            // wrong command line
  exit_already_running = 3,  // another agent of this user holds the lock
};

struct HeadlessOptions {
  bool sign_out = false;     // go offline, forget the stored session, exit
  std::string transfer_url;  // sign in with the transfer authenticator of this URL
};

// The lock file in the brand folder.
constexpr const char* lock_file_name = "quorlin-connect.lock";

// Runs the agent until it is signed out, ends or cannot sign in; returns the
// exit status. program_path is the application's only argument.
int run_headless(const std::string& program_path, const HeadlessOptions& options);

}  // namespace qrl::shell
