/*
 * Wraps the application's run in message boxes. StartupCheck logs a diagnostics message and shows
 * it with OK and Cancel. main runs NativeApp::main only when that check is accepted. A Poco
 * exception becomes a fatal message that lists each nested exception. Every run then ends with an
 * exiting message.
 */
#include "app/MacNativeApp.h"

#include "app/imessage.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>

namespace qrl {
namespace {

// Joins priority_names with ", " into "Log level = N (…)"; a single name gets " only" after it.
std::string level_line(int level) {
  const std::vector<std::string> names = priority_names(level);
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  if (names.size() == 1) list += " only";
  return format_text("Log level = %d (%s)", level, list.c_str());
}

}  // namespace

int MacNativeApp::main(const std::vector<std::string>& args) {
  scoped_os_logger trace("MacNativeApp::main");
  _startup_declined = false;
  std::shared_ptr<imessage> message = create_message("");
  // Starts at 1, so a declined start-up returns 1; a caught Poco exception gives 70.
  int result = 1;
  try {
    scoped_os_logger guarded("MacNativeApp::main try/catch");
    if (StartupCheck())
      result = NativeApp::main(args);
    else
      _startup_declined = true;
  } catch (const Poco::Exception& e) {
    scoped_os_logger report("MacNativeApp::main Poco::Exception " + e.displayText());
    message->add_formatted("%s has encountered a fatal error:", application_name().c_str());
    message->add("");
    // Walks the chain of nested exceptions, so the cause behind a wrapped error is shown too.
    for (const Poco::Exception* nested = &e; nested != nullptr; nested = nested->nested())
      message->add(nested->displayText());
    result = 70;
  }
  // The message is still empty only when no fatal error was added. This decides the separating
  // blank line and whether show gets 5 or 0.
  const bool normal_end = message->lines().empty();
  if (!normal_end) message->add("");
  message->add_formatted("%s is exiting", application_name().c_str());
  message->show(icon_plain, buttons_ok, answer_ok, normal_end ? 5 : 0, false);
  return result;
}

bool MacNativeApp::StartupCheck() {
  scoped_os_logger trace("MacNativeApp::StartupCheck");
  std::shared_ptr<imessage> message = create_message("");
  message->add_formatted("%s %s", "Quorlin Plugin", version().c_str());
  message->add(notice());
  message->add("")->add("=======================================")->add("");
  message->add("OS = " + Poco::Environment::osName() + "  " + Poco::Environment::osVersion());
  message->add("")->add("Machine = " + Poco::Environment::nodeName());
  message->add("")->add("NPAPI Plugin Folder = ")->add("    " + plugin_folder());
  message->add("")->add("");
  message->add(level_line(logger().getLevel()));
  // Blank spacer lines are kept in the dialog but left out of the log.
  for (const std::string& line : message->lines())
    if (!line.empty()) QRL_INFO("%s", line.c_str());
  // Only answer_ok counts as acceptance; any other answer declines the start.
  return message->show(icon_plain, buttons_ok_cancel, answer_ok, 0, false) == answer_ok;
}

}  // namespace qrl
