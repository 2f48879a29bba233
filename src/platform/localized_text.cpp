/*
 * Finds words by key in the current app's Localization and puts them on Text elements. Arabic
 * shaping is switched by the letters found in the words, not by the chosen language. A
 * LocalizedText refreshes once when it awakes and again on each languageChanged signal, until its
 * connection is cut.
 */
#include "platform/localized_text.h"

#include "engine/app.h"
#include "engine/text_shaping.h"
#include "engine/widgets.h"
#include "platform/localization.h"

namespace zelvo {

std::string localizedWords(const std::string& key, const std::string& english) {
    const std::string fallback = english.empty() ? key : english;
    auto* loc = App::current().findSingle<Localization>();
    if (!loc) return fallback;
    auto words = loc->text(key);
    // text() gives back the key itself when no table has it, so an answer equal to the key counts
    // as missing.
    return words == key ? fallback : words;
}

std::string fillIn(std::string words, const std::string& mark, const std::string& value) {
    // An empty mark is found at every position, so the loop below would never end.
    if (mark.empty()) return words;
    // The search goes on after the inserted value, so a value that itself holds the mark is not
    // filled in again.
    for (auto at = words.find(mark); at != std::string::npos; at = words.find(mark, at + value.size()))
        words.replace(at, mark.size(), value);
    return words;
}

bool showsArabic() {
    auto* loc = App::current().findSingle<Localization>();
    return loc && loc->isArabic();
}

void showWords(Text& text, std::string words) {
    text.arabicShaping = containsArabic(words);
    text.setText(std::move(words));
}

void LocalizedText::awake() {
    if (auto* loc = app().findSingle<Localization>())
        connection_ = loc->languageChanged.connect([this](int) { refresh(); });
    refresh();
}

void LocalizedText::refresh() {
    auto* text = object().getComponent<Text>();
    auto* loc = app().findSingle<Localization>();
    if (!text || !loc) return;
    auto words = loc->text(key);
    // Some entries are Arabic in every language (the Arabic toggle's own name).
    showWords(*text, std::move(words));
}

}  // namespace zelvo
