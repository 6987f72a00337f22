/*
 * Serves a tray icon on the session bus as two GDBus objects, a StatusNotifierItem and its
 * com.canonical.dbusmenu menu, answering the panel's calls and property reads directly from
 * vtables. Tray owns an Item, which holds the exported objects, the current menu and the icon
 * state, and a Watch, which follows the watcher's bus name, registers the item whenever the
 * watcher appears and tracks whether a host is registered. Panel calls reach Item::on_method and
 * on_get_property; clicks and menu openings go out through Tray's Handlers; set_menu and set_state
 * change Item's state and then emit signals so panels read it again. The watch starts only after
 * both objects are exported, and it is torn down before them.
 */
#include "shell/desktop/Tray.h"

#include "logging/NativeAppLogging.h"
#include "shell/AgentStatus.h"

#include <Poco/String.h>

#include <gio/gio.h>

namespace qrl::shell::desktop {
namespace {

// The watcher is reached by this well-known name and path; the item and its menu live at the two
// fixed paths below, and the item's Menu property points panels at the menu path.
const char* const k_watcher_name = "org.kde.StatusNotifierWatcher";
const char* const k_watcher_path = "/StatusNotifierWatcher";
const char* const k_watcher_interface = "org.kde.StatusNotifierWatcher";
const char* const k_item_path = "/StatusNotifierItem";
const char* const k_item_interface = "org.kde.StatusNotifierItem";
const char* const k_menu_path = "/MenuBar";
const char* const k_menu_interface = "com.canonical.dbusmenu";

// What panels read of an item (with the IconThemePath and
// IconAccessibleDesc that Ayatana's items carry too) and of its menu.
const char* const k_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <signal name="NewIconThemePath"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// A menu label as dbusmenu takes it: an underscore marks the access key,
// so one that is meant is doubled.
std::string menu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    // Doubling keeps a literal underscore: "a_b" becomes "a__b", which the panel shows as "a_b"
    // with no access key.
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

}  // namespace

// The first entry has action none, so the panel shows it disabled. Only signed_out gets "Sign In";
// every other state gets "Sign Out". The separator's label is empty.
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
  // The comparison ignores case, so "QUORLIN" gets the envelope; any other name, the empty one
  // included, gets the globe.
  return Poco::icompare(brand_name, "quorlin") == 0 ? "quorlin-envelope" : "belvane-globe";
}

std::string tray_state_icon_name(const std::string& brand_name, sign_in_state state) {
  // signed_in gives "-signed-in", waiting_for_service gives "-waiting", and any other state gives
  // "-signed-out"; for example ("Quorlin", signed_in) yields "com.quorlin.Connect-signed-in".
  const char* suffix = state == sign_in_state::signed_in             ? "-signed-in"
                       : state == sign_in_state::waiting_for_service ? "-waiting"
                                                                     : "-signed-out";
  return (Poco::icompare(brand_name, "quorlin") == 0 ? "com.quorlin.Connect"
                                                     : "com.belvane.Connect") +
         std::string(suffix);
}

// The item and its menu as objects on the bus. The root is 0; each menu's
// entries have ids of their own, in order, never those of an earlier menu:
// a panel that keeps what it knew of an id (GNOME's) would show the old
// labels. Each new menu is a new layout revision, which panels fetch again
// when told.
struct Tray::Item {
  // Back pointer used to reach Tray's handlers and host state from bus callbacks.
  Tray* tray = nullptr;
  // A reference taken by the constructor and dropped by the destructor; null when Tray got no bus,
  // which makes emit do nothing.
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // Registration ids of the two objects; 0 while not registered.
  guint item_object = 0;
  guint menu_object = 0;
  std::string id, icon_folder, icon_name, description, title;
  std::vector<MenuEntry> entries;
  // Entry i has id first_id + i; set_menu moves first_id past the ids of the menu it replaces.
  gint32 first_id = 1;  // the id of entries[0]
  // Bumped by each set_menu, so the first menu is revision 1; sent in GetLayout replies and
  // LayoutUpdated.
  guint32 revision = 0;

  // The objects are unregistered before the connection reference is dropped, so the vtable is no
  // longer dispatched with this Item as its data.
  ~Item() {
    if (bus) {
      if (item_object) g_dbus_connection_unregister_object(bus, item_object);
      if (menu_object) g_dbus_connection_unregister_object(bus, menu_object);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
  }

  // A null destination broadcasts the signal to every listener on the bus.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    if (bus)
      g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, parameters, nullptr);
  }

  // Returns a new floating value, or null for a name not listed, which on_get_property turns into
  // an error. The Pixmap check comes before the catch-all "Name" suffix, and IconName is matched
  // before either, so each name takes the first branch that fits.
  GVariant* item_property(const gchar* name) const {
    const auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
    if (g_strcmp0(name, "Category") == 0) return text("ApplicationStatus");
    if (g_strcmp0(name, "Id") == 0) return text(id);
    if (g_strcmp0(name, "Title") == 0) return text(title);
    if (g_strcmp0(name, "Status") == 0) return text("Active");
    if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(name, "IconThemePath") == 0) return text(icon_folder);
    if (g_strcmp0(name, "IconName") == 0) return text(icon_name);
    if (g_strcmp0(name, "IconAccessibleDesc") == 0) return text(description);
    // The icon is given only by name, found in IconThemePath, so every pixmap is an empty array.
    if (g_str_has_suffix(name, "Pixmap"))
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    // The tool tip struct is the icon name, no pixmaps, the title as heading and the description
    // as its text.
    if (g_strcmp0(name, "ToolTip") == 0)
      return g_variant_new("(s@a(iiay)ss)", icon_name.c_str(),
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), title.c_str(),
                           description.c_str());
    if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(k_menu_path);
    if (g_str_has_suffix(name, "Name")) return text("");  // overlay, attention, movie
    return nullptr;
  }

  // The menu's properties do not depend on the Item, hence static.
  static GVariant* menu_property(const gchar* name) {
    if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
    if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
    if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  bool known(gint32 entry) const {
    // The root (0) is always known; other ids must fall in the current range. With first_id 7 and
    // six entries, ids 7 to 12 are known, and 3 (from an earlier menu) is not.
    return entry == 0 || (entry >= first_id && entry - first_id < gint32(entries.size()));
  }
  // Precondition: known(entry) holds and entry is not 0.
  const MenuEntry& entry_at(gint32 entry) const { return entries[size_t(entry - first_id)]; }

  // The properties of entry (0: the root) that wanted names (all when
  // empty), as a{sv}.
  GVariant* entry_properties(gint32 entry, GVariant* wanted) const {
    // A separator asked only for "label" yields an empty dictionary, since it has no label.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const auto add = [&](const char* name, GVariant* value) {
      const gsize count = wanted ? g_variant_n_children(wanted) : 0;
      bool asked = count == 0;
      for (gsize i = 0; i < count && !asked; ++i) {
        const gchar* name_asked = nullptr;
        g_variant_get_child(wanted, i, "&s", &name_asked);
        asked = g_strcmp0(name_asked, name) == 0;
      }
      // A value not asked for is still floating; sinking and then releasing it frees it.
      if (asked)
        g_variant_builder_add(&builder, "{sv}", name, value);
      else
        g_variant_unref(g_variant_ref_sink(value));
    };
    if (entry == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else {
      const MenuEntry& shown = entry_at(entry);
      if (shown.action == menu_action::separator) {
        add("type", g_variant_new_string("separator"));
      } else {
        add("label", g_variant_new_string(menu_label(shown.label).c_str()));
        // Entries with action none are greyed out: they are text, not choices.
        add("enabled", g_variant_new_boolean(shown.action != menu_action::none));
      }
      add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
  }

  // (ia{sv}av) of entry with its children down to depth (-1: all).
  GVariant* layout(gint32 entry, gint32 depth, GVariant* wanted) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children, and each is built with depth 0, so a child's layout is a leaf; a
    // non-root parent, or a depth of 0, gives no children.
    if (entry == 0 && depth != 0)
      for (size_t i = 0; i < entries.size(); ++i)
        g_variant_builder_add(&children, "v", layout(first_id + gint32(i), 0, wanted));
    return g_variant_new("(i@a{sv}av)", entry, entry_properties(entry, wanted), &children);
  }

  void opening() {
    if (tray->_handlers.menu_opening) tray->_handlers.menu_opening();
  }

  // A click on entry, after its call has been answered.
  void clicked(gint32 entry) {
    // Ignores the root, ids from an earlier menu, and entries that are text or separators.
    if (entry <= 0 || !known(entry)) return;
    const menu_action action = entry_at(entry).action;
    if (action == menu_action::none || action == menu_action::separator) return;
    if (tray->_handlers.chosen) tray->_handlers.chosen(action);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    // Both objects share this vtable, so anything not on the item interface is taken as a menu
    // call.
    auto* item = static_cast<Item*>(data);
    if (g_strcmp0(interface, k_item_interface) == 0) {
      // The panel shows the menu itself (ItemIsMenu). Panels that call
      // Activate all the same show the menu when it fails, as they do for
      // items that have no Activate.
      if (g_strcmp0(method, "Activate") == 0)
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "the item is a menu");
      else
        g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (g_strcmp0(method, "GetLayout") == 0) {
      gint32 parent = 0, depth = 0;
      GVariant* wanted = nullptr;
      // wanted is a reference owned here, released after the reply is built.
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &wanted);
      // An id from an earlier menu gets InvalidArgs, so a panel holding a stale id refetches
      // rather than showing an old entry.
      if (item->known(parent))
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", item->revision, item->layout(parent, depth, wanted)));
      else
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such menu entry");
      g_variant_unref(wanted);
    } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
      GVariant* ids = nullptr;
      GVariant* wanted = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &wanted);
      GVariantBuilder found;
      g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
      for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
        gint32 entry = 0;
        g_variant_get_child(ids, i, "i", &entry);
        // Unknown ids are left out of the reply rather than reported.
        if (item->known(entry))
          g_variant_builder_add(&found, "(i@a{sv})", entry, item->entry_properties(entry, wanted));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
      g_variant_unref(ids);
      g_variant_unref(wanted);
    } else if (g_strcmp0(method, "GetProperty") == 0) {
      gint32 entry = 0;
      const gchar* name = nullptr;
      g_variant_get(parameters, "(i&s)", &entry, &name);
      // Builds every property of the entry, then looks up the one asked for; an unknown entry or
      // name both end in InvalidArgs.
      GVariant* one = item->known(entry) ? item->entry_properties(entry, nullptr) : nullptr;
      GVariant* value = one ? g_variant_lookup_value(one, name, nullptr) : nullptr;
      if (value)
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      else
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
      if (value) g_variant_unref(value);
      // one was never sunk, so it is sunk and released here; value came from the lookup and is
      // owned.
      if (one) g_variant_unref(g_variant_ref_sink(one));
    } else if (g_strcmp0(method, "Event") == 0) {
      gint32 entry = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &entry, &event, nullptr, nullptr);
      const bool click = g_strcmp0(event, "clicked") == 0;
      // Only "opened" on the root counts as the user opening the menu.
      const bool opened = entry == 0 && g_strcmp0(event, "opened") == 0;
      // Answered before the handlers run, so a handler that takes long or ends the app does not
      // leave the panel's call waiting.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (click) item->clicked(entry);
      if (opened) item->opening();
    } else if (g_strcmp0(method, "EventGroup") == 0) {
      GVariant* events = nullptr;
      g_variant_get(parameters, "(@a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 click = -1;  // the first click only: it may end the menu
      // Unknown ids go back in the error list; events other than a first click are accepted and
      // ignored.
      for (gsize i = 0; i < g_variant_n_children(events); ++i) {
        gint32 entry = 0;
        const gchar* event = nullptr;
        g_variant_get_child(events, i, "(i&svu)", &entry, &event, nullptr, nullptr);
        if (!item->known(entry))
          g_variant_builder_add(&errors, "i", entry);
        else if (click < 0 && g_strcmp0(event, "clicked") == 0)
          click = entry;
      }
      g_variant_unref(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      if (click >= 0) item->clicked(click);
    } else if (g_strcmp0(method, "AboutToShow") == 0) {
      // Not taken as the user opening the menu: GNOME asks it when it
      // first attaches. "opened" says so.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
      // Nothing needs updating and no id is in error, so both lists are empty.
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                   const gchar* interface, const gchar* name, GError** error,
                                   gpointer data) {
    const auto* item = static_cast<const Item*>(data);
    GVariant* value = g_strcmp0(interface, k_item_interface) == 0 ? item->item_property(name)
                                                                  : menu_property(name);
    // GDBus replies to the panel with this error when null is returned.
    if (!value)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  bool export_objects() {
    node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    // One vtable serves both objects with this Item as user data; there is no set_property, so
    // every property is read-only.
    const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    GError* error = nullptr;
    item_object = g_dbus_connection_register_object(
        bus, k_item_path, g_dbus_node_info_lookup_interface(node, k_item_interface), &vtable, this,
        nullptr, &error);
    // The menu is registered only if the item was; an error from either is logged once below.
    if (item_object)
      menu_object = g_dbus_connection_register_object(
          bus, k_menu_path, g_dbus_node_info_lookup_interface(node, k_menu_interface), &vtable,
          this, nullptr, &error);
    if (error) {
      QRL_WARNING("the tray item cannot be put on the session bus: %s", error->message);
      g_error_free(error);
    }
    // False makes the constructor skip the watch, so an item without its menu is never announced.
    return item_object && menu_object;
  }
};

// Follows the watcher's bus name and its IsStatusNotifierHostRegistered
// property (read when the name appears, then kept by the watcher's
// StatusNotifierHostRegistered/Unregistered signals).
struct Tray::Watch {
  Tray* tray = nullptr;
  guint name_watch = 0;
  guint registered_signal = 0;
  guint unregistered_signal = 0;
  // A reference held while the watcher's signals are subscribed, since the subscription ids belong
  // to it.
  GDBusConnection* connection = nullptr;
  // Cancels the pending Get and RegisterStatusNotifierItem calls when the Watch goes.
  GCancellable* cancellable = g_cancellable_new();

  ~Watch() {
    // Cancelling first makes any pending on_property run later with no reply, so it returns before
    // using the freed Watch.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    unsubscribe();
    if (name_watch) g_bus_unwatch_name(name_watch);
  }

  void unsubscribe() {
    // Does nothing when not subscribed; on_appeared calls it first so a watcher that comes again
    // is not subscribed twice.
    if (!connection) return;
    g_dbus_connection_signal_unsubscribe(connection, registered_signal);
    g_dbus_connection_signal_unsubscribe(connection, unregistered_signal);
    g_object_unref(connection);
    connection = nullptr;
  }

  // A host that goes may leave others (two panels with a tray each): the
  // watcher is asked again.
  static void on_host_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer self) {
    auto* watch = static_cast<Watch*>(self);
    // A new host is enough to say one exists; a host that goes only means the watcher must be
    // asked whether any remain.
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0)
      watch->tray->set_host_available(true);
    else
      watch->ask_host(bus);
  }

  void ask_host(GDBusConnection* bus) {
    // Asynchronous, answered in on_property; -1 uses the default timeout.
    g_dbus_connection_call(
        bus, k_watcher_name, k_watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", k_watcher_interface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_property, this);
  }

  static void on_property(GObject* source, GAsyncResult* result, gpointer self) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // cancelled, or a watcher without the property: no host known
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value that is not boolean counts as no host. On no reply at all, the state is left as it
    // was, unknown included.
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
    // A watcher that comes (again: a panel restarted) learns of the item.
    g_dbus_connection_call(bus, name, k_watcher_path, k_watcher_interface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", k_item_path), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, watch->cancellable, nullptr, nullptr);
    // Signals are matched on the owner's unique name, so only the current watcher's announcements
    // count.
    for (auto [signal, id] : {std::pair{"StatusNotifierHostRegistered", &watch->registered_signal},
                              {"StatusNotifierHostUnregistered", &watch->unregistered_signal}})
      *id = g_dbus_connection_signal_subscribe(bus, owner, k_watcher_interface, signal,
                                               k_watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               on_host_signal, watch, nullptr);
    watch->ask_host(bus);
  }

  // GIO also calls this when the watcher is absent from the start, which turns the unknown state
  // into "none".
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* watch = static_cast<Watch*>(self);
    watch->unsubscribe();
    watch->tray->set_host_available(false);
  }
};

Tray::Tray(GDBusConnection* bus, const std::string& item_id, const std::string& icon_folder,
           const std::string& icon_name, const std::string& title, Handlers handlers)
    : _handlers(std::move(handlers)), _item(std::make_unique<Item>()) {
  // The Item gets its state before the bus check, so a Tray without a bus still keeps its menu and
  // icon; set_menu and set_state then only update memory.
  _item->tray = this;
  _item->id = item_id;
  _item->icon_folder = icon_folder;
  _item->icon_name = icon_name;
  _item->title = title;
  if (!bus) return;
  _item->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  // An item the panel could not read is not announced.
  if (!_item->export_objects()) return;
  _watch = std::make_unique<Watch>();
  _watch->tray = this;
  // The Watch is passed as a raw pointer; it stays valid because the name watch is removed in
  // Watch's destructor.
  _watch->name_watch =
      g_bus_watch_name_on_connection(bus, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     Watch::on_appeared, Watch::on_vanished, _watch.get(), nullptr);
}

Tray::~Tray() {
  // The watch goes first, so its callbacks stop before the exported objects are unregistered.
  _watch.reset();
  _item.reset();
}

void Tray::set_menu(const std::vector<MenuEntry>& entries) {
  // Ids never repeat: with first_id 1 and six entries the old ids are 1 to 6, and the new menu's
  // become 7 and up.
  _item->first_id += gint32(_item->entries.size());
  _item->entries = entries;
  ++_item->revision;
  // Parent 0 tells panels the whole tree changed, at the new revision.
  _item->emit(k_menu_path, k_menu_interface, "LayoutUpdated",
              g_variant_new("(ui)", _item->revision, 0));
}

void Tray::set_state(const std::string& icon_name, const std::string& description,
                     const std::string& title) {
  _item->icon_name = icon_name;
  _item->description = description;
  _item->title = title;
  // The signals carry no values; panels read the properties again.
  for (const char* signal : {"NewIcon", "NewTitle", "NewToolTip"})
    _item->emit(k_item_path, k_item_interface, signal, nullptr);
}

void Tray::set_host_available(bool available) {
  // _host starts at -1, so the first report, false included, always reaches host_changed; repeats
  // of the same value are dropped.
  if (_host == int(available)) return;
  _host = available;
  if (_handlers.host_changed) _handlers.host_changed(available);
}

}  // namespace qrl::shell::desktop
