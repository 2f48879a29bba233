// The desktop's notification service over a private session bus (a dbus-daemon of the test's
// own): without a service on the bus there is no desktop shower, so notices stay in the game;
// with one, a notice reaches it as a Notify call with the game's name, the title and the text.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/local/scheduled_notifications.h"

namespace zelvo {
namespace {

// Runs the test against a bus of its own and plays the notification service on it. PrivateBus
// starts the daemon and points the session address in the environment at it, so it must exist
// before anything connects. The test then claims the service name, asks for a shower, and reads
// the resulting call off its own connection. Destroying PrivateBus stops the daemon and puts the
// old address back.
struct PrivateBus {
    std::string address;
    long pid = 0;
    std::string oldAddress;
    bool hadOld = false;
    PrivateBus() {
        FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!p) return;
        char line[512];
        // The address comes on the first line and the pid on the second. With no daemon both reads
        // fail, leaving an empty address and pid 0, which makes the test skip.
        if (fgets(line, sizeof line, p)) address = std::string(line).substr(0, std::string(line).find('\n'));
        if (fgets(line, sizeof line, p)) pid = std::strtol(line, nullptr, 10);
        pclose(p);
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            hadOld = true;
            // Copied because the setenv below may invalidate the pointer getenv returned.
            oldAddress = old;
        }
        if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        // The guard matters: kill with pid 0 would signal the test's own process group.
        if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
        if (hadOld)
            setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

TEST(DesktopNotices, ANoticeReachesTheSessionsNotificationServiceAsANotifyCall) {
    PrivateBus bus;
    if (bus.address.empty() || bus.pid <= 0) GTEST_SKIP() << "no dbus-daemon to start a private session bus";
    EXPECT_EQ(desktopNoticeShower("Zelvo"), nullptr) << "nobody serves notifications on this bus yet";

    DBusError err;
    dbus_error_init(&err);
    DBusConnection* service = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    ASSERT_NE(service, nullptr) << (err.message ? err.message : "");
    // libdbus ends the process by default when a bus connection is lost, which would take the test
    // run with it.
    dbus_connection_set_exit_on_disconnect(service, false);
    ASSERT_EQ(
        dbus_bus_request_name(service, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err),
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);

    auto shower = desktopNoticeShower("Zelvo");
    ASSERT_NE(shower, nullptr);
    ASSERT_TRUE(shower->show("ZelvoOnline", "Get your FREE fortune spin!"));

    DBusMessage* call = nullptr;
    // Waits at most about 5 seconds: 50 rounds of up to 100 ms.
    for (int i = 0; i < 50 && !call; ++i) {  // the call is on its way through the daemon
        dbus_connection_read_write(service, 100);
        while (DBusMessage* m = dbus_connection_pop_message(service)) {
            // Popping hands over a reference. The first Notify is kept until its arguments are
            // checked; other messages, such as the bus's own signals, are released here.
            if (!call && dbus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify"))
                call = m;
            else
                dbus_message_unref(m);
        }
    }
    ASSERT_NE(call, nullptr);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    // Starts at 1 so that the 0 expected below can only come from the message.
    dbus_uint32_t replaces = 1;
    ASSERT_TRUE(dbus_message_get_args(call, &err, DBUS_TYPE_STRING, &app, DBUS_TYPE_UINT32, &replaces,
                                      DBUS_TYPE_STRING, &icon, DBUS_TYPE_STRING, &summary, DBUS_TYPE_STRING,
                                      &body, DBUS_TYPE_INVALID))
        << (err.message ? err.message : "");
    EXPECT_STREQ(app, "Zelvo");
    EXPECT_EQ(replaces, 0u);
    EXPECT_STREQ(summary, "ZelvoOnline");
    EXPECT_STREQ(body, "Get your FREE fortune spin!");
    // The first five letters are the arguments read above; the rest are the actions, the hints and
    // the timeout.
    EXPECT_STREQ(dbus_message_get_signature(call), "susssasa{sv}i");
    dbus_message_unref(call);
    shower.reset();
    // A private connection must be closed before its last reference is dropped.
    dbus_connection_close(service);
    dbus_connection_unref(service);
}

}  // namespace
}  // namespace zelvo
