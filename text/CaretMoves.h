// Where the caret may stand: places in the document brought to a character's start, free of any window.
#pragma once

#include "LineStore.h"

namespace text {

// The place itself brought inside the text and back to the start of the character (code point)
// it is in. The memo's moves by character and word, which need Unicode's rules, are the window's
// (window/TextPieces).
TextPos CharacterStart(const LineStore& store, TextPos pos);

}  // namespace text
