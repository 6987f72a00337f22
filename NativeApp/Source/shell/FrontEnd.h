#pragma once

// The platform's application main: picks and runs a front end.

namespace qrl::shell {

int run_front_end(int argc, char** argv);
// True when the command line asks for the version or the help text, which
// run nothing worth a breadcrumb.
bool only_prints(int argc, char** argv);

}  // namespace qrl::shell
