/*
 * Ties the settings switches to their stored prefs. The prefs hold the opposite of what the switch
 * shows: 1 means off, and a switch is left as laid out for other values. awake first turns off the
 * switches stored as 1, then attaches handlers that save each change, mute or restore the sound,
 * and cancel the pending notice.
 */
#include "config/pref_keys.h"
#include "engine/app.h"
#include "engine/audio.h"
#include "engine/log.h"
#include "menu/menu.h"
#include "platform/notifications.h"

namespace zelvo {

namespace {
// The free fortune-spin notice.
constexpr int kFreeSpinNotification = 1;
}  // namespace

void SettingsWindowController::awake() {
    struct Switch {
        Ref<Toggle>& toggle;
        prefs::IntKey key;
    };
    const Switch switches[] = {{Sounds, prefs::EnableSounds},
                               {Notifications, prefs::EnableNotifications},
                               {Vibrations, prefs::EnableVibrations},
                               {FriendsRequests, prefs::EnableFriendsRequestes},
                               {PrivateRoomRequests, prefs::EnablePrivateRoomRequestes}};
    Prefs& p = app().prefs();
    // Set before any handler is attached, so start-up stores nothing and cancels nothing.
    for (const auto& s : switches)
        if (s.toggle && prefs::read(p, s.key) == 1) s.toggle->setIsOn(false);
    // Connections from an earlier awake are let go before new ones are stored.
    handlers_.clear();
    for (const auto& s : switches) {
        Toggle* t = s.toggle.get();
        if (!t) continue;
        t->onValueChanged.disconnectAll();
        // Copied into locals because the handler outlives this array and the loop variable.
        const prefs::IntKey key = s.key;
        // The switch is recognised by the address of the member it refers to.
        const bool notifications = &s.toggle == &Notifications;
        const bool sounds = &s.toggle == &Sounds;
        handlers_.push_back(t->onValueChanged.connect([this, key, notifications, sounds](bool value) {
            Prefs& prefs = app().prefs();
            // Inverted on purpose to match the read above: switching on stores 0, switching off
            // stores 1.
            prefs::write(prefs, key, value ? 0 : 1);
            prefs.save();
            if (sounds)
                if (auto* audio = app().findSingle<AudioOut>()) audio->setMasterVolume(value ? 1.f : 0.f);
            if (notifications && !value) {
                log().write("Clear notifications!");
                if (auto* n = app().findSingle<zelvo::Notifications>()) n->cancel(kFreeSpinNotification);
            }
        }));
    }
}

}  // namespace zelvo
