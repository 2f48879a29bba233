// The localization loader: per-language tables of texts and pictures, chosen by the engine's
// system-language numbers (Arabic 1, English 10, Italian 21, Japanese 22, Turkish 37). A language
// without a table, and a key missing from a table, fall back to English. The chosen language is
// kept in the preference "locale" and saved at once. Arabic texts are stored in logical order
// and shown through the Arabic-shaping mode of text elements.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "engine/signal.h"

namespace zelvo {

class Prefs;
class LogSink;

inline constexpr int kLanguageArabic = 1;
inline constexpr int kLanguageEnglish = 10;
inline constexpr int kLanguageItalian = 21;
inline constexpr int kLanguageJapanese = 22;
inline constexpr int kLanguageTurkish = 37;

// The device's own language as a system-language number, from the environment (LANG and friends).
int systemLanguageFromEnvironment();

class Localization {
public:
    // Reads tables named by language code ("en.json", "ar.json", ...) from `tablesDir`: a JSON
    // object with "texts" and "pictures" objects of key → value.
    Localization(std::filesystem::path tablesDir, Prefs& prefs, LogSink& log, int systemLanguage);

    // The player's language: "locale", or the device's language when none was chosen.
    int playerLanguage() const;
    // Sets the language of texts and pictures and keeps it under "locale".
    void setLanguage(int systemLanguage);
    int language() const { return language_; }
    bool isArabic() const { return language_ == kLanguageArabic; }

    // The text for `key` in the current language (English when missing; the key itself when
    // English lacks it too).
    std::string text(const std::string& key) const;
    std::string picture(const std::string& key) const;
    Signal<int> languageChanged;

private:
    struct Table {
        std::map<std::string, std::string> texts, pictures;
    };
    const Table* tableFor(int language) const;
    void loadTable(int language, const char* code);
    std::filesystem::path dir_;
    Prefs& prefs_;
    LogSink& log_;
    int systemLanguage_;
    int language_;
    std::map<int, Table> tables_;
};

}  // namespace zelvo
