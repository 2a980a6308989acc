// The one rule that cuts the memo's text into characters and words, for the caret and for screen readers alike.
#pragma once

#include "text/LineStore.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace window {

// Characters are grapheme clusters (a letter with its combining marks, an emoji with its
// modifiers and joined parts, a flag); words and sentences are the pieces between Qt's word and
// sentence boundaries that start or end an item, so that a run of spaces or a mark of punctuation
// is a piece of its own. The caret stops where these pieces end, and a screen reader is told the
// same pieces, so that what it speaks for a move is what the move passed.
enum class PieceKind { Character, Word, Sentence };

// Calls `cut(index)` for each index strictly inside `text` where a piece starts or ends, in
// order, and returns whether the text's end ends a piece.
template <typename Cut>
bool ForEachCut(PieceKind kind, const QString& text, Cut&& cut)
{
    const QTextBoundaryFinder::BoundaryType type = kind == PieceKind::Character ? QTextBoundaryFinder::Grapheme
                                                 : kind == PieceKind::Word      ? QTextBoundaryFinder::Word
                                                                                : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(type, text);
    constexpr auto kItemEdge = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    const qsizetype size = text.size();
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p < size; p = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & kItemEdge)
            cut(static_cast<int>(p));
    }
    finder.toEnd();
    return (finder.boundaryReasons() & kItemEdge) != 0;
}

// Caret moves over the document's lines by these pieces. Right and Left go to the next or the
// previous character's edge, to the next line's start after a line's end and to the previous
// line's end from a line's start; the text's ends stay where they are.
text::TextPos NextCharacter(const text::LineStore& store, text::TextPos pos);
text::TextPos PreviousCharacter(const text::LineStore& store, text::TextPos pos);
// Ctrl+Right and Ctrl+Left: forward to the end of the word piece at the place, and past the white
// space after it; back past the white space before the place and the piece before that; within
// the line, and from a line's end or start to the next or previous line. Every stop is where a
// word piece a screen reader is told starts or ends.
text::TextPos WordEdge(const text::LineStore& store, text::TextPos pos, int direction);

}  // namespace window
