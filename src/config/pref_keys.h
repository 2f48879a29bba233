// Every key the game keeps in local preferences, with its type and the default its readers use,
// in one place. Readers and writers go through `prefs::read` / `prefs::write` with these keys so
// a key's name, type and default cannot drift apart between the scenes that share it.
//
// Switch keys say "Enable" while 1 means off: the settings screen stores 1 when a switch is
// turned off and 0 when on, and a missing key reads as on. The e-mail password is not here: it is
// kept in the credential store under `kPasswordCredential`.
#pragma once

#include <string>
#include <string_view>

#include "config/static_strings.h"
#include "engine/prefs.h"

namespace zelvo::prefs {

struct IntKey {
    std::string_view key;
    int readDefault;
};
struct StringKey {
    std::string_view key;
    std::string_view readDefault;
};

inline int read(const Prefs& p, IntKey k) { return p.getInt(std::string(k.key), k.readDefault); }
inline int read(const Prefs& p, IntKey k, int overrideDefault) { return p.getInt(std::string(k.key), overrideDefault); }
inline std::string read(const Prefs& p, StringKey k) {
    return p.getString(std::string(k.key), std::string(k.readDefault));
}
inline void write(Prefs& p, IntKey k, int v) { p.setInt(std::string(k.key), v); }
inline void write(Prefs& p, StringKey k, const std::string& v) { p.setString(std::string(k.key), v); }
inline bool has(const Prefs& p, IntKey k) { return p.hasKey(std::string(k.key)); }
inline bool has(const Prefs& p, StringKey k) { return p.hasKey(std::string(k.key)); }
inline void erase(Prefs& p, IntKey k) { p.deleteKey(std::string(k.key)); }
inline void erase(Prefs& p, StringKey k) { p.deleteKey(std::string(k.key)); }
// A switch key reads as on unless it holds a non-zero value.
inline bool switchOn(const Prefs& p, IntKey k) { return read(p, k) == 0; }

// --- coins and gems (the local copy kept by GameData)
inline constexpr IntKey Coins{"Coins", 0};
inline constexpr IntKey Gems{"Gems", 0};

// --- offline game and menu
inline constexpr IntKey wining{"wining", 0};            // offline games won by the first player
inline constexpr IntKey intToBool{"intToBool", 0};      // 1 once the first-time help was dismissed
inline constexpr IntKey theme{"theme", 0};              // 0 first board theme, 1 second
inline constexpr IntKey ARAlanguage{"ARAlanguage", 0};  // 1 when the Arabic toggle was switched off
inline constexpr IntKey englanguage{"englanguage", 0};  // 1 when the English toggle was switched off
// Language of the texts as a system-language number; its default is the device's language, so
// readers pass it: read(p, locale, systemLanguage).
inline constexpr int kSystemLanguageArabic = 1;
inline constexpr int kSystemLanguageEnglish = 10;
inline constexpr IntKey locale{"locale", kSystemLanguageEnglish};

// --- sign-in
inline constexpr StringKey LoggedType{"LoggedType", ""};  // "Guest", "EmailAccount", "Facebook"; "" nobody
inline constexpr StringKey unique_identifier{"unique_identifier", ""};
inline constexpr StringKey GuestPlayerName{"GuestPlayerName", ""};
inline constexpr StringKey email_account{"email_account", ""};
inline constexpr StringKey NickName{"NickName", ""};
inline constexpr std::string_view kPasswordCredential = "password";
inline constexpr IntKey Admin{"Admin", 0};  // read only when present: 1 turns the no-ads mode on

// --- settings switches (1 = off)
inline constexpr IntKey EnableSounds{StaticStrings::SoundsKey, 0};
inline constexpr IntKey EnableNotifications{StaticStrings::NotificationsKey, 0};
inline constexpr IntKey EnableVibrations{StaticStrings::VibrationsKey, 0};
inline constexpr IntKey EnableFriendsRequestes{StaticStrings::FriendsRequestesKey, 0};
inline constexpr IntKey EnablePrivateRoomRequestes{StaticStrings::PrivateRoomKey, 0};

// --- counters
inline constexpr IntKey GamesPlayed{"GamesPlayed", 1};  // every eighth value asks for a rating
inline constexpr IntKey GameRated{"GameRated", 0};
inline constexpr IntKey GamesStart{"GamesStart", 1};
inline constexpr IntKey GamesPropertises{"GamesPropertises", 1};
inline constexpr IntKey showAdStore{"showAdStore", 1};
inline constexpr IntKey showFacebookFriends{"showFacebookFriends", 1};
inline constexpr IntKey GameFinishWindow{"GameFinishWindow", 1};

// --- reward box and fortune wheel
inline constexpr IntKey CurrentRewardIndex{"CurrentRewardIndex", 0};
// Its default is the current time as text, so readers pass it.
inline constexpr StringKey RewardsCompletionDateTime{"RewardsCompletionDateTime", ""};
inline constexpr StringKey LastFreeTurnTimeTicks{"LastFreeTurnTimeTicks", ""};

// Every key above, for tools that list or clear them.
inline constexpr IntKey kIntKeys[] = {Coins, Gems, wining, intToBool, theme, ARAlanguage, englanguage, locale,
                                      Admin, EnableSounds, EnableNotifications, EnableVibrations,
                                      EnableFriendsRequestes, EnablePrivateRoomRequestes, GamesPlayed, GameRated,
                                      GamesStart, GamesPropertises, showAdStore, showFacebookFriends,
                                      GameFinishWindow, CurrentRewardIndex};
inline constexpr StringKey kStringKeys[] = {LoggedType, unique_identifier, GuestPlayerName, email_account, NickName,
                                            RewardsCompletionDateTime, LastFreeTurnTimeTicks};

}  // namespace zelvo::prefs
