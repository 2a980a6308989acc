// Caret moves by character and word over the document's lines.
#include "CaretMoves.h"

#include <algorithm>
#include <cctype>

namespace text {

TextPos CharacterStart(const LineStore& store, TextPos pos)
{
    pos.line = std::min(pos.line, store.LineCount() - 1);
    const LineText line = store.Line(pos.line);
    pos.column = std::min(pos.column, line.size());
    // A column at the line's end is a valid place with no byte to look at, so the size test stops
    // the loop there. In a line "é", column 1 becomes 0 and column 2 stays.
    while (pos.column > 0 && pos.column < line.size() && IsUtf8Continuation(line[pos.column]))
        --pos.column;
    return pos;
}

TextPos NextCharacter(const LineStore& store, TextPos pos)
{
    const LineText line = store.Line(pos.line);
    if (pos.column >= line.size())
        return pos.line + 1 < store.LineCount() ? TextPos{pos.line + 1, 0} : pos;
    // Steps over the first byte, then the rest of its sequence, so a four-byte character moves the
    // column by 4.
    ++pos.column;
    while (pos.column < line.size() && IsUtf8Continuation(line[pos.column]))
        ++pos.column;
    return pos;
}

TextPos PreviousCharacter(const LineStore& store, TextPos pos)
{
    if (pos.column == 0)
        return pos.line > 0 ? TextPos{pos.line - 1, store.LineSize(pos.line - 1)} : pos;
    const LineText line = store.Line(pos.line);
    --pos.column;
    while (pos.column > 0 && IsUtf8Continuation(line[pos.column]))
        --pos.column;
    return pos;
}

TextPos WordEdge(const LineStore& store, TextPos pos, int direction)
{
    const LineText line = store.Line(pos.line);
    // Lead and continuation bytes are both 0x80 or above, so a scan does not stop inside a UTF-8
    // character. The cast is needed because std::isalnum is undefined for negative values other
    // than EOF.
    const auto isWord = [&](std::size_t i) {
        const auto c = static_cast<unsigned char>(line[i]);
        return std::isalnum(c) || c >= 0x80;
    };
    // In "ab, cd", forward from 0 passes the word to 2 and the gap to 4; back from 4 passes the
    // gap to 2 and the word to 0.
    std::size_t i = pos.column;
    if (direction > 0) {
        if (i >= line.size())
            return NextCharacter(store, pos);
        while (i < line.size() && isWord(i))
            ++i;
        while (i < line.size() && !isWord(i))
            ++i;
    } else {
        if (i == 0)
            return PreviousCharacter(store, pos);
        while (i > 0 && !isWord(i - 1))
            --i;
        while (i > 0 && isWord(i - 1))
            --i;
    }
    return {pos.line, i};
}

}  // namespace text
