/*
 * Starts a throwaway D-Bus daemon and plays the watcher side of the status-notifier protocol on
 * it, so a test can inspect an indicator without a desktop. The bus comes first: its address goes
 * to the panel and has to reach the program under test as well. A registration arrives as a method
 * call, is handled only while the test pumps, and leaves a bus name and path behind. Property
 * reads then use that pair to query the item directly. Failures during setup don't throw; they
 * show as an empty address or a non-empty error text.
 */
#pragma once

// A desktop panel as the indicator library sees one: a private session bus with a
// status-notifier watcher on it. The program registers its indicator here, and the test
// reads the indicator's properties as a panel would.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

extern char** environ;

namespace tessiva::app::gui {

// Owns one daemon process from construction to destruction. If the pipe or the spawn fails, the
// object still exists, with an empty address.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its address to descriptor 1, which becomes the pipe's write end. The
        // parent closes its own copy of that end after the spawn, so a daemon that dies early
        // gives end of file here instead of a read that blocks forever.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = "dbus-daemon";
        char session[] = "--session";
        char nofork[] = "--nofork";
        char print[] = "--print-address=1";
        char* argv[] = {program, session, nofork, print, nullptr};
        const int rc = posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            // A failed spawn leaves the pid unspecified, so it is put back to the value the
            // destructor skips.
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The address is its first line; the daemon serves once it has printed it.
        FILE* lines = ::fdopen(out[0], "r");
        char line[512] = {};
        // Cuts the line at its newline: "unix:path=/tmp/a\n" becomes "unix:path=/tmp/a". End of
        // file before any text leaves the address empty.
        if (lines && std::fgets(line, sizeof line, lines)) address_ = std::string(line).substr(0, std::string(line).find('\n'));
        if (lines) std::fclose(lines);
    }
    ~PrivateSessionBus() {
        // The guard matters: kill with pid -1 would signal every process this user may signal. The
        // wait after the kill reaps the child, so no zombie remains.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would stop and reap the same pid twice.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Owns the watcher's name on the bus and records the item that registers. Its calls are
// served on the thread-default main context, which the test pumps (`pump`).
class IndicatorPanel {
public:
    explicit IndicatorPanel(const std::string& address) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            error_ = error ? error->message : "no connection";
            if (error) g_error_free(error);
            return;
        }
        node_ = g_dbus_node_info_new_for_xml(kWatcherInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {&IndicatorPanel::call, &IndicatorPanel::property, nullptr, {}};
        // The object is registered before the name is requested, so a client that sees the name
        // appear already finds something to call. The raw `this` goes along as callback data,
        // which ties the registration to this object's address and lifetime.
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
        if (!reply) {
            error_ = error ? error->message : "name not owned";
            if (error) g_error_free(error);
            return;
        }
        g_variant_unref(reply);
    }
    ~IndicatorPanel() {
        // Unregistering needs the connection, so it comes before the close. Each step is skipped
        // if the constructor stopped before reaching it.
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        if (node_) g_dbus_node_info_unref(node_);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    IndicatorPanel(const IndicatorPanel&) = delete;
    IndicatorPanel& operator=(const IndicatorPanel&) = delete;

    const std::string& error() const { return error_; }
    // Turns true only inside pump(), when a registration call is dispatched, so a waiting test has
    // to alternate the two.
    bool hasItem() const { return !itemBus_.empty(); }
    // Waits for the next program's item.
    void forgetItem() {
        itemBus_.clear();
        itemPath_.clear();
    }
    // Serves what has arrived.
    static void pump() {
        // FALSE means it never blocks: the loop ends once nothing is ready. The null context is
        // the global default, so the panel has to be built on a thread with no other context
        // pushed.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // A property of the registered item as a string ("Status", "IconName", "Title").
    std::optional<std::string> itemProperty(const std::string& name) const {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, itemBus_.c_str(), itemPath_.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            if (error) g_error_free(error);
            return std::nullopt;
        }
        GVariant* boxed = nullptr;
        // Unpacking "v" hands over a new reference, so the boxed value and the reply are each
        // released, after the text has been copied out.
        g_variant_get(reply, "(v)", &boxed);
        std::optional<std::string> value;
        if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) value = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return value;
    }

private:
    // GDBus checks incoming calls against this description, so the handlers only see declared
    // members with matching argument types.
    static constexpr const char* kWatcherInterface =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";

    static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<IndicatorPanel*>(data);
        // From sender ":1.7", the argument "/org/item" is stored as ":1.7" and "/org/item"; the
        // argument "org.example.Item" is stored as that name with "/StatusNotifierItem". A later
        // registration replaces the earlier one.
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // Items name either their object path (on the sender) or a bus name.
            self->itemBus_ = service[0] == '/' ? sender : service;
            self->itemPath_ = service[0] == '/' ? service : "/StatusNotifierItem";
        }
        // Every method gets an empty reply, host registration included, as a caller would
        // otherwise wait until its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
        auto* self = static_cast<IndicatorPanel*>(data);
        if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
            // Bus name and path are joined without a separator, as in ":1.7/org/item"; with no
            // item the array is empty but still typed.
            if (!self->itemBus_.empty()) g_variant_builder_add(&items, "s", (self->itemBus_ + self->itemPath_).c_str());
            return g_variant_builder_end(&items);
        }
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        // ProtocolVersion is the one declared property left at this point.
        return g_variant_new_int32(0);
    }

    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    // Zero means not registered; GDBus never hands it out as a valid id.
    guint registration_ = 0;
    std::string error_;
    std::string itemBus_;
    std::string itemPath_;
};

}  // namespace tessiva::app::gui
