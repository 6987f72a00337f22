#pragma once

// The platform's application main: picks and runs a front end.

namespace qrl::shell {

int run_front_end(int argc, char** argv);

}  // namespace qrl::shell
