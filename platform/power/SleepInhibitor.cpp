/*
 * Takes a logind sleep inhibitor lock synchronously in the constructor and keeps the returned
 * descriptor in m_fd until destruction. Any failure along the way leaves m_fd at -1, so Held
 * reports false.
 */
#include "platform/power/SleepInhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/power/Logind.h"

CSleepInhibitor::CSleepInhibitor(const char* who, const char* why) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (bus == nullptr) {
        return;  // no system bus
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);  // losing the bus is no reason to end
    GUnixFDList* fds = nullptr;
    // NO_AUTO_START leaves logind unstarted if it is not already running. The reply's handle is an
    // index into the returned descriptor list, not a descriptor itself.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", who, why, "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kLogindTimeoutMs, nullptr, &fds, nullptr, nullptr);
    if (reply != nullptr) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (fds != nullptr) {
            m_fd = g_unix_fd_list_get(fds, index, nullptr);  // a copy of our own, or -1
        }
        g_variant_unref(reply);
    }
    if (fds != nullptr) {
        g_object_unref(fds);
    }
    g_object_unref(bus);
}

CSleepInhibitor::~CSleepInhibitor() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}
