// The one rule that cuts the memo's text into characters and words, for the caret and for screen readers alike.
#pragma once

#include "text/LineStore.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace window {

// Characters are grapheme clusters (a letter with its combining marks, an emoji with its
// modifiers and joined parts, a flag); sentences are the pieces between Qt's sentence boundaries
// that start or end an item. Words are the pieces between Qt's word boundaries that start or end
// an item, each line break a piece of its own, and a word takes the white space after it on its
// line: a word runs from its start to where the next one starts, as AT-SPI's word-start pieces do,
// and that is where Ctrl+Right stops. A screen reader that speaks the word at the caret after a
// move speaks what the move passed, the first move of a series too.
enum class PieceKind { Character, Word, Sentence };

namespace detail {

inline bool IsLineSpace(const QString& text, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        if (!text[i].isSpace() || text[i] == u'\n')
            return false;
    }
    return from < to;
}

}  // namespace detail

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
    if (kind != PieceKind::Word) {
        for (qsizetype p = finder.toNextBoundary(); p > 0 && p < size; p = finder.toNextBoundary()) {
            if (finder.boundaryReasons() & kItemEdge)
                cut(static_cast<int>(p));
        }
        finder.toEnd();
        return (finder.boundaryReasons() & kItemEdge) != 0;
    }
    // Qt's pieces (a line break always falls on one of its boundaries), each white-space piece
    // after a word joined to it: an edge is told once the piece it starts is known.
    qsizetype start = 0;     // of the piece before the edge waiting
    qsizetype waiting = -1;  // an edge not told yet
    const auto decide = [&](qsizetype next) {
        if (waiting < 0)
            return;
        if (!(detail::IsLineSpace(text, waiting, next) && !detail::IsLineSpace(text, start, waiting) &&
              text[waiting - 1] != u'\n')) {
            cut(static_cast<int>(waiting));
            start = waiting;
        }
    };
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p < size; p = finder.toNextBoundary()) {
        if ((finder.boundaryReasons() & kItemEdge) || text[p] == u'\n' || text[p - 1] == u'\n') {
            decide(p);
            waiting = p;
        }
    }
    decide(size);
    finder.toEnd();
    const bool endIsCut = (finder.boundaryReasons() & kItemEdge) != 0 || (size > 0 && text[size - 1] == u'\n');
    return endIsCut;
}

// Caret moves over the document's lines by these pieces. Right and Left go to the next or the
// previous character's edge, to the next line's start after a line's end and to the previous
// line's end from a line's start; the text's ends stay where they are.
text::TextPos NextCharacter(const text::LineStore& store, text::TextPos pos);
text::TextPos PreviousCharacter(const text::LineStore& store, text::TextPos pos);
// Ctrl+Right and Ctrl+Left: to the next or the previous edge of a word piece within the line, and
// from a line's end or start to the next or previous line.
text::TextPos WordEdge(const text::LineStore& store, text::TextPos pos, int direction);

}  // namespace window
