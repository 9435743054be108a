// A stand-in for the desktop's notification server, for tests on a private session bus.
// It owns org.freedesktop.Notifications, answers Notify with increasing ids and appends one
// JSON line per call to the record file; Click(id) on its test interface sends the
// ActionInvoked signal that a click on the notification would send.
//   quorvel-notification-standin <record-file>
// Prints "ready" on stdout once the name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Answers D-Bus calls from a single handler on the main loop and keeps a record of the
// notifications it receives. Both interfaces below are registered at one object path before the
// bus name is requested, so a caller that has seen "ready" finds them in place. The record file's
// name and the id counter are globals without a lock, as the handler runs on the loop's thread.
// Losing the name, or failing to get it, ends the loop and the process with status 1.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.quorvel.test.NotificationStandIn">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

std::string record_file;
// Starts at 1 because the notification protocol does not allow 0 as an id.
guint32 next_id = 1;

// Opening and closing the file for each line flushes it, so another process can read the line as
// soon as the call is answered.
void record(const nlohmann::json& line) {
    std::ofstream out(record_file, std::ios::app);
    out << line.dump() << '\n';
}

// Picks the branch by method name alone, whichever interface was called. Each path must complete
// the invocation exactly once, or the caller waits until its timeout.
void on_call(GDBusConnection* bus, const gchar*, const gchar* path, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
    std::string name(method);
    if (name == "Notify") {
        const gchar *app_name, *icon, *summary, *body;
        guint32 replaces;
        GVariantIter* actions;
        GVariantIter* hints;
        gint32 timeout;
        // The order follows the arguments in the XML above. Strings taken with & belong to
        // parameters and must not be freed; the two iterators are owned here and are freed below.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary,
                      &body, &actions, &hints, &timeout);
        // Takes the id before it is advanced, so the line carries the same number as the answer. A
        // call that replaces a notification is recorded as such but still gets a new id.
        nlohmann::json line = {{"id", next_id},
                               {"app_name", app_name},
                               {"app_icon", icon},
                               {"summary", summary},
                               {"body", body},
                               {"timeout", timeout},
                               {"replaces", replaces},
                               {"actions", nlohmann::json::array()},
                               {"hints", nlohmann::json::object()}};
        const gchar* action;
        while (g_variant_iter_next(actions, "&s", &action)) line["actions"].push_back(action);
        const gchar* key;
        GVariant* value;
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            // Hints of other types are left out of the record, so a test cannot see them.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                line["hints"][key] = g_variant_get_string(value, nullptr);
            // Each round hands over a reference to the value, which has to be released whether it
            // was recorded or not.
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        // Written before the answer goes out: a client that knows its id can already find the
        // line.
        record(line);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
    } else if (name == "Click") {
        guint32 id;
        g_variant_get(parameters, "(u)", &id);
        // Without a destination the signal goes to every subscriber. The id is not compared with
        // those handed out, so Click(9999) emits a signal too.
        g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"),
                                      nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        const gchar* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "stand-in", "quorvel tests", "1", "1.2"));
    } else {
        // CloseNotification ends here with an empty answer, and no NotificationClosed signal
        // follows.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    (void)interface;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <record-file>\n", argv[0]);
        return 2;
    }
    record_file = argv[1];
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    for (int i = 0; node->interfaces[i]; ++i) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          node->interfaces[i], &vtable, nullptr, nullptr, nullptr);
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Without queueing, a name that is already taken reports failure at once instead of leaving
    // the process waiting for its turn.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            // Output to a pipe is buffered, so without the flush a parent waiting for this line
            // would hang.
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            std::fprintf(stderr, "cannot own org.freedesktop.Notifications\n");
            g_main_loop_quit(static_cast<GMainLoop*>(data));
        },
        loop, nullptr);
    // Returns only after the name was lost or refused; a normal run is ended from outside by a
    // signal.
    g_main_loop_run(loop);
    return 1;
}
