/*
 * Looks up texts and picture names by key in per-language JSON tables, falling back to English and
 * then to the key itself. The constructor loads the tables and takes the language from the saved
 * preference, or the system language if none is saved. `setLanguage` changes it, saves it and
 * tells listeners.
 */
#include "platform/localization.h"

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/file_io.h"
#include "engine/log.h"
#include "engine/prefs.h"

namespace zelvo {

namespace {
constexpr const char* kLocaleKey = "locale";

const char* codeOf(int language) {
    switch (language) {
        case kLanguageArabic: return "ar";
        case kLanguageEnglish: return "en";
        case kLanguageItalian: return "it";
        case kLanguageJapanese: return "ja";
        case kLanguageTurkish: return "tr";
        default: return nullptr;
    }
}
}  // namespace

int systemLanguageFromEnvironment() {
    // The first variable that is set and not empty decides, even when its language is not listed:
    // LC_ALL=C gives English although LANG is tr_TR. Only the first two letters count, so
    // ja_JP.UTF-8 gives Japanese.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        const std::pair<const char*, int> known[] = {{"ar", kLanguageArabic}, {"it", kLanguageItalian},
                                                     {"ja", kLanguageJapanese}, {"tr", kLanguageTurkish}};
        for (auto& [code, number] : known)
            if (std::strncmp(v, code, 2) == 0) return number;
        return kLanguageEnglish;
    }
    return kLanguageEnglish;
}

Localization::Localization(std::filesystem::path tablesDir, Prefs& prefs, LogSink& log, int systemLanguage)
    : dir_(std::move(tablesDir)), prefs_(prefs), log_(log), systemLanguage_(systemLanguage) {
    for (int lang : {kLanguageEnglish, kLanguageArabic, kLanguageItalian, kLanguageJapanese, kLanguageTurkish})
        loadTable(lang, codeOf(lang));
    language_ = playerLanguage();
}

void Localization::loadTable(int language, const char* code) {
    auto file = dir_ / (std::string(code) + ".json");
    std::error_code ec;
    // A missing table is no error: lookups fall through to English. The error code overload
    // reports a failed check without throwing.
    if (!std::filesystem::exists(file, ec)) return;
    // With exceptions off, bad JSON comes back as a discarded value, so a broken table is logged
    // and skipped instead of stopping the start.
    auto doc = nlohmann::json::parse(readWholeFile(file).value_or(""), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        log_.write("Text table " + file.string() + " could not be read; English is used instead");
        return;
    }
    Table t;
    for (auto* part : {"texts", "pictures"}) {
        if (!doc.contains(part) || !doc[part].is_object()) continue;
        auto& into = std::strcmp(part, "texts") == 0 ? t.texts : t.pictures;
        for (auto& [k, v] : doc[part].items())
            if (v.is_string()) into[k] = v.get<std::string>();
    }
    tables_[language] = std::move(t);
}

int Localization::playerLanguage() const { return prefs_.getInt(kLocaleKey, systemLanguage_); }

void Localization::setLanguage(int systemLanguage) {
    language_ = systemLanguage;
    prefs_.setInt(kLocaleKey, systemLanguage);
    prefs_.save();
    // Emitted last, so a listener that calls `text` already gets the new language.
    languageChanged.emit(systemLanguage);
}

const Localization::Table* Localization::tableFor(int language) const {
    auto it = tables_.find(language);
    return it == tables_.end() ? nullptr : &it->second;
}

std::string Localization::text(const std::string& key) const {
    // With English chosen the same table is tried twice, which changes nothing. A key found in
    // neither is returned as is.
    for (const Table* t : {tableFor(language_), tableFor(kLanguageEnglish)}) {
        if (!t) continue;
        if (auto it = t->texts.find(key); it != t->texts.end()) return it->second;
    }
    return key;
}

std::string Localization::picture(const std::string& key) const {
    for (const Table* t : {tableFor(language_), tableFor(kLanguageEnglish)}) {
        if (!t) continue;
        if (auto it = t->pictures.find(key); it != t->pictures.end()) return it->second;
    }
    return key;
}

}  // namespace zelvo
