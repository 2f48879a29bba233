/*
 * Turns logical-order UTF-8 into text that can be drawn from left to right, with FriBidi doing the
 * joining and reordering. Both public shaping calls cut the text at '\n' and pass each piece to
 * one shared line routine, which returns pieces without Arabic bytes unchanged. The wrapping call
 * also picks its breaks at spaces, and does so in reading order before the final shaping, because
 * a shaped Arabic line has its first word at the right end.
 */
#include "engine/text_shaping.h"

#include <fribidi.h>

#include <vector>

namespace zelvo {

bool containsArabic(std::string_view s) {
    // U+0600..U+06FF, U+0750..U+077F, U+FB50..U+FDFF, U+FE70..U+FEFF in UTF-8.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        // Lead bytes D8 to DD cover U+0600 to U+077F, so one byte decides: alef, U+0627, is D8 A7.
        // The presentation forms start with EF and need the second byte too.
        if (b0 >= 0xD8 && b0 <= 0xDD) return true;
        if (b0 == 0xEF && i + 2 < s.size() && ((b1 >= 0xAD && b1 <= 0xB7) || (b1 >= 0xB9 && b1 <= 0xBB)))
            return true;
    }
    return false;
}

namespace {
// Each FriBidi step feeds the next: types, brackets, levels, joining, shaping, reordering. If the
// levels or the reordering fail, the line comes back as it was given.
std::string shapeLine(std::string_view line) {
    if (line.empty() || !containsArabic(line)) return std::string(line);
    std::vector<FriBidiChar> logical(line.size() + 1);
    const FriBidiStrIndex len = fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data(),
                                                           static_cast<FriBidiStrIndex>(line.size()), logical.data());
    const auto n = static_cast<std::size_t>(len);
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    std::vector<FriBidiArabicProp> props(n);
    fribidi_get_bidi_types(logical.data(), len, types.data());
    fribidi_get_bracket_types(logical.data(), len, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_RTL;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &base, levels.data()))
        return std::string(line);
    fribidi_get_joining_types(logical.data(), len, props.data());
    fribidi_join_arabic(types.data(), len, levels.data(), props.data());
    std::vector<FriBidiChar> visual(logical.begin(), logical.begin() + len);
    fribidi_shape(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, levels.data(), len, props.data(), visual.data());
    // A letter that joins neither side keeps its plain form, as the game's stored texts do.
    for (std::size_t i = 0; i < n; ++i)
        if (FRIBIDI_ARAB_SHAPES(props[i]) && FRIBIDI_JOIN_SHAPE(props[i]) == 0 && visual[i] != FRIBIDI_CHAR_FILL)
            visual[i] = logical[i];
    // Has to follow the loop above: until here entry i is the same letter in props, logical and
    // visual, and reordering ends that match.
    if (!fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, types.data(), len, 0, base,
                              levels.data(), visual.data(), nullptr))
        return std::string(line);
    // Ligatures (lam-alef) leave a filler where their second letter was; the invisible direction
    // marks have done their work in the ordering and are not drawn.
    std::erase_if(visual, [](FriBidiChar c) { return c == FRIBIDI_CHAR_FILL || c == 0x200E || c == 0x200F; });
    // A code point takes at most 4 bytes, plus one for the closing zero: 3 letters get 13 bytes.
    std::string out(visual.size() * 4 + 1, '\0');
    const FriBidiStrIndex bytes = fribidi_unicode_to_charset(
        FRIBIDI_CHAR_SET_UTF8, visual.data(), static_cast<FriBidiStrIndex>(visual.size()), out.data());
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}
}  // namespace

std::string shapeArabicWrapped(std::string_view text, float maxWidth, const LineWidth& width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto nl = text.find('\n', start);
        const std::string_view para =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Greedy, in logical order: each line takes as many of the next words as fit.
        std::size_t lineStart = 0, lineEnd = para.find(' ');
        if (lineEnd == std::string_view::npos) lineEnd = para.size();
        while (lineEnd < para.size()) {
            auto next = para.find(' ', lineEnd + 1);
            if (next == std::string_view::npos) next = para.size();
            // Measures the shaped form, since joined letters can differ in width from plain ones.
            // At one unit per character and maxWidth 5, "aa bb cc" keeps "aa bb" (5) and breaks
            // before "cc" (8).
            if (width(shapeLine(para.substr(lineStart, next - lineStart))) > maxWidth) {
                lines.push_back(shapeLine(para.substr(lineStart, lineEnd - lineStart)));
                lineStart = lineEnd + 1;
            }
            lineEnd = next;
        }
        // Also the only push for a paragraph without spaces; an empty paragraph adds an empty
        // line, so blank lines survive.
        lines.push_back(shapeLine(para.substr(lineStart)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string shapeArabic(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto nl = text.find('\n', start);
        out += shapeLine(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace zelvo
