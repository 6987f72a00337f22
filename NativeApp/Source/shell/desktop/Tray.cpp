#include "shell/desktop/Tray.h"

#include "shell/AgentStatus.h"

#include <Poco/String.h>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace qrl::shell::desktop {
namespace {

const char* const k_watcher_name = "org.kde.StatusNotifierWatcher";
const char* const k_watcher_path = "/StatusNotifierWatcher";
const char* const k_watcher_interface = "org.kde.StatusNotifierWatcher";

struct ItemData {
  std::function<void(menu_action)>* chosen;
  menu_action action;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  (*item->chosen)(item->action);
}

}  // namespace

std::vector<MenuEntry> tray_menu(const std::string& launch_name, sign_in_state state,
                                 const std::string& user, const std::string& app_name) {
  std::vector<MenuEntry> entries;
  entries.push_back({state_text(state, user), menu_action::none});
  entries.push_back({"Launch " + launch_name, menu_action::launch});
  entries.push_back({"Status\u2026", menu_action::status});
  entries.push_back(state == sign_in_state::signed_out
                        ? MenuEntry{"Sign In", menu_action::sign_in}
                        : MenuEntry{"Sign Out", menu_action::sign_out});
  entries.push_back({{}, menu_action::separator});
  entries.push_back({"Exit " + app_name, menu_action::exit});
  return entries;
}

std::string tray_icon_name(const std::string& brand_name) {
  return Poco::icompare(brand_name, "quorlin") == 0 ? "quorlin-envelope" : "belvane-globe";
}

std::string tray_state_icon_name(const std::string& brand_name, sign_in_state state) {
  const char* suffix = state == sign_in_state::signed_in             ? "-signed-in"
                       : state == sign_in_state::waiting_for_service ? "-waiting"
                                                                     : "-signed-out";
  return (Poco::icompare(brand_name, "quorlin") == 0 ? "com.quorlin.Connect"
                                                     : "com.belvane.Connect") +
         std::string(suffix);
}

// Follows the watcher's bus name and its IsStatusNotifierHostRegistered
// property (read when the name appears, then kept by the watcher's
// StatusNotifierHostRegistered/Unregistered signals).
struct Tray::Watch {
  Tray* tray = nullptr;
  guint name_watch = 0;
  guint registered_signal = 0;
  guint unregistered_signal = 0;
  GDBusConnection* connection = nullptr;
  GCancellable* cancellable = g_cancellable_new();

  ~Watch() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    unsubscribe();
    if (name_watch) g_bus_unwatch_name(name_watch);
  }

  void unsubscribe() {
    if (!connection) return;
    g_dbus_connection_signal_unsubscribe(connection, registered_signal);
    g_dbus_connection_signal_unsubscribe(connection, unregistered_signal);
    g_object_unref(connection);
    connection = nullptr;
  }

  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer self) {
    static_cast<Watch*>(self)->tray->set_host_available(
        g_strcmp0(signal, "StatusNotifierHostRegistered") == 0);
  }

  static void on_property(GObject* source, GAsyncResult* result, gpointer self) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // cancelled, or a watcher without the property: no host known
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    static_cast<Watch*>(self)->tray->set_host_available(registered);
  }

  static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                          gpointer self) {
    auto* watch = static_cast<Watch*>(self);
    watch->unsubscribe();
    watch->connection = G_DBUS_CONNECTION(g_object_ref(bus));
    for (auto [signal, id] : {std::pair{"StatusNotifierHostRegistered", &watch->registered_signal},
                              {"StatusNotifierHostUnregistered", &watch->unregistered_signal}})
      *id = g_dbus_connection_signal_subscribe(bus, owner, k_watcher_interface, signal,
                                               k_watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               on_host_signal, watch, nullptr);
    g_dbus_connection_call(
        bus, name, k_watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", k_watcher_interface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, watch->cancellable, on_property, watch);
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* watch = static_cast<Watch*>(self);
    watch->unsubscribe();
    watch->tray->set_host_available(false);
  }
};

Tray::Tray(const std::string& item_id, const std::string& icon_folder, const std::string& icon_name,
           const std::string& title, Handlers handlers)
    : _handlers(std::move(handlers)) {
  AppIndicator* indicator =
      app_indicator_new_with_path(item_id.c_str(), icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  _indicator = indicator;
  _watch = std::make_unique<Watch>();
  _watch->tray = this;
  _watch->name_watch =
      g_bus_watch_name(G_BUS_TYPE_SESSION, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                       Watch::on_appeared, Watch::on_vanished, _watch.get(), nullptr);
}

Tray::~Tray() {
  _watch.reset();
  if (_indicator) g_object_unref(_indicator);
}

void Tray::set_menu(const std::vector<MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : entries) {
    if (entry.action == menu_action::separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    if (entry.action == menu_action::none) {
      gtk_widget_set_sensitive(item, FALSE);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      continue;
    }
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_item_activated),
        new ItemData{&_handlers.chosen, entry.action},
        [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The indicator takes its own reference; the previous menu goes with it.
  app_indicator_set_menu(static_cast<AppIndicator*>(_indicator), GTK_MENU(menu));
  _menu = menu;
}

void Tray::set_state(const std::string& icon_name, const std::string& description,
                     const std::string& title) {
  auto* indicator = static_cast<AppIndicator*>(_indicator);
  app_indicator_set_icon_full(indicator, icon_name.c_str(), description.c_str());
  app_indicator_set_title(indicator, title.c_str());
}

void Tray::set_host_available(bool available) {
  if (_host == int(available)) return;
  _host = available;
  if (_handlers.host_changed) _handlers.host_changed(available);
}

}  // namespace qrl::shell::desktop
