// The memo's rows: layout of short lines, and the long lines' row starts made and kept here.
#include "MemoLayout.h"

#include "TextPieces.h"
#include "Utf8.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <array>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace window {

using text::ByteOfUtf16;
using text::IsUtf8Continuation;
using text::LineStore;
using text::LineText;
using text::TextPos;
using text::Utf16Units;
using text::Utf8SequenceLength;

namespace {

// UTF-16 index within a line of a byte column, and back. The memo's text is valid UTF-8 (it
// comes from Qt strings and listed numbers), so counting bytes gives what Qt's conversion does.
int Utf16Index(std::string_view line, std::size_t column)
{
    return static_cast<int>(Utf16Units(line.substr(0, std::min(column, line.size()))));
}

std::size_t ByteColumn(std::string_view line, int index)
{
    return ByteOfUtf16(line, static_cast<std::uint64_t>(std::max(index, 0)));
}

}  // namespace

MemoLayout::MemoLayout(const text::LineStore& store, const std::uint64_t& viewTop) : store_(&store), viewTop_(viewTop) {}

void MemoLayout::View(const text::LineStore& store) noexcept
{
    store_ = &store;
    longRows_.clear();
}

void MemoLayout::SetFont(const QFont& font, int maxCharWidth, int rowHeight)
{
    font_ = font;
    maxCharWidth_ = maxCharWidth;
    rowHeight_ = std::max(1, rowHeight);
    ++fontChanges_;
}

bool MemoLayout::IsCurrent(const LongRows& rows) const
{
    return rows.version == store_->Version() && rows.width == width_ && rows.wrap == wrap_ && rows.fontChanges == fontChanges_;
}

const MemoLayout::LongRows* MemoLayout::KeptRows(std::uint64_t line) const
{
    const auto kept = longRows_.find(line);
    return kept != longRows_.end() && IsCurrent(kept->second) ? &kept->second : nullptr;
}

void MemoLayout::LayOut(std::uint64_t line, QTextLayout& layout) const
{
    const text::LineText text = store_->Line(line);
    layout.setText(FromUtf8(text));
    layout.setFont(font_);
    QTextOption option;
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    int row = 0;
    for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
        textLine.setLineWidth(wrap_ ? width_ : 1e6);
        textLine.setPosition(QPointF(0, row * rowHeight_));
        ++row;
    }
    layout.endLayout();
}

bool MemoLayout::IsLong(std::uint64_t line) const
{
    return store_->Line(line).size() > kLongLineBytes;
}

// Rows filled greedily from the last row start known, broken after the last space that fits, or
// anywhere in a word longer than a row: what the short lines' layout does, without shaping the
// whole line. A row's start depends on the text from the start before it alone, so the rows can
// stop at the goal and go on later from there.
void MemoLayout::WrapRows(std::string_view text, LongRows& rows, const RowGoal& goal) const
{
    const QFontMetricsF metrics(font_);
    std::array<qreal, 128> ascii{};
    for (std::size_t c = 0; c < ascii.size(); ++c)
        ascii[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    // Other characters' widths are asked of the font once each: a line of a few letters repeated
    // millions of times costs a look-up a character, not a conversion and a measure.
    std::array<qreal, 0x800> twoBytes;
    twoBytes.fill(-1);
    std::unordered_map<std::uint32_t, qreal> longer;
    const auto measure = [&](std::size_t byte, std::size_t length) {
        return metrics.horizontalAdvance(FromUtf8(text.substr(byte, length)));
    };
    const auto advance = [&](std::size_t byte, std::size_t& length) -> qreal {
        const auto lead = static_cast<unsigned char>(text[byte]);
        if (lead < 0x80) {
            length = 1;
            return ascii[lead];
        }
        length = std::min(Utf8SequenceLength(lead), text.size() - byte);
        std::uint32_t code = lead;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[byte + k]);
            if (!IsUtf8Continuation(text[byte + k]))
                return measure(byte, length);  // not UTF-8: as the conversion takes it
            code = code << 8 | next;
        }
        if (length == 2) {
            qreal& known = twoBytes[(code >> 8 & 0x1F) << 6 | (code & 0x3F)];
            if (known < 0)
                known = measure(byte, length);
            return known;
        }
        const auto [at, added] = longer.try_emplace(code, 0);
        if (added)
            at->second = measure(byte, length);
        return at->second;
    };
    const qreal width = width_;
    std::size_t rowStart = rows.bytes.back();
    qreal x = 0;
    std::size_t afterSpace = 0;
    int afterSpaceUnit = 0;
    int unit = rows.Unit(rows.bytes.size() - 1);
    for (std::size_t i = rowStart; i < text.size();) {
        std::size_t length = 1;
        const qreal a = advance(i, length);
        if (x + a > width && i > rowStart && text[i] != ' ') {
            int rowUnit = unit;
            if (afterSpace > rowStart) {
                rowStart = afterSpace;
                rowUnit = afterSpaceUnit;
                // What of the row after the space is on the new row already.
                x = 0;
                for (std::size_t j = rowStart, n = 1; j < i; j += n)
                    x += advance(j, n);
            } else {
                rowStart = i;
                x = 0;
            }
            afterSpace = 0;
            rows.Add(rowStart, rowUnit);
            // Going on later from this start walks again what is on its row so far, to the
            // same widths and spaces.
            if (goal.MetBy(rows))
                return;
        }
        x += a;
        unit += length == 4 ? 2 : 1;
        i += length;
        if (text[i - length] == ' ') {
            afterSpace = i;
            afterSpaceUnit = unit;
        }
    }
    rows.complete = true;
}

const MemoLayout::LongRows& MemoLayout::RowsOfLongLine(std::uint64_t line, const RowGoal& goal) const
{
    LongRows& rows = longRows_[line];
    const bool current = IsCurrent(rows);
    if (current && goal.MetBy(rows))
        return rows;
    const text::LineText text = store_->Line(line);
    if (!current) {
        rows = LongRows();
        rows.version = store_->Version();
        rows.width = width_;
        rows.wrap = wrap_;
        rows.fontChanges = fontChanges_;
        rows.lineBytes = text.size();
        rows.complete = !wrap_;
        rows.Begin(Utf16Units(text) == text.size());
    }
    try {
        if (!goal.MetBy(rows))
            WrapRows(text, rows, goal);
    } catch (const std::bad_alloc&) {
        // No memory for more rows: the last one known runs to the line's end, cut at the width,
        // until the next change of the line or the layout tries again.
        rows.complete = true;
    }
    // A few lines' rows are kept; the ones farthest from the view go first, never the one just made.
    const auto distance = [&](std::uint64_t l) { return l > viewTop_ ? l - viewTop_ : viewTop_ - l; };
    while (longRows_.size() > kKeptLongLines) {
        auto first = longRows_.begin();
        auto last = std::prev(longRows_.end());
        if (first->first == line)
            ++first;
        else if (last->first == line)
            --last;
        longRows_.erase(distance(first->first) > distance(last->first) ? first : last);
    }
    return longRows_.at(line);
}

void MemoLayout::TextReplaced(const text::TextChange& change) noexcept
{
    const std::uint64_t first = change.first;
    const std::uint64_t removed = change.removed;
    const std::uint64_t added = change.added;
    // An edit within one line, told by its places: the line's rows before it can stay.
    const bool withinLine = removed == 1 && added == 1 && change.from.line == change.to.line && change.after.line == change.from.line;
    try {
        std::map<std::uint64_t, LongRows> kept;
        for (auto& [line, rows] : longRows_) {
            if (rows.version + 1 != store_->Version())
                continue;  // stale before the change
            rows.version = store_->Version();
            if (line < first) {
                kept.emplace(line, std::move(rows));
            } else if (line >= first + removed) {
                kept.emplace(line - removed + added, std::move(rows));
            } else if (withinLine && line == change.from.line && rows.wrap) {
                MendRows(line, rows, change);
                kept.emplace(line, std::move(rows));
            }
        }
        longRows_ = std::move(kept);
    } catch (const std::bad_alloc&) {
        longRows_.clear();  // made again as they show
    }
}

// An edit within the line: the rows before the one it touched stay; the others are made again
// as they are needed.
void MemoLayout::MendRows(std::uint64_t line, LongRows& rows, const text::TextChange& edit)
{
    const text::LineText text = store_->Line(line);
    const std::string_view added = text.View().substr(edit.from.column, edit.after.column - edit.from.column);
    if (rows.ascii && Utf16Units(added) != added.size()) {
        rows.version = UINT64_MAX;  // no longer ASCII: made again
        return;
    }
    const auto row = static_cast<std::size_t>(std::upper_bound(rows.bytes.begin(), rows.bytes.end(), edit.from.column) - rows.bytes.begin());
    // The row before the edited one too: where the edited row starts may depend on the text
    // after that start, up to the character that did not fit.
    const std::size_t keep = row >= 2 ? row - 1 : 1;
    rows.KeepFirst(keep);
    rows.complete = false;
    rows.lineBytes = text.size();
}

bool MemoLayout::HasRow(std::uint64_t line, int row) const
{
    if (row <= 0)
        return row == 0;
    if (wrap_ && IsLong(line))
        return RowsOfLongLine(line, {row, -1, -1}).Known() > row;
    return row < RowsOf(line);
}

int MemoLayout::RowStart(std::uint64_t line, int row) const
{
    if (row <= 0 || !wrap_)
        return 0;
    if (IsLong(line)) {
        const LongRows& rows = RowsOfLongLine(line, {row, -1, -1});
        return rows.Unit(static_cast<std::size_t>(std::min(row, rows.Known() - 1)));
    }
    if (RowsOf(line) == 1)
        return 0;
    QTextLayout layout;
    LayOut(line, layout);
    return layout.lineAt(std::min(row, layout.lineCount() - 1)).textStart();
}

int MemoLayout::IndexOf(text::TextPos pos) const
{
    const text::LineText text = store_->Line(pos.line);
    if (text.size() <= kLongLineBytes)
        return Utf16Index(text, pos.column);
    const std::size_t column = std::min(pos.column, text.size());
    if (RowsOfLongLine(pos.line, {}).ascii)
        return static_cast<int>(column);
    const LongRows& rows = RowsOfLongLine(pos.line, {0, static_cast<std::int64_t>(column), -1});
    const auto row = static_cast<std::size_t>(std::upper_bound(rows.bytes.begin(), rows.bytes.end(), column) - rows.bytes.begin()) - 1;
    return rows.units[row] + Utf16Index(text.View().substr(rows.bytes[row]), column - rows.bytes[row]);
}

std::size_t MemoLayout::ColumnOf(std::uint64_t line, int index) const
{
    const text::LineText text = store_->Line(line);
    if (text.size() <= kLongLineBytes)
        return ByteColumn(text, index);
    if (RowsOfLongLine(line, {}).ascii)
        return static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(text.size())));
    const LongRows& rows = RowsOfLongLine(line, {0, -1, index});
    const auto row = static_cast<std::size_t>(std::upper_bound(rows.units.begin(), rows.units.end(), std::max(index, 0)) - rows.units.begin()) - 1;
    return rows.bytes[row] + ByteColumn(text.View().substr(rows.bytes[row]), index - rows.units[row]);
}

int MemoLayout::RowOfIndex(std::uint64_t line, std::size_t column) const
{
    const std::vector<std::size_t>& bytes = RowsOfLongLine(line, {0, static_cast<std::int64_t>(column), -1}).bytes;
    return static_cast<int>(std::upper_bound(bytes.begin() + 1, bytes.end(), column) - bytes.begin()) - 1;
}

QTextLine MemoLayout::LayOutRow(std::uint64_t line, int row, QTextLayout& layout, int& start) const
{
    if (!IsLong(line)) {
        start = 0;
        LayOut(line, layout);
        return layout.lineAt(std::clamp(row, 0, layout.lineCount() - 1));
    }
    // The row's end is where the next one starts.
    const LongRows& rows = RowsOfLongLine(line, {std::max(row, 0) + 1, -1, -1});
    const text::LineText text = store_->Line(line);
    row = std::clamp(row, 0, rows.Known() - 1);
    const auto r = static_cast<std::size_t>(row);
    start = rows.Unit(r);
    std::size_t end = r + 1 < rows.bytes.size() ? rows.bytes[r + 1] : text.size();
    // Only what fits in the width can show: no more is laid out (a row is that long when
    // wrapping is off, or when there was no memory for the line's rows).
    const auto fits = static_cast<std::size_t>(width_ / std::max(1.0, QFontMetricsF(font_).averageCharWidth() / 4)) + 2;
    end = rows.bytes[r] + ByteOfUtf16(text.View().substr(rows.bytes[r], std::min(end - rows.bytes[r], 4 * fits)), fits);
    layout.setText(FromUtf8(text.View().substr(rows.bytes[r], end - rows.bytes[r])));
    layout.setFont(font_);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    textLine.setLineWidth(1e6);
    textLine.setPosition(QPointF(0, 0));
    layout.endLayout();
    return textLine;
}

int MemoLayout::IndexAtX(const QTextLayout& layout, const QTextLine& row, qreal x, bool under)
{
    const int first = row.textStart();
    const int last = first + row.textLength();
    // A row that wraps ends where the next one starts: the caret there shows on the next row.
    const bool endCounts = row.lineNumber() == layout.lineCount() - 1;
    std::vector<int> edges{first};
    ForEachCut(PieceKind::Character, layout.text().mid(first, last - first), [&](int cut) { edges.push_back(first + cut); });
    edges.push_back(last);
    int nearest = first;
    qreal distance = -1;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const qreal at = row.cursorToX(edges[i]);
        if (under && i + 1 < edges.size()) {
            const qreal next = row.cursorToX(edges[i + 1]);
            if (std::min(at, next) <= x && x < std::max(at, next))
                return edges[i];
        }
        if ((i + 1 < edges.size() || endCounts || edges.size() == 1) && (distance < 0 || std::abs(at - x) < distance)) {
            nearest = edges[i];
            distance = std::abs(at - x);
        }
    }
    return nearest;
}

int MemoLayout::RowsOf(std::uint64_t line) const
{
    // Only a line too long for the width needs laying out to know its rows.
    if (!wrap_)
        return 1;
    // A line read is made from its number, which costs less than asking a span for its length.
    const std::size_t size = store_->Line(line).size();
    if (size > kLongLineBytes)
        return RowsOfLongLine(line, kAllRows).Known();
    if (static_cast<qsizetype>(size) * maxCharWidth_ <= width_)
        return 1;
    QTextLayout layout;
    LayOut(line, layout);
    return std::max(1, layout.lineCount());
}

bool MemoLayout::Next(Row& row) const
{
    if (HasRow(row.line, row.row + 1)) {
        ++row.row;
        return true;
    }
    if (row.line + 1 >= store_->LineCount())
        return false;
    row = {row.line + 1, 0};
    return true;
}

bool MemoLayout::Previous(Row& row) const
{
    if (row.row > 0) {
        --row.row;
        return true;
    }
    if (row.line == 0)
        return false;
    row = {row.line - 1, RowsOf(row.line - 1) - 1};
    return true;
}

int MemoLayout::RowOfPos(text::TextPos pos) const
{
    if (!wrap_)
        return 0;
    if (IsLong(pos.line))
        return RowOfIndex(pos.line, pos.column);
    if (RowsOf(pos.line) == 1)
        return 0;
    QTextLayout layout;
    LayOut(pos.line, layout);
    const text::LineText text = store_->Line(pos.line);
    const QTextLine textLine = layout.lineForTextPosition(Utf16Index(text, pos.column));
    return textLine.isValid() ? textLine.lineNumber() : 0;
}


}  // namespace window
