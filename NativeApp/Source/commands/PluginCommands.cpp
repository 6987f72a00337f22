/*
 * Implements the plug-in command dispatcher. A static table maps each command name to a handler;
 * the handler reads its arguments through CommandArgument, calls the plug-in interface and stores
 * the answer in a CommandReply. JSONPluginCommands copies that table per instance, applies the
 * configured per-command caching and logging overrides, then in process finds the request's
 * command. It serves a repeated request id from the row's one-entry cache and turns any exception
 * into Poco::RuntimeException. AgentCommands makes one dispatcher lazily under its mutex, and
 * tries again on the next call when making it threw.
 */
#include "commands/PluginCommands.h"

#include "commands/plugin_interface_mac.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <Poco/Exception.h>

#include <iterator>
#include <mutex>

namespace qrl {
namespace {

using npapi::plugin_interface;
using Poco::Dynamic::Var;
using Poco::JSON::Object;

// Reads a required argument. value() throws when the key was absent. With remove_response_args on,
// the temporary CommandArgument removes the key as it is destroyed at the end of this full
// expression, after its value has been copied into the return value.
template <typename T>
T argument(JSONPluginCommands& commands, const Object::Ptr& request, const char* name) {
  return CommandArgument<T>(request, name, commands.remove_response_args()).value();
}

int32_t int_arg(JSONPluginCommands& c, const Object::Ptr& r, const char* name) {
  return argument<int32_t>(c, r, name);
}

std::string text_arg(JSONPluginCommands& c, const Object::Ptr& r, const char* name) {
  return argument<std::string>(c, r, name);
}

plugin_interface& p(JSONPluginCommands& c) {
  return c.plugin();
}

// The low byte turns result caching on and the high byte turns result logging on, as the
// constructor's 0x00FF and 0xFF00 masks read them. Every row logs; only three cache.
constexpr uint16_t k_log = 0x0100;            // caching off, logging on
constexpr uint16_t k_log_and_cache = 0x0101;  // both on

// This is the static form of a table row. The constructor expands flags into PluginCommand's two
// booleans and starts both cache fields empty.
struct row_spec {
  const char* name;
  plugin_handler handler;
  uint16_t flags;
};

// --- the handlers, one per command ---------------------------------------------

void echo(JSONPluginCommands&, const Object::Ptr& r, CommandReply& reply) {
  // Optional, and never removed from the request.
  const bool given = r->has("string_to_echo") && !r->isNull("string_to_echo");
  // Any non-null JSON type is converted to text, so the number 12 echoes as "12". An absent or
  // null value yields an empty string rather than an error.
  reply.result = given ? r->get("string_to_echo").convert<std::string>() : std::string();
}

void initialize(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  // The flag is a required argument, so a request without it fails with "Argument expected".
  reply.result = p(c).initialize(argument<bool>(c, r, "put_quorlin_id_if_not_found"));
}

void scale_capabilities(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).scale_capabilities();
}

void scale_name(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).scale_name();
}

void button_count(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).button_count();
}

void scale_command(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).scale_command();
}

void error_level(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).error_level();
}

void tenths_of_ounces(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).tenths_of_ounces();
}

void zero_the_scale(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).zero_the_scale();
}

// This always throws. The row exists so that a caller gets this error and not "Unrecognized
// command".
void configure_scale_interactively(JSONPluginCommands&, const Object::Ptr&, CommandReply&) {
  throw npapi::not_implemented_exception("configureScaleInteractively");
}

void activate_button(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  reply.result = p(c).activate_button(int_arg(c, r, "button"));
}

void deactivate_buttons(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).deactivate_buttons();
}

void security_asset(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  // The encoding passed to the plug-in is always base64; the request cannot choose it.
  reply.result = p(c).security_asset(int_arg(c, r, "which"), "base64");
}

void printer_count(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).printer_count();
}

void print_status(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).print_status();
}

void default_printer(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).default_printer();
}

void printer_name(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  reply.result = p(c).printer_name(int_arg(c, r, "which"));
}

void printer_tray_count(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  reply.result = p(c).printer_tray_count(int_arg(c, r, "whichPrinter"));
}

// Reading each argument into a named local fixes the order in which arguments are read and
// removed. Evaluation order among a call's own arguments is unspecified, so reading them there
// would not fix it.
void printer_tray_name(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  const int32_t printer = int_arg(c, r, "whichPrinter");
  reply.result = p(c).printer_tray_name(printer, int_arg(c, r, "whichTray"));
}

void get_printer_details(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  // The local fixes the order of reading, as in printer_tray_name.
  const int32_t which = int_arg(c, r, "which");
  reply.result = p(c).printer_details(which, argument<bool>(c, r, "formatted"));
}

void get_margin_info(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  // The local fixes the order of reading, as in printer_tray_name.
  const std::string printer = text_arg(c, r, "printer_id");
  reply.result = p(c).margin_info(printer, text_arg(c, r, "paper_id"));
}

void self_update(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  const std::string url = text_arg(c, r, "URL");
  reply.result = p(c).self_update(url, url.substr(url.find_last_of('/') + 1));
}

// The handler sets the flag. A reply served from the cache for a repeated request id skips the
// handler, so the flag stays false there.
void update_printers(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  p(c).update_printers();
  reply.send_printer_info = true;  // changed or not: the service asked for it
  reply.result = true;
}

void get_printer_info(JSONPluginCommands& c, const Object::Ptr&, CommandReply& reply) {
  reply.result = p(c).printer_info(false);
}

// The result is true once the plug-in call returns; a failure reaches the caller as an exception
// instead.
void print_image(JSONPluginCommands& c, const Object::Ptr& r, CommandReply& reply) {
  const std::string print = text_arg(c, r, "print");
  p(c).print_image(print, text_arg(c, r, "printx"));
  reply.result = true;
}

// The 25 commands, in lookup order: name, handler, result caching and logging.
const row_spec k_rows[] = {
    {"echo", echo, k_log},
    {"initialize", initialize, k_log},
    {"scaleCapabilities", scale_capabilities, k_log},
    {"scaleName", scale_name, k_log},
    {"buttonCount", button_count, k_log},
    {"command", scale_command, k_log},
    {"errorLevel", error_level, k_log},
    {"tenthsOfOunces", tenths_of_ounces, k_log},
    {"zeroTheScale", zero_the_scale, k_log},
    {"configureScaleInteractively", configure_scale_interactively, k_log},
    {"activateButton", activate_button, k_log},
    {"deactivateButtons", deactivate_buttons, k_log},
    {"securityAsset", security_asset, k_log},
    {"printerCount", printer_count, k_log},
    {"printStatus", print_status, k_log},
    {"defaultPrinter", default_printer, k_log},
    {"printerName", printer_name, k_log},
    {"printerTrayCount", printer_tray_count, k_log},
    {"printerTrayName", printer_tray_name, k_log},
    {"getPrinterDetails", get_printer_details, k_log},
    {"getMarginInfo", get_margin_info, k_log},
    {"SelfUpdate", self_update, k_log},
    {"updatePrinters", update_printers, k_log_and_cache},
    {"getPrinterInfo", get_printer_info, k_log_and_cache},
    {"printImage", print_image, k_log_and_cache},
};

// The row count must change together with this check whenever a command is added or removed.
static_assert(std::size(k_rows) == 25, "the command table has 25 rows");

// The case-insensitive comparison folds only ASCII A to Z, so "ECHO" matches "echo" but other
// bytes must be equal. Names of different lengths take the plain comparison, which then fails.
bool names_match(const std::string& a, const char* b, bool case_sensitive) {
  const std::string other(b);
  if (case_sensitive || a.size() != other.size()) return a == other;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; };
    if (fold(a[i]) != fold(other[i])) return false;
  }
  return true;
}

// Comparing two Poco::Dynamic::Var values can throw for some pairs of held types. Such a pair
// counts as different ids, so the command runs again instead of failing.
bool same_id(const Var& a, const Var& b) {
  try {
    return a == b;
  } catch (const Poco::Exception&) {
    return false;
  }
}

// This is a value-initialised T: false, 0 or an empty string. It is used when an argument is given
// as JSON null.
template <typename T>
T zero_of() {
  return T();
}

}  // namespace

// --- CommandArgument ----------------------------------------------------------------

template <typename T>
CommandArgument<T>::CommandArgument(const Object::Ptr& request, std::string name, bool remove)
    : _request(request), _name(std::move(name)), _remove(remove) {
  // A null request or an absent key leaves _value empty, so the error comes only when a handler
  // calls value().
  if (_request.isNull() || !_request->has(_name)) return;
  if (_request->isNull(_name)) {
    _value = zero_of<T>();
  } else {
    // A value that cannot be converted, such as "two" for an int, throws here. process reports it
    // with the "Plugin Error: " prefix.
    _value = _request->get(_name).convert<T>();
  }
}

template <typename T>
CommandArgument<T>::~CommandArgument() {
  // This also runs during stack unwinding, so the key is removed even when reading or converting
  // it failed.
  if (_remove && !_request.isNull()) _request->remove(_name);
}

template <typename T>
const T& CommandArgument<T>::value() const {
  // The error is logged before it is thrown, with code 0, so the log holds it even when a caller
  // only reports the response.
  if (!_value) {
    const std::string text = "Argument expected: " + _name;
    QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_missing_argument, text);
    throw npapi::plugin_exception(text, 0);
  }
  return *_value;
}

// The members are defined only in this file, so these three types are the only ones handlers can
// read. Any other T would fail to link.
template class CommandArgument<bool>;
template class CommandArgument<int32_t>;
template class CommandArgument<std::string>;

// --- JSONPluginCommands ----------------------------------------------------------------

std::shared_ptr<npapi::plugin_interface> make_own_plugin(int32_t* found_plugins) {
  return std::make_shared<plugin_interface_mac>(brand(), &plugin_log_callback, plugin_folder(),
                                                found_plugins);
}

JSONPluginCommands::JSONPluginCommands(const plugin_factory& make_plugin,
                                       const CommandOptions& options)
    : _options(options) {
  scoped_os_logger trace("NPAPI");
  // The factory reports through _found_plugins, which the exception then carries. Any code other
  // than 7 aborts construction, and a test factory that reports 3 first sees 3 returned from
  // check_plugins.
  _plugin = make_plugin ? make_plugin(&_found_plugins) : make_own_plugin(&_found_plugins);
  if (_found_plugins != 7) throw npapi::missing_plugin_exception(_found_plugins);
  // The table is copied per instance, so each dispatcher has its own caches. Both cache fields
  // start as empty Vars.
  for (const row_spec& row : k_rows)
    _table.push_back(PluginCommand{
        row.name, row.handler, (row.flags & 0x00FF) != 0, (row.flags & 0xFF00) != 0, {}, {}});
  // Overrides apply after the defaults and are matched through find, so the case-sensitivity
  // option applies to their names. Names that match no row are ignored.
  apply_overrides(_options.result_caching, &PluginCommand::result_caching);
  apply_overrides(_options.result_logging, &PluginCommand::result_logging);
  // Initialization comes last. If it throws, no dispatcher is kept and the next use builds a new
  // one.
  if (_options.auto_initialize) _plugin->initialize(_options.put_quorlin_id_if_not_found);
}

JSONPluginCommands::~JSONPluginCommands() = default;

void JSONPluginCommands::apply_overrides(const std::map<std::string, bool>& flags,
                                         bool PluginCommand::*flag) {
  // The pointer to member selects which of the two flags this pass sets.
  for (const auto& [name, value] : flags)
    if (PluginCommand* row = find(name)) row->*flag = value;
}

PluginCommand* JSONPluginCommands::find(const std::string& name) {
  // The search is linear; the first row whose name matches wins.
  for (PluginCommand& row : _table)
    if (names_match(name, row.name, _options.case_sensitive)) return &row;
  return nullptr;
}

// --- AgentCommands ---------------------------------------------------------------------

AgentCommands::AgentCommands(JSONPluginCommands::plugin_factory make_plugin)
    : _make_plugin(std::move(make_plugin)) {}

AgentCommands::~AgentCommands() = default;

// _options is read only when dispatcher() makes a new dispatcher, so one that already exists keeps
// the options it was made with.
void AgentCommands::set_options(CommandOptions options) {
  std::lock_guard<std::mutex> lock(_mutex);
  _options = std::move(options);
}

JSONPluginCommands& AgentCommands::dispatcher() {
  std::lock_guard<std::mutex> lock(_mutex);
  // Construction happens under the lock, so concurrent first calls make only one dispatcher. If
  // construction throws, _dispatcher stays empty and the next call tries again. The returned
  // reference is used without the lock.
  if (!_dispatcher) _dispatcher = std::make_unique<JSONPluginCommands>(_make_plugin, _options);
  return *_dispatcher;
}

int32_t AgentCommands::check_plugins() {
  scoped_os_logger trace("JSONPluginCommands::check_plugins");
  try {
    // Making the dispatcher is what throws missing_plugin_exception, and its code is returned in
    // place of the plug-in interface's own code. Other exceptions propagate.
    return dispatcher().plugin().missing_plugin_code();
  } catch (const npapi::missing_plugin_exception& e) {
    return e.code();
  }
}

std::string AgentCommands::last_print_result(std::chrono::system_clock::time_point& time) const {
  std::lock_guard<std::mutex> lock(_mutex);
  // With no dispatcher, this returns empty text without making one, and leaves time unchanged.
  if (!_dispatcher) return {};
  return _dispatcher->plugin().last_print_result(time);
}

void JSONPluginCommands::run(const Object::Ptr& request, CommandReply& reply) {
  // A request value of another JSON type is converted to text before the lookup.
  const std::string name = request->get("request").convert<std::string>();
  PluginCommand* row = find(name);
  if (row == nullptr) {
    const std::string text = format_text("Unrecognized command: %s", name.c_str());
    QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_unrecognized, text);
    throw npapi::plugin_exception(text, 0);
  }
  // An absent request_id leaves id empty, and an empty id never hits the cache.
  const Var id = request->has("request_id") ? request->get("request_id") : Var();
  // A hit needs caching on and two ids that are both non-empty and equal. Ids 7 then 7 run the
  // handler once. Ids 7, 8, 7 run it three times, because each run replaces the single stored id.
  if (row->result_caching && !id.isEmpty() && !row->last_request_id.isEmpty() &&
      same_id(id, row->last_request_id)) {
    reply.result = row->last_result;
  } else {
    // If the handler throws, the stored id and result stay those of the last successful run.
    row->handler(*this, request, reply);
    // The id and result are stored even when caching is off; they are read only when it is on.
    row->last_request_id = id;
    row->last_result = reply.result;
  }
  // Only rows with result logging off fill loggable_result, as the scaleName override test shows.
  // Rows that log leave it empty.
  if (!row->result_logging) reply.loggable_result = reply.result;
}

CommandReply JSONPluginCommands::process(const Object::Ptr& request) {
  scoped_os_logger trace("JSONPluginCommands::process(JSONObjectPtr, Var&)");
  scoped_os_logger inner("process");
  CommandReply reply;
  // A null request, or one with no "request" key, gets an empty reply without touching the table.
  if (request.isNull() || !request->has("request")) return reply;
  try {
    // The catch clauses are tried in order. A plugin_exception keeps its own message and code.
    // Other Poco exceptions get the "Plugin Error: " prefix and keep their code. Anything else
    // gets code 0.
    run(request, reply);
  } catch (const npapi::plugin_exception& e) {
    throw Poco::RuntimeException(e.what(), e.code());
  } catch (const Poco::Exception& e) {
    throw Poco::RuntimeException("Plugin Error: " + e.displayText(), e.code());
  } catch (const std::exception& e) {
    throw Poco::RuntimeException(std::string("Plugin Error: ") + e.what(), 0);
  } catch (...) {
    throw Poco::RuntimeException("Unknown Plugin Error", 0);
  }
  // The result is converted to text only when this option is on, the result is not empty and
  // information-level logging is enabled.
  if (_options.log_result_separately && !reply.result.isEmpty() && app_logger().information())
    QRL_INFO("plugin result: %s", reply.result.convert<std::string>().c_str());
  return reply;
}

// Levels 1 to 5 pass through as Poco priorities, and levels 7 and 8 are dropped. Any other level,
// such as 0 or 6, is logged at information. Null or empty texts are ignored.
void plugin_log_callback(int level, const char* text) {
  if (text == nullptr || *text == '\0') return;
  if (level == 7 || level == 8) return;
  const int priority = (level >= 1 && level <= 5) ? level : Poco::Message::PRIO_INFORMATION;
  log_record(priority, text, "PluginCommands", 0);
}

}  // namespace qrl
