// A text element whose words come from the localization loader: it shows the text of `key` in the
// current language and follows every change of language. Arabic entries are shaped for display.
#pragma once

#include <string>

#include "engine/scene_object.h"
#include "engine/signal.h"

namespace zelvo {

class Text;

// The words of `key` in the player's language on the current device; `english` when there is no
// loader or no entry (the key itself when that is empty too).
std::string localizedWords(const std::string& key, const std::string& english = {});
// `words` with every `mark` (such as "{name}") replaced by `value`.
std::string fillIn(std::string words, const std::string& mark, const std::string& value);
// True when the current device shows Arabic.
bool showsArabic();
// Shows `words` on `text`, shaped for display when they hold Arabic letters.
void showWords(Text& text, std::string words);

class LocalizedText : public Component {
public:
    explicit LocalizedText(std::string k = {}) : key(std::move(k)) {}
    std::string key;
    void awake() override;
    void onDestroy() override { connection_.disconnect(); }
    void refresh();

private:
    Connection connection_;
};

}  // namespace zelvo
