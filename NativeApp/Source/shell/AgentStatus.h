#pragma once

// What the desktop's status window and `quorlin-connect --status` show of a
// running agent: the session and its account, the printers each with the
// paper a print that names none goes on, the scale's weight and the last
// print command's result. Both read the same functions, so they say the
// same.

#include "agent/Agent.h"
#include "signin/WebEventListener.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qrl::shell {

struct StatusPrinter {
  std::string name;
  std::string paper;  // the default paper's name; empty when it cannot be told
  bool is_default = false;
};

struct AgentStatus {
  sign_in_state state = sign_in_state::signed_out;
  std::string user;  // the account signed in (or waiting), when known
  std::vector<StatusPrinter> printers;
  std::string printers_problem;  // why there is no list, when there is none
  std::string scale_name;        // the open scale's; empty when none is open
  int32_t weight = -100;         // tenths of ounces; -100 before the first weight
  std::string last_print;        // "succeeded", "failed: ..."; empty before the first
  std::chrono::system_clock::time_point last_print_time;
};

// "Signed in as demo" ("Signed in" without a name), "Not signed in",
// "Waiting for the service…".
std::string state_text(sign_in_state state, const std::string& user);
// The stored sign-in's user name as it may be shown; any thread.
std::string stored_user_name(const Agent& agent);
// "12.5 oz (0 lb 12.5 oz)"; "no weight yet".
std::string weight_text(int32_t tenths_of_ounces);
// "succeeded at 2026-12-13 10:15:02" (local time); "none yet".
std::string print_result_text(const std::string& result,
                              std::chrono::system_clock::time_point time);

// The printing system's printers with their default papers, asked through a
// printing helper of its own (it takes a moment: never on a UI thread).
std::vector<StatusPrinter> list_printers(std::string& problem);
// Fills the scale and the last print from the agent's running parts; any
// thread.
void read_scale_and_print(const Agent& agent, AgentStatus& status);

// Prints the test label (printing/TestLabel.h) on printer (id or name) and
// paper (id or name; empty: the default) and says what was printed where,
// or why not. Blocks for as long as printing takes.
std::string print_test_label_line(const std::string& printer, const std::string& paper);

// The whole status as lines of text, for the terminal.
std::string status_text(const AgentStatus& status);

}  // namespace qrl::shell
