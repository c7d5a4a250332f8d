#include "platform/power/SuspendWatcher.h"

#include <gio/gio.h>

#include <memory>

#include "platform/power/Logind.h"

namespace {

using Callback = std::function<void()>;

void OnPrepareForSleep(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                       const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters,
                       gpointer callback) {
    gboolean starting = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
        g_variant_get(parameters, "(b)", &starting);
    }
    if (starting) {  // false: the system has woken up again
        (*static_cast<Callback*>(callback))();
    }
}

}  // namespace

CSuspendWatcher::CSuspendWatcher(std::function<void()> onSuspend)
    : m_onSuspend(std::move(onSuspend)), m_pCancellable(g_cancellable_new()) {
    g_bus_get(G_BUS_TYPE_SYSTEM, m_pCancellable,
              reinterpret_cast<GAsyncReadyCallback>(&CSuspendWatcher::OnBus), this);
}

CSuspendWatcher::~CSuspendWatcher() {
    g_cancellable_cancel(m_pCancellable);  // OnBus then leaves the watcher alone
    g_object_unref(m_pCancellable);
    if (m_pBus != nullptr) {
        g_dbus_connection_signal_unsubscribe(m_pBus, m_nSubscription);
        g_object_unref(m_pBus);
    }
}

void CSuspendWatcher::OnBus(void* /*source*/, void* result, void* self) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(static_cast<GAsyncResult*>(result), &error);
    if (bus == nullptr) {
        // Cancelled (the watcher is gone: `self` must not be touched) or no system bus.
        g_error_free(error);
        return;
    }
    // The shared system-bus connection would otherwise end the whole program when the bus
    // goes away (a restart of the bus daemon, say).
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    auto* watcher = static_cast<CSuspendWatcher*>(self);
    watcher->m_pBus = bus;
    // The subscription holds its own copy of the callback, freed by GDBus once no call of
    // it can come any more.
    watcher->m_nSubscription = g_dbus_connection_signal_subscribe(
        bus, kLogindName, kLogindManager, "PrepareForSleep", kLogindPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &OnPrepareForSleep, new Callback(watcher->m_onSuspend),
        [](gpointer callback) { delete static_cast<Callback*>(callback); });
}
