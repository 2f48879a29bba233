// Arabic shaping for display: logical-order text in, the letters in their joined presentation
// forms and in display (left-to-right) order out, so a plain left-to-right renderer shows it
// correctly. Mixed lines (Arabic with digits or Latin) get the bidirectional ordering of a
// right-to-left paragraph. Each line is shaped on its own. Text without Arabic comes back as it was.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

std::string shapeArabic(std::string_view logicalUtf8);
bool containsArabic(std::string_view utf8);

}  // namespace zelvo
