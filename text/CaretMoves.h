// Where the caret goes by character and by word: places in the document, free of any window.
#pragma once

#include "LineStore.h"

namespace text {

// The place itself brought inside the text and back to the start of the character it is in.
TextPos CharacterStart(const LineStore& store, TextPos pos);
// The place after the character at a place (the next line's start after a line's end), and
// before it; the text's ends stay where they are.
TextPos NextCharacter(const LineStore& store, TextPos pos);
TextPos PreviousCharacter(const LineStore& store, TextPos pos);
// Ctrl+Right and Ctrl+Left: forward past the rest of a word and the gap after it, back past the
// gap before the place and the word before that, within the line; from a line's end or start,
// to the next or previous line. Letters, digits and every character that is not ASCII are word
// characters.
TextPos WordEdge(const LineStore& store, TextPos pos, int direction);

}  // namespace text
