/*
 * Stands up fake session-bus services for the desktop tests: a status-notifier watcher and a
 * notification server, each on its own thread with its own GLib main context. The test thread and
 * the service thread share a State guarded by one mutex, and every handled call wakes a condition
 * variable that test-side waits recheck. TrayMenu reads and drives a registered tray item's menu
 * through synchronous dbusmenu calls. The window helpers go through xdotool and X11 by default and
 * through the AT-SPI accessibility tree when QRL_DESKTOP_SESSION is "wayland". AT-SPI lookups
 * clear the library's cache before each read because no main loop runs here to keep it current.
 */
#include "DesktopSession.h"

#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace qrl::testing {
namespace {

// The limit on every wait and poll below; each D-Bus call has its own 10-second timeout, and the
// screenshot commands have their own 20-second timeout.
constexpr auto k_wait = std::chrono::seconds(20);

// Under Wayland: a shown top-level window whose accessible name (a window's
// title) matches, as "a11y:<pid>:<name>"; empty when none.
std::string shown_window(const std::string& name_pattern);

// Introspection data for the watcher; serve exports only the first interface of it.
// RegisterStatusNotifierHost is declared but falls through to the handler's empty reply.
const char* const k_watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// Notify's inputs are in order app name, replaces id, icon, summary, body, actions, hints and
// timeout; the handler reads only children 3, 4 and 5.
const char* const k_notifications_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// The caller owns a reference to the returned connection and must unref it. The error message is
// copied before the error is freed, so the exception can still carry it.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("no session bus: " + text);
  }
  return bus;
}

// A synchronous call; null (and the reason on stderr) when it failed.
GVariant* call(const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* arguments, const char* reply_type) {
  // Each call takes and drops its own reference to the session connection. Passing a reply type
  // makes GDBus fail the call when the reply has another signature, so callers can unpack the
  // reply without checking its type.
  GDBusConnection* bus = session_bus();
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, arguments,
                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  // On failure the error is only logged and freed; callers see nothing but null.
  if (!reply) {
    std::fprintf(stderr, "%s.%s: %s\n", interface, method, error->message);
    g_error_free(error);
  }
  return reply;
}

GVariant* get_property(const std::string& service, const std::string& path, const char* interface,
                       const std::string& name) {
  // Properties.Get wraps the value as (v); the inner value is taken out, and the caller owns it.
  GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name.c_str()), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// One top-level menu row as shown to a user: separators carry an empty label and are always
// enabled.
struct MenuEntry {
  int id;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// A label as a panel shows it: "__" is an underscore, a single one marks
// the access key.
std::string shown_label(const std::string& label) {
  // Example: "Save__As _File" becomes "Save_As File", because the doubled underscore yields one
  // and the single underscore before F is dropped. A trailing single underscore is also dropped.
  std::string shown;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') {
      shown += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '_') {
      shown += '_';
      ++i;
    }
  }
  return shown;
}

std::vector<MenuEntry> menu_entries(const std::string& service, const std::string& path) {
  // Only these properties are requested. Any that are absent from an entry fall back to the
  // defaults set below.
  const char* properties[] = {"label", "visible", "enabled", "type", nullptr};
  // Parent id 0 is the root, and depth -1 asks for the whole tree, but only the root's direct
  // children are read below.
  GVariant* reply = call(service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, properties), "(u(ia{sv}av))");
  std::vector<MenuEntry> entries;
  if (!reply) return entries;
  // Child 1 of the reply is the root layout (ia{sv}av), and its child 2 is the array of boxed
  // child layouts.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    int id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    // The @ formats hand back new references to props and grandchildren, which are released below
    // without being read.
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    gboolean enabled = TRUE;
    g_variant_lookup(props, "enabled", "b", &enabled);
    const gchar* type = nullptr;
    const bool separator =
        g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0;
    const gchar* label = nullptr;
    // Hidden entries are skipped, and so are entries that are neither a separator nor carry a
    // label.
    if (visible && separator)
      entries.push_back({id, {}, true, true});
    else if (visible && g_variant_lookup(props, "label", "&s", &label))
      entries.push_back({id, shown_label(label), enabled != FALSE, false});
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

}  // namespace

// One service on its own thread and main context.
struct FakeBusService::State {
  // Guards every field below that both threads touch: items, summaries, actions, owned, failed and
  // host.
  std::mutex lock;
  // Notified after each handled call and each change in name ownership; waiters recheck their own
  // predicate.
  std::condition_variable changed;
  // In registration order; wait_for_item indexes this list by a count taken earlier.
  std::vector<FakeStatusNotifierWatcher::Item> items;
  std::vector<std::string> summaries;
  // actions[i] belongs to summaries[i], and that notification's id is i + 1.
  std::vector<std::vector<std::string>> actions;  // of each notification
  std::string xml;
  std::string name;
  std::string path;
  // Created with the State and released only by stop, once the service thread has ended.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Set once the bus name is acquired; failed is set only when the name is lost before it was ever
  // owned.
  bool owned = false;
  bool failed = false;
  bool host = true;                // IsStatusNotifierHostRegistered
  GDBusConnection* bus = nullptr;  // while served
  std::thread thread;

  void serve();
  void method(GDBusConnection* bus, const gchar* sender, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation);
  GVariant* property(const gchar* name);
};

// Runs on the service thread. The context is pushed as thread default so the object and name
// callbacks are dispatched by this thread's loop. After the loop quits, teardown undoes the setup
// in reverse order.
void FakeBusService::State::serve() {
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = session_bus();
  this->bus = bus;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  // One static table serves every service; the per-service State arrives as the user data pointer.
  // It has no setter, so every property is read-only.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<State*>(self)->method(bus, sender, method, parameters, invocation);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
         gpointer self) { return static_cast<State*>(self)->property(name); },
      nullptr,
      {}};
  const guint object = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
  // DO_NOT_QUEUE makes acquisition fail at once, through the name-lost callback, when another
  // connection already owns the name, instead of waiting in the queue. That is what lets the
  // constructor fail fast.
  const guint owner = g_bus_own_name_on_connection(
      bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        std::lock_guard<std::mutex> lock(state->lock);
        state->owned = true;
        state->changed.notify_all();
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        std::lock_guard<std::mutex> lock(state->lock);
        // Losing the name after it was owned does not count as failure, so only a failed first
        // acquisition is reported.
        state->failed = !state->owned;
        state->changed.notify_all();
      },
      this, nullptr);
  // Blocks until stop posts a quit to this context.
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus, object);
  // Flushing sends out signals queued just before the quit before the connection reference is
  // dropped.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  g_main_context_pop_thread_default(context);
}

// Runs on the service thread and holds the lock for the whole call, so test-side readers never see
// a half-recorded notification or item.
void FakeBusService::State::method(GDBusConnection* bus, const gchar* sender, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::lock_guard<std::mutex> guard(lock);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* argument = nullptr;
    g_variant_get(parameters, "(&s)", &argument);
    // The sender's unique name is the default service, and /StatusNotifierItem the default path.
    // An argument starting with '/' replaces only the path. Any other argument replaces the
    // service and keeps the default path. Example: sender ":1.42" registering "/Item/1" gives
    // ":1.42" + "/Item/1".
    FakeStatusNotifierWatcher::Item item{sender, "/StatusNotifierItem",
                                         std::chrono::steady_clock::now()};
    if (argument[0] == '/')
      item.path = argument;
    else
      item.service = argument;
    items.push_back(item);
    // The signal carries service and path joined, the same form RegisteredStatusNotifierItems
    // lists.
    g_dbus_connection_emit_signal(
        bus, nullptr, path.c_str(), name.c_str(), "StatusNotifierItemRegistered",
        g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_strcmp0(method, "Notify") == 0) {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    // Summary and body are joined with a newline, so text lookups match either part. Example:
    // "Saved" and "3 files" are stored as "Saved\n3 files".
    summaries.push_back(std::string(summary) + "\n" + body);
    const gchar** keys = nullptr;
    // The flat actions array, alternating keys and labels as the sender passed them, kept as
    // received.
    g_variant_get_child(parameters, 5, "^a&s", &keys);
    std::vector<std::string> pairs;
    for (const gchar** key = keys; key && *key; ++key) pairs.push_back(*key);
    g_free(keys);
    actions.push_back(pairs);
    // The id is the count after the push, so the first notification gets 1. Replaces-id is
    // ignored, so every Notify adds a new entry.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u)", guint(summaries.size())));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char* capabilities[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "qrl", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Waiters are woken after every call, even ones that changed nothing.
  changed.notify_all();
}

// Any name other than the two checked first gets the list of registered items, in the same joined
// form the registration signal uses.
GVariant* FakeBusService::State::property(const gchar* property_name) {
  if (g_strcmp0(property_name, "IsStatusNotifierHostRegistered") == 0) {
    std::lock_guard<std::mutex> guard(lock);
    return g_variant_new_boolean(host);
  }
  if (g_strcmp0(property_name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The builder is set up before the lock is taken; only the walk over items needs it.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& item : items)
    g_variant_builder_add(&builder, "s", (item.service + item.path).c_str());
  return g_variant_builder_end(&builder);
}

// Starts the service thread, then waits up to k_wait for the name to be owned or refused. The lock
// is released before stop, because stop joins the service thread and the name callbacks on that
// thread take the same lock. On a refusal or a timeout the thread is stopped before the throw.
FakeBusService::FakeBusService(const std::string& name, const std::string& path,
                               const std::string& xml)
    : _state(std::make_unique<State>()) {
  _state->name = name;
  _state->path = path;
  _state->xml = xml;
  _state->thread = std::thread([state = _state.get()] { state->serve(); });
  std::unique_lock<std::mutex> lock(_state->lock);
  const bool owned = _state->changed.wait_for(lock, k_wait, [&] {
    return _state->owned || _state->failed;
  }) && !_state->failed;
  lock.unlock();
  if (!owned) {
    stop();
    throw std::runtime_error("the bus name " + name + " could not be owned");
  }
}

FakeBusService::~FakeBusService() {
  stop();
}

// Safe to call twice: after the first join the thread is no longer joinable, and the second call
// returns early. The quit is posted to the service's own context, so its loop runs the quit
// itself.
void FakeBusService::stop() {
  if (!_state->thread.joinable()) return;
  g_main_context_invoke(
      _state->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      _state->loop);
  _state->thread.join();
  g_main_loop_unref(_state->loop);
  g_main_context_unref(_state->context);
}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : FakeBusService("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", k_watcher_xml) {}

// count_before should be item_count() taken before the action that registers an item. The first
// item added after that point is returned. Example: with 2 items before, items[2] is returned.
// Returns false after k_wait.
bool FakeStatusNotifierWatcher::wait_for_item(Item& item, size_t count_before) const {
  std::unique_lock<std::mutex> lock(_state->lock);
  if (!_state->changed.wait_for(lock, k_wait, [&] { return _state->items.size() > count_before; }))
    return false;
  item = _state->items[count_before];
  return true;
}

// The property is updated under the lock. The signal is then emitted through the service's
// context, on its thread, where bus is set. Change is heap-allocated and freed by the destroy
// notify once the callback has run.
void FakeStatusNotifierWatcher::set_host(bool registered) {
  {
    std::lock_guard<std::mutex> lock(_state->lock);
    _state->host = registered;
  }
  struct Change {
    State* state;
    bool registered;
  };
  g_main_context_invoke_full(
      _state->context, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        const auto* change = static_cast<Change*>(data);
        g_dbus_connection_emit_signal(
            change->state->bus, nullptr, change->state->path.c_str(), change->state->name.c_str(),
            change->registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
            nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      new Change{_state.get(), registered},
      [](gpointer data) { delete static_cast<Change*>(data); });
}

size_t FakeStatusNotifierWatcher::item_count() const {
  std::lock_guard<std::mutex> lock(_state->lock);
  return _state->items.size();
}

FakeNotifications::FakeNotifications()
    : FakeBusService("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     k_notifications_xml) {}

// Matches any notification, including ones received before the call, so a notification already
// present returns true at once.
bool FakeNotifications::wait_for(const std::string& text) const {
  std::unique_lock<std::mutex> lock(_state->lock);
  return _state->changed.wait_for(lock, k_wait, [&] {
    for (const std::string& summary : _state->summaries)
      if (summary.find(text) != std::string::npos) return true;
    return false;
  });
}

// Counts every stored notification whose summary or body contains text. Example: two matching
// Notify calls give 2.
size_t FakeNotifications::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(_state->lock);
  size_t found = 0;
  for (const std::string& summary : _state->summaries)
    if (summary.find(text) != std::string::npos) ++found;
  return found;
}

// The newest matching notification wins because the search runs from the end; the result is empty
// when none matches.
std::vector<std::string> FakeNotifications::actions(const std::string& text) const {
  std::lock_guard<std::mutex> lock(_state->lock);
  for (size_t i = _state->summaries.size(); i-- > 0;)
    if (_state->summaries[i].find(text) != std::string::npos) return _state->actions[i];
  return {};
}

// Finds the newest matching notification and sends ActionInvoked with its id, index + 1 as Notify
// returned it, and the given key. True only means the signal was queued on the service thread.
bool FakeNotifications::invoke(const std::string& text, const std::string& key) {
  guint32 id = 0;
  {
    std::lock_guard<std::mutex> lock(_state->lock);
    for (size_t i = _state->summaries.size(); i-- > 0 && id == 0;)
      if (_state->summaries[i].find(text) != std::string::npos) id = guint32(i + 1);
  }
  if (id == 0) return false;
  struct Invoked {
    State* state;
    guint32 id;
    std::string key;
  };
  g_main_context_invoke_full(
      _state->context, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        const auto* invoked = static_cast<Invoked*>(data);
        g_dbus_connection_emit_signal(invoked->state->bus, nullptr, invoked->state->path.c_str(),
                                      invoked->state->name.c_str(), "ActionInvoked",
                                      g_variant_new("(us)", invoked->id, invoked->key.c_str()),
                                      nullptr);
        return G_SOURCE_REMOVE;
      },
      new Invoked{_state.get(), id, key},
      [](gpointer data) { delete static_cast<Invoked*>(data); });
  return true;
}

// The item's Menu property holds the object path of its dbusmenu. Throws when the property cannot
// be read.
TrayMenu::TrayMenu(const FakeStatusNotifierWatcher::Item& item) : _item(item) {
  GVariant* menu = get_property(item.service, item.path, "org.kde.StatusNotifierItem", "Menu");
  if (!menu) throw std::runtime_error("the tray item has no menu");
  _menu_path = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);
}

// Separators are left out. layout keeps them as "-" and marks disabled rows. Example: Open, a
// separator and a disabled Quit give {"Open", "-", "Quit (disabled)"}.
std::vector<std::string> TrayMenu::labels() const {
  std::vector<std::string> labels;
  for (const MenuEntry& entry : menu_entries(_item.service, _menu_path))
    if (!entry.separator) labels.push_back(entry.label);
  return labels;
}

std::vector<std::string> TrayMenu::layout() const {
  std::vector<std::string> lines;
  for (const MenuEntry& entry : menu_entries(_item.service, _menu_path))
    lines.push_back(entry.separator ? "-" : entry.label + (entry.enabled ? "" : " (disabled)"));
  return lines;
}

// Rereads the menu every 50 ms until the labels equal wanted exactly, in order and in number.
bool TrayMenu::wait_for_labels(const std::vector<std::string>& wanted) const {
  const auto end = std::chrono::steady_clock::now() + k_wait;
  while (labels() != wanted) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Sends AboutToShow and then an "opened" event for the root, id 0. Returns false if either call
// fails.
bool TrayMenu::open() const {
  GVariant* shown = call(_item.service, _menu_path, "com.canonical.dbusmenu", "AboutToShow",
                         g_variant_new("(i)", 0), "(b)");
  if (!shown) return false;
  g_variant_unref(shown);
  GVariant* opened =
      call(_item.service, _menu_path, "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), guint32(0)), nullptr);
  if (opened) g_variant_unref(opened);
  return opened != nullptr;
}

// Compares against shown labels, so pass "Save_As" rather than the raw "Save__As". Only the first
// entry with that label is clicked. Returns false when no entry matches or the event call fails.
bool TrayMenu::click(const std::string& label) const {
  for (const MenuEntry& entry : menu_entries(_item.service, _menu_path)) {
    if (entry.label != label) continue;
    GVariant* reply = call(
        _item.service, _menu_path, "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), guint32(0)), nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  return false;
}

std::string TrayMenu::item_property(const std::string& name) const {
  GVariant* value = get_property(_item.service, _item.path, "org.kde.StatusNotifierItem", name);
  if (!value) return {};
  // String values come back as they are; any other type comes back in GVariant's printed text
  // form.
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(value, nullptr)
                         : g_variant_print(value, FALSE);
  g_variant_unref(value);
  return text;
}

// command -v prints one line for each tool it finds, so the count "3" means all three are on PATH.
bool desktop_tools_present() {
  if (wayland_session())
    return run_command("command -v dbus-run-session weston weston-screenshooter | wc -l") == "3";
  return run_command("command -v dbus-run-session xvfb-run xdotool | wc -l") == "3";
}

// Only the exact value "wayland" selects Wayland; unset or any other value means X.
bool wayland_session() {
  const char* mode = std::getenv("QRL_DESKTOP_SESSION");
  return mode && std::string(mode) == "wayland";
}

// Polls NameHasOwner every 50 ms. A failed call counts as still owned, so it keeps retrying until
// the time is up.
bool wait_until_name_free(const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + k_wait;
  while (true) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    gboolean owned = TRUE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (!owned) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Captures only stdout, through popen, and ignores the exit status. Trailing newlines are
// stripped, and the result is empty when popen fails.
std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// The result differs by session: "a11y:<pid>:<name>" under Wayland, and the first X window id
// xdotool prints under X. The X-only helpers below expect that numeric id.
std::string wait_for_window(const std::string& name_pattern) {
  if (wayland_session()) {
    const auto end = std::chrono::steady_clock::now() + k_wait;
    std::string found;
    while ((found = shown_window(name_pattern)).empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return found;
  }
  // xdotool ends at once, with nothing found, when a window it walks goes
  // away under it (BadWindow), as the window of an agent that has just ended
  // does: it is asked again until the time is up.
  const auto end = std::chrono::steady_clock::now() + k_wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    // Each --sync search is bounded by the whole seconds left. Example: with 0.8 s left the cast
    // gives 0, and the loop returns empty before starting another.
    const std::string ids = run_command("timeout " + std::to_string(left.count()) +
                                        " xdotool search --sync --onlyvisible --name '" +
                                        name_pattern + "' 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool wait_until_gone(const std::string& name_pattern) {
  const auto end = std::chrono::steady_clock::now() + k_wait;
  // Under X the pattern goes to xdotool's --name inside single quotes; under Wayland it is an
  // ECMAScript regex matched by shown_window.
  const auto shown = [&] {
    if (wayland_session()) return !shown_window(name_pattern).empty();
    return !run_command("xdotool search --onlyvisible --name '" + name_pattern + "' 2>/dev/null")
                .empty();
  };
  while (shown()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Focuses the X window and waits for the focus to take hold, then sends the key names with held
// modifiers cleared.
void press_keys(const std::string& window, const std::string& keys) {
  if (wayland_session()) {
    throw std::runtime_error("press_keys(" + keys +
                             "): no key presses without X (skip the test there)");
  }
  run_command("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys);
}

void save_screenshot(const std::string& window, const std::string& path) {
  if (!wayland_session()) {
    // ImageMagick's import grabs just that window; a failure leaves no file and reports nothing.
    run_command("timeout 20 import -window " + window + " '" + path + "'");
    return;
  }
  // weston-screenshooter takes the whole output, into a file named by the
  // time in its working folder.
  char folder[] = "/tmp/qrl-screenshot-XXXXXX";
  // Failures here are silent too: without the folder, or when a command fails, no file is written.
  if (!mkdtemp(folder)) return;
  run_command(std::string("cd ") + folder +
              " && timeout 20 weston-screenshooter >/dev/null 2>&1 && mv -f " + folder +
              "/wayland-screenshot-*.png '" + path + "'");
  run_command(std::string("rm -rf ") + folder);
}

void request_close(const std::string& window) {
  if (wayland_session()) {
    throw std::runtime_error(
        "request_close: no window manager request without X (skip the test there)");
  }
  // The same WM_DELETE_WINDOW client message a window manager sends when the close button is
  // pressed. stoul needs the numeric id from the X path of wait_for_window.
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("no X display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  // Closing the display flushes the queued event to the server.
  XCloseDisplay(display);
}

// Unsets NO_AT_BRIDGE for its lifetime. At the end a non-empty earlier value is restored; an unset
// or empty one leaves the variable unset.
AccessibilityOn::AccessibilityOn() {
  const char* value = std::getenv("NO_AT_BRIDGE");
  _saved = value ? value : "";
  unsetenv("NO_AT_BRIDGE");
}

AccessibilityOn::~AccessibilityOn() {
  if (!_saved.empty()) setenv("NO_AT_BRIDGE", _saved.c_str(), 1);
}

namespace {

std::string accessible_name(AtspiAccessible* node) {
  // A null name reads as an empty string.
  gchar* name = atspi_accessible_get_name(node, nullptr);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

bool showing(AtspiAccessible* node) {
  // A missing state set counts as not showing.
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states) g_object_unref(states);
  return shown;
}

void collect_labels(AtspiAccessible* node, std::vector<std::string>& texts) {
  // Walks the whole subtree depth first with no depth limit, keeping only labels with non-empty
  // names.
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LABEL) {
    const std::string text = accessible_name(node);
    if (!text.empty()) texts.push_back(text);
  }
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i)
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      collect_labels(child, texts);
      g_object_unref(child);
    }
}

// The labels of process pid's top-level windows that want picks, read
// afresh: nothing here runs the main loop that keeps libatspi's cache.
std::vector<std::string> window_labels(int pid, const std::function<bool(AtspiAccessible*)>& want) {
  // Every application on the desktop is visited, but only those whose process id equals pid are
  // searched.
  std::vector<std::string> texts;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  // Clearing the cache is what makes names and states read fresh on every poll.
  atspi_accessible_clear_cache(desktop);
  const int applications = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < applications; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!application) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(application, nullptr)) == pid) {
      const int windows = atspi_accessible_get_child_count(application, nullptr);
      for (int w = 0; w < windows; ++w) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(application, w, nullptr);
        if (!window) continue;
        if (want(window)) collect_labels(window, texts);
        g_object_unref(window);
      }
    }
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return texts;
}

std::vector<std::string> shown_dialog_texts(int pid) {
  // Only alert and dialog windows that are currently showing count.
  return window_labels(pid, [](AtspiAccessible* window) {
    const AtspiRole role = atspi_accessible_get_role(window, nullptr);
    return (role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_DIALOG) && showing(window);
  });
}

std::string shown_window(const std::string& name_pattern) {
  // Returns the first showing window, across all applications, whose name contains a regex match;
  // std::regex throws on an invalid pattern. Example: "Settings" matches "App Settings" and gives
  // "a11y:<pid>:App Settings".
  atspi_init();
  const std::regex pattern(name_pattern);
  std::string found;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  atspi_accessible_clear_cache(desktop);
  const int applications = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < applications && found.empty(); ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!application) continue;
    const int windows = atspi_accessible_get_child_count(application, nullptr);
    for (int w = 0; w < windows && found.empty(); ++w) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(application, w, nullptr);
      if (!window) continue;
      const std::string name = accessible_name(window);
      if (showing(window) && std::regex_search(name, pattern))
        found = "a11y:" + std::to_string(atspi_accessible_get_process_id(application, nullptr)) +
                ":" + name;
      g_object_unref(window);
    }
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return found;
}

std::string text_of(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (!text) return {};
  std::string value;
  // Offsets 0 to -1 ask for the whole text.
  if (gchar* all = atspi_text_get_text(text, 0, -1, nullptr)) {
    value = all;
    g_free(all);
  }
  g_object_unref(text);
  return value;
}

// The tree below node, depth first; web pages are deep, but not this deep.
void collect_nodes(AtspiAccessible* node, std::vector<AccessibleNode>& nodes, int depth) {
  // The window is depth 0, so at most 61 levels are collected, in pre-order.
  if (depth > 60) return;
  AccessibleNode entry;
  if (gchar* role = atspi_accessible_get_role_name(node, nullptr)) {
    entry.role = role;
    g_free(role);
  }
  entry.name = accessible_name(node);
  entry.text = text_of(node);
  if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
    entry.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    entry.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
  }
  nodes.push_back(entry);
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i)
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      collect_nodes(child, nodes, depth + 1);
      g_object_unref(child);
    }
}

// The application of process pid on the accessibility bus, or null.
AtspiAccessible* application_of(int pid) {
  // The caller owns the returned reference; every non-matching application is released here.
  AtspiAccessible* desktop = atspi_get_desktop(0);
  atspi_accessible_clear_cache(desktop);
  AtspiAccessible* found = nullptr;
  const int applications = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < applications && !found; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!application) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(application, nullptr)) == pid)
      found = application;
    else
      g_object_unref(application);
  }
  g_object_unref(desktop);
  return found;
}

bool press_button_below(AtspiAccessible* node, const std::string& label, int depth) {
  // Only the first action, index 0, is performed. A matching button whose action fails returns
  // false, so the search goes on through later siblings.
  if (depth > 30) return false;
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON &&
      accessible_name(node) == label) {
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (!action) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
  }
  const int count = atspi_accessible_get_child_count(node, nullptr);
  bool done = false;
  for (int i = 0; i < count && !done; ++i)
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      done = press_button_below(child, label, depth + 1);
      g_object_unref(child);
    }
  return done;
}

}  // namespace

std::vector<AccessibleNode> accessible_nodes(int pid) {
  // Flattens every showing top-level window of pid in pre-order; empty when the process has no
  // application on the accessibility bus.
  atspi_init();
  std::vector<AccessibleNode> nodes;
  AtspiAccessible* application = application_of(pid);
  if (!application) return nodes;
  const int windows = atspi_accessible_get_child_count(application, nullptr);
  for (int w = 0; w < windows; ++w)
    if (AtspiAccessible* window = atspi_accessible_get_child_at_index(application, w, nullptr)) {
      if (showing(window)) collect_nodes(window, nodes, 0);
      g_object_unref(window);
    }
  g_object_unref(application);
  return nodes;
}

bool wait_for_nodes(int pid, const std::function<bool(const std::vector<AccessibleNode>&)>& check) {
  // Rereads the whole tree every 200 ms until check accepts it or k_wait passes.
  const auto end = std::chrono::steady_clock::now() + k_wait;
  while (!check(accessible_nodes(pid))) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

bool press_dialog_button(int pid, const std::string& label) {
  // Retries every 200 ms, since the dialog or its button may not be on the bus yet, and looks only
  // inside showing alert and dialog windows.
  atspi_init();
  const auto end = std::chrono::steady_clock::now() + k_wait;
  while (true) {
    bool pressed = false;
    if (AtspiAccessible* application = application_of(pid)) {
      const int windows = atspi_accessible_get_child_count(application, nullptr);
      for (int w = 0; w < windows && !pressed; ++w)
        if (AtspiAccessible* window =
                atspi_accessible_get_child_at_index(application, w, nullptr)) {
          const AtspiRole role = atspi_accessible_get_role(window, nullptr);
          if ((role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_DIALOG) && showing(window))
            pressed = press_button_below(window, label, 0);
          g_object_unref(window);
        }
      g_object_unref(application);
    }
    if (pressed) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::vector<std::string> window_texts(int pid, const std::string& name) {
  // The window name must equal name exactly, unlike the regex search in shown_window.
  atspi_init();
  return window_labels(pid, [&name](AtspiAccessible* window) {
    return accessible_name(window) == name && showing(window);
  });
}

bool wait_for_window_text(int pid, const std::string& name, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + k_wait;
  while (true) {
    // A label must equal text exactly, not just contain it.
    for (const std::string& shown : window_texts(pid, name))
      if (shown == text) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::vector<std::string> dialog_texts(int pid) {
  // Waits until some showing dialog of pid has at least one label; returns empty after k_wait.
  atspi_init();
  const auto end = std::chrono::steady_clock::now() + k_wait;
  std::vector<std::string> texts;
  while ((texts = shown_dialog_texts(pid)).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return texts;
}

}  // namespace qrl::testing
