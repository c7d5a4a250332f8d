/*
 * Starts a dbus-daemon, reads the address it prints, exports it as DBUS_SYSTEM_BUS_ADDRESS, then
 * starts the dbusmock logind template on that bus and opens a client connection to it. Ready() is
 * true only when the mock started, the connection opened and the name org.freedesktop.login1
 * gained an owner within 30 seconds. Inhibitors and PrepareForSleep both go through Call, which
 * talks to the login1 object over that one connection. The destructor drops the connection, kills
 * and reaps the mock and then the daemon, and unsets the variable rather than restoring an earlier
 * value.
 */
#pragma once

// Test helper: a private message bus with python3-dbusmock's logind template on it, made
// the process's system bus (DBUS_SYSTEM_BUS_ADDRESS) for the life of the object.

#include <gio/gio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

class CMockLogind {
  public:
    CMockLogind() {
        // --print-address=1 makes the daemon write its address to descriptor 1, which the stdout
        // pipe flag turns into a pipe that the constructor reads next.
        m_pBus = Spawn(nullptr, {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                       static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                     G_SUBPROCESS_FLAGS_STDERR_SILENCE));
        if (m_pBus == nullptr) {
            return;
        }
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_pBus));
        // Blocks until the daemon prints its first line; a null result means it ended or the read
        // failed, so the object stays not ready and the variable is left unset.
        char* address = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
        g_object_unref(lines);
        if (address == nullptr) {
            return;
        }
        m_strAddress = address;
        g_free(address);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_strAddress.c_str(), 1);

        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        // The address is set in the mock's own environment, so its --system connects to the
        // private bus and not to the machine's.
        g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", m_strAddress.c_str(),
                                     TRUE);
        m_pMock = Spawn(launcher,
                        {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE));
        g_object_unref(launcher);
        // These flags make this a client of a message bus, which performs the bus handshake that
        // NameHasOwner and the later calls need.
        m_pConnection = g_dbus_connection_new_for_address_sync(
            m_strAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The short-circuit keeps WaitForLogind from running with a null connection.
        m_bReady = m_pMock != nullptr && m_pConnection != nullptr && WaitForLogind();
    }
    ~CMockLogind() {
        if (m_pConnection != nullptr) {
            g_object_unref(m_pConnection);
        }
        // The mock is stopped before the bus it is connected to, and each child is waited for so
        // none is left unreaped.
        for (GSubprocess* p : {m_pMock, m_pBus}) {
            if (p != nullptr) {
                g_subprocess_force_exit(p);
                g_subprocess_wait(p, nullptr, nullptr);
                g_object_unref(p);
            }
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    CMockLogind(const CMockLogind&) = delete;
    CMockLogind& operator=(const CMockLogind&) = delete;

    //! False when the bus or the mock could not be started (python3-dbusmock missing).
    bool Ready() const { return m_bReady; }
    const std::string& Address() const { return m_strAddress; }

    //! The inhibitor locks that logind holds: (what, who, why, mode) of each.
    std::vector<std::vector<std::string>> Inhibitors() const {
        std::vector<std::vector<std::string>> result;
        // A null reply means the call failed or took more than the 5000 ms timeout in Call, and
        // the list is then empty.
        GVariant* reply = Call("org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
        if (reply == nullptr) {
            return result;
        }
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(ssssuu))", &iter);
        const char *what, *who, *why, *mode;
        guint32 uid, pid;
        // The &s strings point into the reply, so they are copied into std::string before the
        // reply is released; uid and pid are read but dropped.
        while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
            result.push_back({what, who, why, mode});
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return result;
    }

    //! Announces PrepareForSleep(starting).
    void PrepareForSleep(bool starting) const {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_boolean(starting));
        // The mock's EmitSignal takes the interface, the signal name, its signature "b" and the
        // arguments as an array of variants, which is why the boolean is wrapped in a v.
        GVariant* reply = Call("org.freedesktop.DBus.Mock", "EmitSignal",
                               g_variant_new("(sssav)", "org.freedesktop.login1.Manager",
                                             "PrepareForSleep", "b", &args));
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }

  private:
    // argv is taken by value so the null terminator that the spawn calls need can be appended
    // without touching the caller's list.
    static GSubprocess* Spawn(GSubprocessLauncher* launcher, std::vector<const char*> argv,
                              GSubprocessFlags flags) {
        argv.push_back(nullptr);
        if (launcher == nullptr) {
            return g_subprocess_newv(argv.data(), flags, nullptr);
        }
        g_subprocess_launcher_set_flags(launcher, flags);
        return g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
    }

    GVariant* Call(const char* interface, const char* method, GVariant* args) const {
        return g_dbus_connection_call_sync(m_pConnection, "org.freedesktop.login1",
                                           "/org/freedesktop/login1", interface, method, args,
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    // Polls every 20 ms for up to 30 seconds; a failed NameHasOwner call counts as not yet owned,
    // since the mock may still be starting.
    bool WaitForLogind() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            GVariant* reply = g_dbus_connection_call_sync(
                m_pConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.freedesktop.login1"), G_VARIANT_TYPE("(b)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            gboolean owned = FALSE;
            if (reply != nullptr) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            if (owned) {
                return true;
            }
            g_usleep(20000);
        }
        return false;
    }

    GSubprocess* m_pBus = nullptr;
    GSubprocess* m_pMock = nullptr;
    GDBusConnection* m_pConnection = nullptr;
    std::string m_strAddress;
    bool m_bReady = false;
};
