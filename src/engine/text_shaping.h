// Arabic shaping for display: logical-order text in, the letters in their joined presentation
// forms and in display (left-to-right) order out, so a plain left-to-right renderer shows it
// correctly. Mixed lines (Arabic with digits or Latin) get the bidirectional ordering of a
// right-to-left paragraph. Each line is shaped on its own. Text without Arabic comes back as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelvo {

std::string shapeArabic(std::string_view logicalUtf8);
// Width of a line of display text, in the caller's units.
using LineWidth = std::function<float(std::string_view displayUtf8)>;
// Breaks logical-order text into lines no wider than `maxWidth` (at spaces, in reading order, so
// the first words stay on the first line), then shapes each line on its own. Lines are joined
// by '\n'; a word wider than the whole line stands on a line of its own.
std::string shapeArabicWrapped(std::string_view logicalUtf8, float maxWidth, const LineWidth& width);
bool containsArabic(std::string_view utf8);

}  // namespace zelvo
