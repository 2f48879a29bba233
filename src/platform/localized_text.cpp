#include "platform/localized_text.h"

#include "engine/app.h"
#include "engine/text_shaping.h"
#include "engine/widgets.h"
#include "platform/localization.h"

namespace zelvo {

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
    text->arabicShaping = containsArabic(words);
    text->setText(std::move(words));
}

}  // namespace zelvo
