// The memo's rows: how the document's lines wrap at the memo's width and font.
#pragma once

#include "text/LineStore.h"
#include "text/RowStarts.h"

#include <QFont>
#include <QTextLine>

#include <climits>
#include <cstdint>
#include <map>
#include <string_view>

class QTextLayout;

namespace window {

// The rows of the document's lines at a width, a font and a wrapping. A short line is laid out
// whole by Qt when it is asked about; a line of more than kLongLineBytes is cut into rows here
// (greedily, after the last space that fits or anywhere in a longer word) and laid out a row at
// a time, so that a line of millions of characters costs a scan of it, not a layout of it. The
// row starts of a few long lines are kept, made only as far as a caller needs them, since a
// row's start follows from the one before it alone. They are kept current by the document's
// news of each change: they move with their lines, and an edit within a line keeps its rows up
// to the one the edit touched, so that a key typed in the middle of a huge line costs the rows
// that show, not the rows that follow it.
class MemoLayout {
public:
    static constexpr std::size_t kLongLineBytes = 4096;
    // How many long lines' rows are kept: those farthest from the view's top line go first.
    static constexpr std::size_t kKeptLongLines = 8;

    // A row of a line, the first being 0.
    struct Row {
        std::uint64_t line;
        int row;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // A long line's rows as known so far, for the text, the width and the font they were made at.
    struct LongRows : text::RowStarts {
        std::uint64_t version = UINT64_MAX;  // of the store, when last known to match the line
        int width = 0;
        bool wrap = true;
        int fontChanges = 0;
        bool complete = false;      // the rows known reach the line's end
        std::size_t lineBytes = 0;  // the line's length when the rows were made
    };

    // `viewTop` is the view's first line, which the kept rows stay near.
    MemoLayout(const text::LineStore& store, const std::uint64_t& viewTop);

    // Another document's lines; the rows kept go.
    void View(const text::LineStore& store) noexcept;
    // The width rows fill, in pixels; whether long lines wrap; the font and its metrics.
    void SetWidth(int width) noexcept { width_ = std::max(1, width); }
    void SetWrap(bool wrap) noexcept { wrap_ = wrap; }
    void SetFont(const QFont& font, int maxCharWidth, int rowHeight);
    int Width() const noexcept { return width_; }
    bool Wrap() const noexcept { return wrap_; }
    int RowHeight() const noexcept { return rowHeight_; }
    int FontChanges() const noexcept { return fontChanges_; }

    bool IsLong(std::uint64_t line) const;
    // The rows a line takes, and the UTF-16 index in the line where a row starts.
    int RowsOf(std::uint64_t line) const;
    int RowStart(std::uint64_t line, int row) const;
    // Whether a line has the row, making no more of a long line's rows than that takes.
    bool HasRow(std::uint64_t line, int row) const;
    // The row before or after, across lines; false at the text's first or last row.
    bool Next(Row& row) const;
    bool Previous(Row& row) const;
    // The UTF-16 index of a place in its line, the byte column of an index, the row of a place.
    int IndexOf(text::TextPos pos) const;
    std::size_t ColumnOf(std::uint64_t line, int index) const;
    int RowOfPos(text::TextPos pos) const;
    // A short line laid out whole, rows at RowHeight apart.
    void LayOut(std::uint64_t line, QTextLayout& layout) const;
    // One row of a line laid out: the returned QTextLine is the row, and `start` is the line's
    // UTF-16 index where the layout's text begins (0 for a line laid out whole). Of a long line's
    // row, only what fits in the width is laid out.
    QTextLine LayOutRow(std::uint64_t line, int row, QTextLayout& layout, int& start) const;
    // Point to place in a row laid out: the index, among the edges of the row's characters
    // (grapheme clusters), nearest to x, where a click puts the caret; or with `under` set, the
    // start of the character whose extent holds x, as a hit test asks (the nearest edge where none
    // does). x is in the row's coordinates. Found from the x of each edge rather than by Qt's
    // xToCursor, which in a row with combining marks or emoji may answer the row's end.
    static int IndexAtX(const QTextLayout& layout, const QTextLine& row, qreal x, bool under = false);

    // The document's news of a change.
    void TextReplaced(const text::TextChange& change) noexcept;

    // The rows kept of a long line, current for its text and the layout; null when none are.
    const LongRows* KeptRows(std::uint64_t line) const;

private:
    // How far a caller needs a long line's rows: past this row, and to a row that starts after
    // this byte and after this UTF-16 index (or to the line's end). The first row is always known.
    struct RowGoal {
        int row = 0;
        std::int64_t byte = -1;
        std::int64_t unit = -1;
        bool MetBy(const LongRows& rows) const
        {
            return rows.complete || (rows.Known() > row && static_cast<std::int64_t>(rows.bytes.back()) > byte &&
                                     rows.Unit(rows.bytes.size() - 1) > unit);
        }
    };
    static constexpr RowGoal kAllRows{INT_MAX, -1, -1};
    bool IsCurrent(const LongRows& rows) const;
    const LongRows& RowsOfLongLine(std::uint64_t line, const RowGoal& goal) const;
    void WrapRows(std::string_view text, LongRows& rows, const RowGoal& goal) const;
    void MendRows(std::uint64_t line, LongRows& rows, const text::TextChange& edit);
    int RowOfIndex(std::uint64_t line, std::size_t column) const;

    const text::LineStore* store_;
    const std::uint64_t& viewTop_;
    int width_ = 1;
    bool wrap_ = true;
    QFont font_;
    int fontChanges_ = 0;
    int maxCharWidth_ = 0;  // a line of n bytes narrower than n times this never wraps
    int rowHeight_ = 1;
    mutable std::map<std::uint64_t, LongRows> longRows_;
};

}  // namespace window
