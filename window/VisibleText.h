// Texts from a file shown so that what is invisible can be seen.
#pragma once

#include <QString>

namespace window {

// The text with every character that would not show for what it is written as an escape:
// control and format characters (the bidirectional controls and the byte-order mark among
// them), line and paragraph separators and every space but the ASCII one. A character of the
// Basic Multilingual Plane becomes "\uXXXX", one above it "\UXXXXXXXX" (upper-case hex). Other
// characters, backslashes included, stay as they are.
QString VisibleText(const QString& text);

}  // namespace window
