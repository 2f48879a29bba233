// The freedesktop notification service over the session's D-Bus. The service is looked for once,
// when the kit is made (its owner now, or a service the bus starts on demand); a notice is then
// sent without waiting for the answer, so a frame never waits on the bus.
#include "platform/local/scheduled_notifications.h"

#ifdef ZELVO_HAVE_DBUS
#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <utility>

namespace zelvo {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Asks the bus which services it can start on demand and looks for the notification service among
// them. A failed call or an unexpected reply counts as "no". The call blocks for up to 500 ms, so
// it belongs in set-up and not in a frame.
bool activatable(DBusConnection* bus) {
    DBusMessage* ask = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ListActivatableNames");
    if (!ask) return false;
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, ask, 500, &err);
    dbus_message_unref(ask);
    if (!reply) {
        dbus_error_free(&err);
        return false;
    }
    bool found = false;
    DBusMessageIter it, names;
    // The names come as one array argument. Past its last element the iterator no longer reports a
    // string, which ends the loop when nothing matched.
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&it, &names);
        while (!found && dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING) {
            const char* name = nullptr;
            dbus_message_iter_get_basic(&names, &name);
            found = name && std::string(name) == kService;
            dbus_message_iter_next(&names);
        }
    }
    dbus_message_unref(reply);
    return found;
}

// Owns the private bus connection handed to it and sends each notice over it as one Notify call.
class DesktopNoticeShower final : public NoticeShower {
  public:
    DesktopNoticeShower(DBusConnection* bus, std::string appName) : bus_(bus), appName_(std::move(appName)) {}
    ~DesktopNoticeShower() override {
        // libdbus wants a private connection closed before its last reference is dropped; the
        // unref alone does not close it.
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
    }

    // Appends the arguments in the fixed order Notify expects, stopping at the first failure. True
    // means the message was queued and the connection still stood after the flush, not that the
    // notice was seen.
    bool show(const std::string& title, const std::string& text) override {
        DBusMessage* m = dbus_message_new_method_call(kService, kPath, kService, "Notify");
        if (!m) return false;
        const char* app = appName_.c_str();
        const char* icon = "";
        const char* summary = title.c_str();
        const char* body = text.c_str();
        // Id 0 replaces no earlier notice, and an expiry of -1 leaves the display time to the
        // notification service.
        dbus_uint32_t replaces = 0;
        dbus_int32_t expires = -1;
        DBusMessageIter it, actions, hints;
        dbus_message_iter_init_append(m, &it);
        bool ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &app) &&
                  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces) &&
                  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &icon) &&
                  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &summary) &&
                  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &body);
        // Actions and hints are empty, but both arrays must still be opened and closed, or the
        // message would not have the signature the service expects.
        ok = ok && dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &actions) &&
             dbus_message_iter_close_container(&it, &actions);
        ok = ok && dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
             dbus_message_iter_close_container(&it, &hints);
        ok = ok && dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &expires);
        // The null serial pointer means no reply will be matched to this call. Sending only queues
        // the message; the flush below writes it out.
        ok = ok && dbus_connection_send(bus_, m, nullptr);
        dbus_message_unref(m);
        if (ok) dbus_connection_flush(bus_);
        return ok && dbus_connection_get_is_connected(bus_);
    }

  private:
    DBusConnection* bus_;
    std::string appName_;
};

}  // namespace

std::unique_ptr<NoticeShower> desktopNoticeShower(const std::string& appName) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection: SDL or anyone else in the process may hold the shared one.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (!bus) {
        dbus_error_free(&err);
        return nullptr;
    }
    // By default libdbus ends the process when a bus connection obtained this way drops. A lost
    // session bus must not take the game with it.
    dbus_connection_set_exit_on_disconnect(bus, false);
    // An error here also reads as "not owned", so the list of startable services gets the last
    // word.
    const bool owned = dbus_bus_name_has_owner(bus, kService, &err);
    dbus_error_free(&err);
    if (!owned && !activatable(bus)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        return nullptr;
    }
    return std::make_unique<DesktopNoticeShower>(bus, appName);
}

}  // namespace zelvo

#else

namespace zelvo {

std::unique_ptr<NoticeShower> desktopNoticeShower(const std::string&) {
    return nullptr;
}

}  // namespace zelvo

#endif
