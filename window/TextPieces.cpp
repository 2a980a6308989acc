// Caret moves by grapheme cluster and by word piece, cut by the rule screen readers are told.
#include "TextPieces.h"

#include "Utf8.h"
#include "text/CaretMoves.h"

#include <algorithm>
#include <vector>

namespace window {

namespace {

// A stretch of a line around a byte column, as a Qt string: short lines whole, long ones from a
// few bytes before the column (for the rules that look back) to `ahead` bytes after it, cut at
// character starts. A move on a line of millions of characters then reads the stretch, not the line.
struct Stretch {
    std::size_t from = 0;  // the byte column where the text starts
    QString text;
    int caret = 0;  // the column's index in the text
    bool lineStart = false;
    bool lineEnd = false;

    std::size_t Column(std::string_view line, int index) const
    {
        return from + text::ByteOfUtf16(line.substr(from), static_cast<std::uint64_t>(std::max(index, 0)));
    }
};

constexpr std::size_t kWholeLineBytes = 4096;

Stretch StretchAround(std::string_view line, std::size_t column, std::size_t behind, std::size_t ahead)
{
    Stretch stretch;
    std::size_t from = 0;
    std::size_t to = line.size();
    if (line.size() > kWholeLineBytes) {
        from = column > behind ? column - behind : 0;
        to = std::min(line.size(), column + ahead);
        while (from > 0 && text::IsUtf8Continuation(line[from]))
            --from;
        while (to < line.size() && text::IsUtf8Continuation(line[to]))
            ++to;
    }
    stretch.from = from;
    stretch.lineStart = from == 0;
    stretch.lineEnd = to == line.size();
    stretch.text = FromUtf8(line.substr(from, to - from));
    stretch.caret = static_cast<int>(text::Utf16Units(line.substr(from, column - from)));
    return stretch;
}

// The cuts of a stretch, its ends among them where they are the line's.
std::vector<int> CutsOf(PieceKind kind, const Stretch& stretch)
{
    std::vector<int> cuts;
    cuts.push_back(0);
    ForEachCut(kind, stretch.text, [&](int cut) { cuts.push_back(cut); });
    cuts.push_back(static_cast<int>(stretch.text.size()));
    return cuts;
}

text::TextPos Step(const text::LineStore& store, text::TextPos pos, PieceKind kind, int direction, std::size_t reach)
{
    const text::LineText text = store.Line(pos.line);
    const std::string_view line = text.View();
    pos = text::CharacterStart(store, pos);
    if (direction > 0 && pos.column >= line.size())
        return pos.line + 1 < store.LineCount() ? text::TextPos{pos.line + 1, 0} : pos;
    if (direction < 0 && pos.column == 0)
        return pos.line > 0 ? text::TextPos{pos.line - 1, store.LineSize(pos.line - 1)} : pos;
    // A piece longer than the stretch is cut at its end, as a screen reader's reply is.
    const Stretch stretch = StretchAround(line, pos.column, direction > 0 ? 64 : reach, direction > 0 ? reach : 64);
    const std::vector<int> cuts = CutsOf(kind, stretch);
    const int caret = stretch.caret;
    if (direction > 0) {
        auto next = std::upper_bound(cuts.begin(), cuts.end(), caret);
        if (next == cuts.end())
            return {pos.line, line.size()};
        return {pos.line, stretch.Column(line, *next)};
    }
    auto before = std::lower_bound(cuts.begin(), cuts.end(), caret);
    if (before == cuts.begin())
        return {pos.line, stretch.from};
    --before;
    return {pos.line, stretch.Column(line, *before)};
}

}  // namespace

text::TextPos NextCharacter(const text::LineStore& store, text::TextPos pos)
{
    return Step(store, pos, PieceKind::Character, 1, 1024);
}

text::TextPos PreviousCharacter(const text::LineStore& store, text::TextPos pos)
{
    return Step(store, pos, PieceKind::Character, -1, 1024);
}

text::TextPos WordEdge(const text::LineStore& store, text::TextPos pos, int direction)
{
    return Step(store, pos, PieceKind::Word, direction, 1 << 16);
}

}  // namespace window
