// Places brought to a character's start in the document's lines.
#include "CaretMoves.h"

#include <algorithm>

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

}  // namespace text
