// Texts from a file shown so that what is invisible, or not text at all, can be seen.
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

namespace window {

// The text with every character that would not show for what it is written as an escape:
// control and format characters (the bidirectional controls and the byte-order mark among
// them), line and paragraph separators and every space but the ASCII one. A character of the
// Basic Multilingual Plane becomes "\uXXXX", one above it "\UXXXXXXXX" (upper-case hex). Other
// characters, backslashes included, stay as they are, and so does an invisible character that
// joins visible ones into one grapheme cluster (an emoji sequence's joiner, a flag's tags, a
// non-joiner after a letter): only a cluster that shows nothing but spaces is escaped.
QString VisibleText(const QString& text);

// The same for bytes read as UTF-8, where each byte that is not part of a well-formed UTF-8
// character (a stray continuation byte, a cut or overlong sequence, an encoded surrogate or a
// value past U+10FFFF) becomes "\xHH" (upper-case hex) instead of a replacement character.
QString VisibleText(std::string_view bytes);

}  // namespace window
