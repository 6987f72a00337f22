/*
 * Shows notices by calling Notify on the session's notification service over D-Bus and routes its
 * ActionInvoked signals back to the action callback. Notices owns a shared State. The signal
 * subscription holds a raw pointer to it and each pending Notify call a weak one, so a reply
 * arriving after the object is gone finds no state. The destructor cancels outstanding calls and
 * unsubscribes. Only ids returned by Notify go into ours, so signals about other programs' notices
 * are ignored, and each of our ids fires its action once.
 */
#include "shell/desktop/Notices.h"

#include "logging/NativeAppLogging.h"

#include <gio/gio.h>

#include <set>

namespace qrl::shell::desktop {
namespace {

const char* const k_service = "org.freedesktop.Notifications";
const char* const k_path = "/org/freedesktop/Notifications";
const char* const k_interface = "org.freedesktop.Notifications";
// A server that is there answers at once; one that is being started on
// demand gets this long.
constexpr int k_notify_timeout_ms = 10000;

}  // namespace

struct Notices::State {
  GDBusConnection* bus = nullptr;
  std::string app_name;
  std::string icon;
  std::function<void(const std::string&)> action;
  std::set<guint32> ours;  // the ids the server gave our notices
  guint signal = 0;
  // Shared by every Notify call of this object; cancelling it in the destructor makes pending
  // replies end with G_IO_ERROR_CANCELLED.
  GCancellable* cancellable = g_cancellable_new();
};

namespace {

// Allocated per call and owned by the reply callback, which deletes it through the unique_ptr.
struct Sent {
  std::weak_ptr<Notices::State> state;
  std::function<void()> unavailable;
};

}  // namespace

Notices::Notices(GDBusConnection* bus, std::string app_name, std::string icon,
                 std::function<void(const std::string& key)> action)
    : _state(std::make_shared<State>()) {
  // Takes its own reference, released in the destructor. A null bus leaves the object without a
  // subscription and makes every send run unavailable at once.
  _state->bus = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
  _state->app_name = std::move(app_name);
  _state->icon = std::move(icon);
  _state->action = std::move(action);
  if (!_state->bus) return;
  // Any sender is accepted; the id check in the handler is what keeps out other programs' notices.
  _state->signal = g_dbus_connection_signal_subscribe(
      _state->bus, nullptr, k_interface, "ActionInvoked", k_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        auto* state = static_cast<State*>(data);
        guint32 id = 0;
        const gchar* key = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        g_variant_get(parameters, "(u&s)", &id, &key);
        if (!state->ours.count(id)) return;  // another program's notice
        // Erased before the action runs, so an id acts at most once.
        state->ours.erase(id);
        if (state->action) state->action(key);
      },
      _state.get(), nullptr);
}

Notices::~Notices() {
  g_cancellable_cancel(_state->cancellable);
  g_object_unref(_state->cancellable);
  if (_state->bus) {
    g_dbus_connection_signal_unsubscribe(_state->bus, _state->signal);
    g_object_unref(_state->bus);
  }
}

void Notices::send(const std::string& summary, const std::string& body, const std::string& key,
                   const std::string& label, std::function<void()> unavailable) {
  if (!_state->bus) {
    unavailable();
    return;
  }
  // A null-ended array of key and label pairs, as the "as" argument takes it; here one pair.
  const char* actions[] = {key.c_str(), label.c_str(), nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Normal urgency: the session ended, nothing is lost that signing in
  // again does not bring back.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  g_dbus_connection_call(
      _state->bus, k_service, k_path, k_interface, "Notify",
      g_variant_new("(susss^as@a{sv}i)", _state->app_name.c_str(), guint32(0), _state->icon.c_str(),
                    summary.c_str(), body.c_str(), actions, g_variant_builder_end(&hints),
                    gint32(-1)),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, k_notify_timeout_ms, _state->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          // Cancelled means the Notices is being destroyed: nothing is logged and no fallback
          // runs.
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (!cancelled)
            QRL_NOTICE("No desktop notification (%s): the window shows instead", error->message);
          g_error_free(error);
          // The fallback runs only while the Notices still exists.
          if (!cancelled && !sent->state.expired()) sent->unavailable();
          return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // An id that arrives after the Notices is gone is dropped.
        if (auto state = sent->state.lock()) state->ours.insert(id);
      },
      new Sent{_state, std::move(unavailable)});
}

}  // namespace qrl::shell::desktop
