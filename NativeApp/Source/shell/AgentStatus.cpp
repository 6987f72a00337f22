/*
 * Builds the agent's status report: session state, stored user, printers with their default
 * papers, scale weight and last print result. Callers fill an AgentStatus from these helpers and
 * turn it into text with status_text. list_printers asks a print backend made just for the call,
 * stored_user_name reads the settings store under its recursive mutex, and read_scale_and_print
 * reads scale_state and the agent's commands.
 */
#include "shell/AgentStatus.h"

#include "base/QrlError.h"
#include "platform/PrintBackend.h"
#include "print_helper/PrintHelperBackend.h"
#include "printing/TestLabel.h"
#include "product/PlatformInfo.h"
#include "scale/ScaleState.h"
#include "settings/LocalStorage.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace qrl::shell {

std::string state_text(sign_in_state state, const std::string& user) {
  switch (state) {
    case sign_in_state::signed_in:
      return user.empty() ? "Signed in" : "Signed in as " + user;
    case sign_in_state::waiting_for_service:
      return "Waiting for the service\u2026";
    case sign_in_state::signed_out:
      break;
  }
  return "Not signed in";
}

std::string stored_user_name(const Agent& agent) {
  Poco::AutoPtr<KOVAV3Data> store = agent.settings();
  // With no settings store there is no name, so the result is empty.
  if (!store) return {};
  std::lock_guard<std::recursive_mutex> lock(store->mutex());
  return shown_user_name(store->UserName);
}

std::string weight_text(int32_t tenths) {
  // The "no weight yet" marker is negative, so it must be tested before the general negative case.
  if (tenths == scale_state::k_no_weight_yet) return "no weight yet";
  if (tenths < 0) return "no reading (" + std::to_string(tenths) + ")";
  char text[64];
  // For example, 205 tenths gives "20.5 oz (1 lb 4.5 oz)": 205/10=20, 205%10=5, 205/160=1,
  // (205%160)/10=4.
  std::snprintf(text, sizeof text, "%d.%d oz (%d lb %d.%d oz)", tenths / 10, tenths % 10,
                tenths / 160, (tenths % 160) / 10, tenths % 10);
  return text;
}

std::string print_result_text(const std::string& result,
                              std::chrono::system_clock::time_point time) {
  // An empty result means nothing has printed yet, so the time is ignored.
  if (result.empty()) return "none yet";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // localtime_r fills the caller's struct, so concurrent status requests do not share a buffer.
  localtime_r(&seconds, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return result + " at " + when;
}

std::vector<StatusPrinter> list_printers(std::string& problem) {
  std::vector<StatusPrinter> lines;
  std::unique_ptr<platform::PrintBackend> backend = print_helper::make_print_backend();
  PrinterList printers;
  QrlError error;
  if (!backend->list_printers(printers, error)) {
    // On failure the list is empty and problem says why; status_text reports the problem in place
    // of "none".
    problem = error_text(&error);
    return lines;
  }
  for (const Printer& printer : printers) {
    StatusPrinter line{printer.name.empty() ? printer.id : printer.name, {}, printer.is_default};
    // The paper a print command naming none prints on.
    Paper paper;
    QrlError paper_error;
    // When the default paper cannot be read, paper stays empty and is shown as "default paper
    // unknown".
    if (backend->default_paper(printer.id, paper, paper_error)) {
      line.paper = paper.name.empty() ? paper.id : paper.name;
      // The catalogue's name, as print commands and the picker name it.
      for (const Paper& listed : printer.papers)
        if (listed.id == paper.id && !listed.name.empty()) line.paper = listed.name;
    }
    lines.push_back(line);
  }
  return lines;
}

void read_scale_and_print(const Agent& agent, AgentStatus& status) {
  status.scale_name = scale_state::open_scale_name();
  status.weight = scale_state::last_weight();
  // last_print_result also writes the result's time into last_print_time.
  status.last_print = agent.commands().last_print_result(status.last_print_time);
}

std::string print_test_label_line(const std::string& printer, const std::string& paper) {
  return test_label_summary(print_test_label(print_helper::make_print_backend(), printer, paper));
}

std::string status_text(const AgentStatus& status) {
  std::string text = "Quorlin Connect " + application_version() + "\n";
  text += "Session: " + state_text(status.state, status.user) + "\n";
  // A listing problem takes precedence, so an empty list is only called "none" when listing
  // succeeded.
  if (!status.printers_problem.empty()) {
    text += "Printers: cannot be listed: " + status.printers_problem + "\n";
  } else if (status.printers.empty()) {
    text += "Printers: none\n";
  } else {
    text += "Printers:\n";
    for (const StatusPrinter& printer : status.printers)
      text += "  " + printer.name + (printer.is_default ? " (default)" : "") + ": " +
              (printer.paper.empty() ? "default paper unknown" : printer.paper) + "\n";
  }
  text += "Scale: " +
          (status.scale_name.empty() ? std::string("none")
                                     : status.scale_name + ", " + weight_text(status.weight)) +
          "\n";
  text += "Last print: " + print_result_text(status.last_print, status.last_print_time) + "\n";
  return text;
}

}  // namespace qrl::shell
