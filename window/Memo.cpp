// The memo: layout and painting of the visible lines, editing and scrolling.
#include "Memo.h"

#include "Application.h"
#include "MemoAccessible.h"
#include "MemoryLimits.h"

#include "Utf8.h"
#include "runtime/Exceptions.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <iterator>
#include <unordered_map>

namespace window {

namespace {

constexpr int kMargin = 4;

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

// The platform's redo keys, and Ctrl+Y, which editors take for redo everywhere.
bool IsRedo(const QKeyEvent& key)
{
    return key.matches(QKeySequence::Redo) || (key.key() == Qt::Key_Y && key.modifiers() == Qt::ControlModifier);
}

}  // namespace

std::uint64_t TMemo::DefaultCapacity()
{
    return MemoCapacity(MemoryLimits::Read());
}

TMemo::TMemo(QWidget* parent)
    : QAbstractScrollArea(parent), own_(std::make_unique<text::MemoDocument>(DefaultCapacity())), doc_(own_.get()),
      reader_(std::make_unique<MemoTextWindow>(*this))
{
    doc_->AddObserver(this);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    maxCharWidth_ = fontMetrics().maxWidth();
    rowHeight_ = std::max(1, fontMetrics().lineSpacing());
}

TMemo::~TMemo()
{
    doc_->RemoveObserver(this);
}

void TMemo::SetDocument(text::MemoDocument& document)
{
    if (&document == doc_)
        return;
    document.AddObserver(this);
    doc_->RemoveObserver(this);
    doc_ = &document;
    own_.reset();
    reader_->DocumentChanged();
    longRows_.clear();
    rowsToEndKey_ = {};
    expected_ = {};
    cursor_ = anchor_ = {};
    topLine_ = 0;
    topRow_ = 0;
    preferredX_ = -1;
    Changed();
}

void TMemo::AppendLine(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    AppendLines(text, 1);
}

void TMemo::AppendLines(std::string_view lines, std::uint64_t lineCount)
{
    doc_->AppendLines(lines, lineCount);
}

void TMemo::AppendSpan(std::shared_ptr<const range::ListedSpan> span)
{
    if (span)
        doc_->AppendSource(std::make_shared<SpanSource>(std::move(span)));
}

// A view that showed the end keeps showing it.
void TMemo::FollowAppend(const text::TextChange& change)
{
    const int visible = VisibleRows();
    // The lone empty line gave way: the view showed it, and shows the end now.
    if (change.removed != 0) {
        ScrollToEnd();
        return;
    }
    const int rowsBefore = RowsFromTopBefore(change.first, visible);
    if (rowsBefore <= visible && !FollowAppended(change.first, rowsBefore, visible))
        ScrollToEnd();
}

// The rows from the top row to the end as they were before lines were appended from firstNew on
// (up to one more than the view holds): counted before, when a caller asked just then, or counted
// now over the lines before the new ones, which the append left as they were.
int TMemo::RowsFromTopBefore(std::uint64_t firstNew, int visible) const
{
    RowsToEndKey before = CurrentRowsToEndKey(visible);
    before.version -= 1;
    if (before == rowsToEndKey_)
        return rowsToEnd_;
    if (firstNew - topLine_ > static_cast<std::uint64_t>(visible))
        return visible + 1;
    Row row{topLine_, topRow_};
    int rows = 1;
    while (rows <= visible && Next(row) && row.line < firstNew)
        ++rows;
    return rows;
}

// After lines were appended below a view that showed all rows from its top to the end: moves
// the top on by the rows that no longer fit, looking only at the new lines. What ScrollToEnd
// gives, without walking back over a view of rows at every appended line. False when more lines
// came than the view holds, or when the view was not full with earlier lines hidden, so that
// ScrollToEnd must look back.
bool TMemo::FollowAppended(std::uint64_t firstNew, int rowsBefore, int visible)
{
    if (Store().LineCount() - firstNew > static_cast<std::uint64_t>(visible))
        return false;
    if (rowsBefore < visible && (topLine_ != 0 || topRow_ != 0))
        return false;
    int rows = rowsBefore;
    for (std::uint64_t line = firstNew; line < Store().LineCount(); ++line)
        rows += RowsOf(line);
    Row top{topLine_, topRow_};
    for (int over = rows - visible; over > 0; --over)
        Next(top);
    topLine_ = top.line;
    topRow_ = top.row;
    rowsToEndKey_ = CurrentRowsToEndKey(visible);
    rowsToEnd_ = std::min(rows, visible);
    return true;
}

QString TMemo::toPlainText() const
{
    return FromUtf8(Store().Text({0, 0}, Store().End()));
}

void TMemo::setPlainText(const QString& text)
{
    doc_->SetText(text.toStdString());
    cursor_ = anchor_ = {};
    topLine_ = 0;
    topRow_ = 0;
    Changed();
}

void TMemo::SetWordWrap(bool wrap)
{
    ++layoutChanges_;
    wrap_ = wrap;
    topRow_ = 0;
    ClampScroll();  // lines unwrapped take fewer rows, which may leave room below the last
    viewport()->update();
}

int TMemo::TextWidth() const
{
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int TMemo::RowHeight() const
{
    return rowHeight_;
}

int TMemo::VisibleRows() const
{
    return std::max(1, (viewport()->height() - kMargin) / RowHeight());
}

void TMemo::LayOut(std::uint64_t line, QTextLayout& layout) const
{
    const LineText text = Store().Line(line);
    layout.setText(FromUtf8(text));
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    int row = 0;
    for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
        textLine.setLineWidth(wrap_ ? TextWidth() : 1e6);
        textLine.setPosition(QPointF(0, row * RowHeight()));
        ++row;
    }
    layout.endLayout();
}

bool TMemo::IsLong(std::uint64_t line) const
{
    return Store().Line(line).size() > kLongLineBytes;
}

namespace {

// The UTF-8 sequence that starts at a byte: its length, and the UTF-16 units it makes.
std::size_t SequenceBytes(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

// Rows filled greedily from the last row start known, broken after the last space that fits, or
// anywhere in a word longer than a row: what the short lines' layout does, without shaping the
// whole line. A row's start depends on the text from the start before it alone, so the rows can
// stop at the goal and go on later from there.
void TMemo::WrapRows(std::string_view text, LongRows& rows, const RowGoal& goal) const
{
    const QFontMetricsF metrics(font());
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
        length = std::min(SequenceBytes(lead), text.size() - byte);
        std::uint32_t code = lead;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[byte + k]);
            if ((next & 0xC0) != 0x80)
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
    const qreal width = TextWidth();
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
            ++rowsMade_;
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

const TMemo::LongRows& TMemo::RowsOfLongLine(std::uint64_t line, const RowGoal& goal) const
{
    LongRows& rows = longRows_[line];
    const bool current = rows.version == Store().Version() && rows.width == TextWidth() && rows.wrap == wrap_ &&
                         rows.fontChanges == fontChanges_;
    if (current && goal.MetBy(rows))
        return rows;
    const LineText text = Store().Line(line);
    if (!current) {
        rows = LongRows();
        rows.version = Store().Version();
        rows.width = TextWidth();
        rows.wrap = wrap_;
        rows.fontChanges = fontChanges_;
        rows.lineBytes = text.size();
        rows.complete = !wrap_;
        rows.Begin(Utf16Units(text) == text.size());
        ++rowScans_;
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
    const auto distance = [&](std::uint64_t l) { return l > topLine_ ? l - topLine_ : topLine_ - l; };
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

void TMemo::ExpectEdit(TextPos from, TextPos to)
{
    expected_ = {};
    if (from.line == to.line && longRows_.count(from.line) != 0)
        expected_ = {from.line, from.column, to.column};
}

namespace {

// Where a place in the text goes when the text changes: places up to the change's start stay
// (text put at the caret goes after it), places inside what gave way go to its start, and places
// after it move with the text that follows.
TextPos Moved(TextPos pos, const text::TextChange& change)
{
    if (pos <= change.from)
        return pos;
    if (pos < change.to)
        return change.from;
    if (pos.line == change.to.line)
        return {change.after.line, change.after.column + (pos.column - change.to.column)};
    return {pos.line - change.to.line + change.after.line, pos.column};
}

}  // namespace

void TMemo::TextReplaced(const text::TextChange& change) noexcept
{
    reader_->TextReplaced(change);
    MoveLongRows(change.first, change.removed, change.added);
    cursor_ = Moved(cursor_, change);
    anchor_ = Moved(anchor_, change);
    // The top line may have gone with the change; the memo always has a line.
    if (topLine_ >= Store().LineCount()) {
        topLine_ = Store().LineCount() - 1;
        topRow_ = 0;
    }
    if (change.appended) {
        try {
            FollowAppend(change);
        } catch (...) {
            // No memory to lay out the rows: the view stays where it was, and is still valid.
        }
    }
    viewport()->update();
}

void TMemo::MoveLongRows(std::uint64_t first, std::uint64_t removed, std::uint64_t added) noexcept
{
    const EditWithinLine expected = std::exchange(expected_, {});
    try {
        std::map<std::uint64_t, LongRows> kept;
        for (auto& [line, rows] : longRows_) {
            if (rows.version + 1 != Store().Version())
                continue;  // stale before the change
            rows.version = Store().Version();
            if (line < first) {
                kept.emplace(line, std::move(rows));
            } else if (line >= first + removed) {
                kept.emplace(line - removed + added, std::move(rows));
            } else if (removed == 1 && added == 1 && expected.line == line && rows.wrap) {
                MendRows(line, rows, expected);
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
void TMemo::MendRows(std::uint64_t line, LongRows& rows, const EditWithinLine& edit)
{
    const LineText text = Store().Line(line);
    const std::int64_t byteShift = static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(rows.lineBytes);
    const auto addedEnd = static_cast<std::size_t>(static_cast<std::int64_t>(edit.to) + byteShift);
    const std::string_view added = text.View().substr(edit.from, addedEnd - edit.from);
    if (rows.ascii && Utf16Units(added) != added.size()) {
        rows.version = UINT64_MAX;  // no longer ASCII: made again
        return;
    }
    const auto row = static_cast<std::size_t>(std::upper_bound(rows.bytes.begin(), rows.bytes.end(), edit.from) - rows.bytes.begin());
    // The row before the edited one too: where the edited row starts may depend on the text
    // after that start, up to the character that did not fit.
    const std::size_t keep = row >= 2 ? row - 1 : 1;
    rows.KeepFirst(keep);
    rows.complete = false;
    rows.lineBytes = text.size();
}

bool TMemo::HasRow(std::uint64_t line, int row) const
{
    if (row <= 0)
        return row == 0;
    if (wrap_ && IsLong(line))
        return RowsOfLongLine(line, {row, -1, -1}).Known() > row;
    return row < RowsOf(line);
}

int TMemo::RowStart(std::uint64_t line, int row) const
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

int TMemo::IndexOf(TextPos pos) const
{
    const LineText text = Store().Line(pos.line);
    if (text.size() <= kLongLineBytes)
        return Utf16Index(text, pos.column);
    const std::size_t column = std::min(pos.column, text.size());
    if (RowsOfLongLine(pos.line, {}).ascii)
        return static_cast<int>(column);
    const LongRows& rows = RowsOfLongLine(pos.line, {0, static_cast<std::int64_t>(column), -1});
    const auto row = static_cast<std::size_t>(std::upper_bound(rows.bytes.begin(), rows.bytes.end(), column) - rows.bytes.begin()) - 1;
    return rows.units[row] + Utf16Index(text.View().substr(rows.bytes[row]), column - rows.bytes[row]);
}

std::size_t TMemo::ColumnOf(std::uint64_t line, int index) const
{
    const LineText text = Store().Line(line);
    if (text.size() <= kLongLineBytes)
        return ByteColumn(text, index);
    if (RowsOfLongLine(line, {}).ascii)
        return static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(text.size())));
    const LongRows& rows = RowsOfLongLine(line, {0, -1, index});
    const auto row = static_cast<std::size_t>(std::upper_bound(rows.units.begin(), rows.units.end(), std::max(index, 0)) - rows.units.begin()) - 1;
    return rows.bytes[row] + ByteColumn(text.View().substr(rows.bytes[row]), index - rows.units[row]);
}

int TMemo::RowOfIndex(std::uint64_t line, std::size_t column) const
{
    const std::vector<std::size_t>& bytes = RowsOfLongLine(line, {0, static_cast<std::int64_t>(column), -1}).bytes;
    return static_cast<int>(std::upper_bound(bytes.begin() + 1, bytes.end(), column) - bytes.begin()) - 1;
}

QTextLine TMemo::LayOutRow(std::uint64_t line, int row, QTextLayout& layout, int& start) const
{
    if (!IsLong(line)) {
        start = 0;
        LayOut(line, layout);
        return layout.lineAt(std::clamp(row, 0, layout.lineCount() - 1));
    }
    // The row's end is where the next one starts.
    const LongRows& rows = RowsOfLongLine(line, {std::max(row, 0) + 1, -1, -1});
    const LineText text = Store().Line(line);
    row = std::clamp(row, 0, rows.Known() - 1);
    const auto r = static_cast<std::size_t>(row);
    start = rows.Unit(r);
    std::size_t end = r + 1 < rows.bytes.size() ? rows.bytes[r + 1] : text.size();
    // Only what fits in the width can show: no more is laid out (a row is that long when
    // wrapping is off, or when there was no memory for the line's rows).
    const auto fits = static_cast<std::size_t>(TextWidth() / std::max(1.0, QFontMetricsF(font()).averageCharWidth() / 4)) + 2;
    end = rows.bytes[r] + ByteOfUtf16(text.View().substr(rows.bytes[r], std::min(end - rows.bytes[r], 4 * fits)), fits);
    layout.setText(FromUtf8(text.View().substr(rows.bytes[r], end - rows.bytes[r])));
    layout.setFont(font());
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

int TMemo::RowsOf(std::uint64_t line) const
{
    // Only a line too long for the width needs laying out to know its rows.
    if (!wrap_)
        return 1;
    // A line read is made from its number, which costs less than asking a span for its length.
    const std::size_t size = Store().Line(line).size();
    if (size > kLongLineBytes)
        return RowsOfLongLine(line, kAllRows).Known();
    if (static_cast<qsizetype>(size) * maxCharWidth_ <= TextWidth())
        return 1;
    QTextLayout layout;
    LayOut(line, layout);
    return std::max(1, layout.lineCount());
}

bool TMemo::Next(Row& row) const
{
    if (HasRow(row.line, row.row + 1)) {
        ++row.row;
        return true;
    }
    if (row.line + 1 >= Store().LineCount())
        return false;
    row = {row.line + 1, 0};
    return true;
}

bool TMemo::Previous(Row& row) const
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

int TMemo::RowOfPos(TextPos pos) const
{
    if (!wrap_)
        return 0;
    if (IsLong(pos.line))
        return RowOfIndex(pos.line, pos.column);
    if (RowsOf(pos.line) == 1)
        return 0;
    QTextLayout layout;
    LayOut(pos.line, layout);
    const LineText text = Store().Line(pos.line);
    const QTextLine textLine = layout.lineForTextPosition(Utf16Index(text, pos.column));
    return textLine.isValid() ? textLine.lineNumber() : 0;
}

bool TMemo::EndIsVisible() const
{
    return RowsFromTop() <= VisibleRows();
}

TMemo::RowsToEndKey TMemo::CurrentRowsToEndKey(int visible) const
{
    return {Store().Version(), topLine_, topRow_, TextWidth(), visible, wrap_, fontChanges_};
}

int TMemo::RowsFromTop() const
{
    const int visible = VisibleRows();
    const RowsToEndKey key = CurrentRowsToEndKey(visible);
    if (key == rowsToEndKey_)
        return rowsToEnd_;
    int rows = visible + 1;
    // Every line takes a row at least: more lines below the top than rows cannot all show.
    if (Store().LineCount() - topLine_ <= static_cast<std::uint64_t>(visible)) {
        Row row{topLine_, topRow_};
        rows = 1;
        while (rows <= visible && Next(row))
            ++rows;
    }
    rowsToEndKey_ = key;
    rowsToEnd_ = rows;
    return rows;
}

void TMemo::ScrollToEnd()
{
    Row row{Store().LineCount() - 1, RowsOf(Store().LineCount() - 1) - 1};
    const int visible = VisibleRows();
    for (int shown = 1; shown < visible && Previous(row);)
        ++shown;
    topLine_ = row.line;
    topRow_ = row.row;
}

void TMemo::ClampScroll()
{
    // An edit may have removed the lines from the top one on; the memo always has a line.
    if (topLine_ >= Store().LineCount()) {
        topLine_ = Store().LineCount() - 1;
        topRow_ = RowsOf(topLine_) - 1;
    }
    // Only as many of a long top line's rows as reach the top row are made.
    topRow_ = std::max(topRow_, 0);
    if (!HasRow(topLine_, topRow_))
        topRow_ = RowsOf(topLine_) - 1;
    if (EndIsVisible()) {
        // Never leave empty room below the last line while earlier lines are hidden.
        const Row top{topLine_, topRow_};
        ScrollToEnd();
        if (std::tie(topLine_, topRow_) > std::tie(top.line, top.row)) {
            topLine_ = top.line;
            topRow_ = top.row;
        }
    }
}

void TMemo::ScrollRows(int delta)
{
    Row row{topLine_, topRow_};
    for (; delta > 0 && Next(row); --delta) {
    }
    for (; delta < 0 && Previous(row); ++delta) {
    }
    topLine_ = row.line;
    topRow_ = row.row;
    ClampScroll();
    viewport()->update();
    reader_->ViewMayHaveMoved();
}

void TMemo::ScrollTo(TextPos pos)
{
    pos.line = std::min(pos.line, Store().LineCount() - 1);
    pos.column = std::min(pos.column, Store().LineSize(pos.line));
    EnsureVisible(pos);
    viewport()->update();
    reader_->ViewMayHaveMoved();
}

void TMemo::EnsureVisible(TextPos pos)
{
    const Row caret{pos.line, RowOfPos(pos)};
    if (std::tie(caret.line, caret.row) < std::tie(topLine_, topRow_)) {
        topLine_ = caret.line;
        topRow_ = caret.row;
        return;
    }
    Row row{topLine_, topRow_};
    const int visible = VisibleRows();
    for (int shown = 1; shown < visible; ++shown) {
        if (row == caret || !Next(row))
            return;
    }
    if (row == caret)
        return;
    // Below the view: bring the caret's row to the bottom.
    row = caret;
    for (int shown = 1; shown < visible && Previous(row);)
        ++shown;
    topLine_ = row.line;
    topRow_ = row.row;
}

void TMemo::Changed()
{
    ClampScroll();
    EnsureVisible(cursor_);
    reader_->CaretMoved();
    RestartBlink();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, reader_->Offset(cursor_));
        QAccessible::updateAccessibility(&moved);
    }
}

void TMemo::SetCursor(TextPos pos, bool keepAnchor)
{
    pos.line = std::min(pos.line, Store().LineCount() - 1);
    const LineText line = Store().Line(pos.line);
    pos.column = std::min(pos.column, line.size());
    while (pos.column > 0 && pos.column < line.size() && IsUtf8Continuation(line[pos.column]))
        --pos.column;
    cursor_ = pos;
    if (!keepAnchor)
        anchor_ = pos;
    Changed();
}

TextPos TMemo::NextChar(TextPos pos) const
{
    const LineText line = Store().Line(pos.line);
    if (pos.column >= line.size())
        return pos.line + 1 < Store().LineCount() ? TextPos{pos.line + 1, 0} : pos;
    ++pos.column;
    while (pos.column < line.size() && IsUtf8Continuation(line[pos.column]))
        ++pos.column;
    return pos;
}

TextPos TMemo::PreviousChar(TextPos pos) const
{
    if (pos.column == 0)
        return pos.line > 0 ? TextPos{pos.line - 1, Store().LineSize(pos.line - 1)} : pos;
    const LineText line = Store().Line(pos.line);
    --pos.column;
    while (pos.column > 0 && IsUtf8Continuation(line[pos.column]))
        --pos.column;
    return pos;
}

TextPos TMemo::WordEdge(TextPos pos, int direction) const
{
    const LineText line = Store().Line(pos.line);
    const auto isWord = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(line[i])) || static_cast<unsigned char>(line[i]) >= 0x80; };
    std::size_t i = pos.column;
    if (direction > 0) {
        if (i >= line.size())
            return NextChar(pos);
        while (i < line.size() && isWord(i))
            ++i;
        while (i < line.size() && !isWord(i))
            ++i;
    } else {
        if (i == 0)
            return PreviousChar(pos);
        while (i > 0 && !isWord(i - 1))
            --i;
        while (i > 0 && isWord(i - 1))
            --i;
    }
    return {pos.line, i};
}

QString TMemo::SelectedText() const
{
    return FromUtf8(Store().Text(SelectionStart(), SelectionEnd()));
}

void TMemo::SelectAll()
{
    anchor_ = {0, 0};
    cursor_ = Store().End();
    Changed();
}

void TMemo::Refuse(const QString& text) noexcept
{
    try {
        QApplication::beep();
        if (Application)
            Application->ShowRefusal(text, this);
    } catch (...) {
        // Not even the box could be made; the bell has said it.
    }
}

template <typename EditFn>
bool TMemo::Refusing(std::uint64_t moreLines, EditFn&& edit) noexcept
{
    try {
        edit();
        return true;
    } catch (const rtl::Exception& error) {
        Refuse(ErrorDisplayText(error.Message()));
    } catch (const std::bad_alloc&) {
        Refuse(QStringLiteral("Out of memory: the memo holds %1 lines and has no room for %2 more.")
                   .arg(Store().LineCount()).arg(moreLines));
    } catch (const std::exception& error) {
        Refuse(ErrorDisplayText(error.what()));
    }
    return false;
}

bool TMemo::Copy()
{
    if (!HasSelection())
        return false;
    const std::uint64_t characters = Store().Utf16Offset(SelectionEnd()) - Store().Utf16Offset(SelectionStart());
    if (characters > kMaxClipboardCharacters) {
        Refuse(QStringLiteral("Not copied: the selection holds %1 characters, and the clipboard takes at most %2.")
                   .arg(characters).arg(kMaxClipboardCharacters));
        return false;
    }
    try {
        QApplication::clipboard()->setText(SelectedText());
        return true;
    } catch (const std::bad_alloc&) {
        Refuse(QStringLiteral("Not copied: there is no memory for a copy of %1 characters.").arg(characters));
        return false;
    }
}

void TMemo::Cut()
{
    if (readOnly_ || !HasSelection())
        return;
    if (Copy())
        DeleteSelection();
}

void TMemo::DeleteSelection()
{
    if (HasSelection())
        Refusing(0, [&] { ReplaceSelection({}, false); });
    Changed();
}

void TMemo::ReplaceSelection(std::string_view text, bool typed)
{
    const TextPos from = SelectionStart();
    const TextPos to = SelectionEnd();
    ExpectEdit(from, to);
    try {
        cursor_ = anchor_ = doc_->Replace(from, to, text, typed);
    } catch (...) {
        expected_ = {};
        throw;
    }
    expected_ = {};
}

void TMemo::Paste()
{
    if (readOnly_)
        return;
    QString text;
    try {
        text = QApplication::clipboard()->text();
    } catch (const std::bad_alloc&) {
        Refuse(QStringLiteral("Not pasted: there is no memory for the clipboard's text."));
        return;
    }
    InsertText(text);
}

void TMemo::InsertText(const QString& text)
{
    if (readOnly_)
        return;
    const std::uint64_t lines = static_cast<std::uint64_t>(text.count(u'\n') + text.count(u'\r')) + 1;
    Refusing(lines, [&] {
        QString normal = text;
        if (normal.contains(u'\r')) {
            normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            normal.replace(u'\r', u'\n');
        }
        const bool typed = !HasSelection() && normal.size() == 1 && normal.front() != u'\n';
        const std::string bytes = normal.toStdString();
        if (HasSelection() || !bytes.empty())
            ReplaceSelection(bytes, typed);
    });
    preferredX_ = -1;
    Changed();
}

void TMemo::Undo()
{
    if (!CanUndo())
        return;
    Refusing(0, [&] {
        const text::UndoHistory::Selection selection = doc_->Undo();
        anchor_ = selection.anchor;
        cursor_ = selection.cursor;
    });
    preferredX_ = -1;
    Changed();
}

void TMemo::Redo()
{
    if (!CanRedo())
        return;
    Refusing(0, [&] {
        const text::UndoHistory::Selection selection = doc_->Redo();
        anchor_ = selection.anchor;
        cursor_ = selection.cursor;
    });
    preferredX_ = -1;
    Changed();
}

bool TMemo::CanPaste()
{
    // Only what the clipboard offers, never its text: another program may hold a lot of it.
    const QMimeData* offered = QApplication::clipboard()->mimeData();
    return offered && offered->hasText();
}

QMenu* TMemo::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto slot) {
        const QString shortcut = key == QKeySequence::UnknownKey ? QString() : QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(shortcut.isEmpty() ? text : text + u'\t' + shortcut);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    const bool editable = !readOnly_;
    add(tr("&Undo"), QKeySequence::Undo, CanUndo(), [this] { Undo(); });
    add(tr("&Redo"), QKeySequence::Redo, CanRedo(), [this] { Redo(); });
    menu->addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, editable && HasSelection(), [this] { Cut(); });
    add(tr("&Copy"), QKeySequence::Copy, HasSelection(), [this] { Copy(); });
    add(tr("&Paste"), QKeySequence::Paste, editable && CanPaste(), [this] { Paste(); });
    add(tr("Delete"), QKeySequence::UnknownKey, editable && HasSelection(), [this] { DeleteSelection(); });
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, Store().Bytes() > 0, [this] { SelectAll(); });
    return menu;
}

void TMemo::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

int TMemo::XOf(TextPos pos, int row) const
{
    QTextLayout layout;
    int start = 0;
    const QTextLine textLine = LayOutRow(pos.line, row, layout, start);
    const int index = IndexOf(pos) - start;
    return static_cast<int>(textLine.cursorToX(std::clamp(index, 0, static_cast<int>(layout.text().size()))));
}

QRect TMemo::RectAt(TextPos pos, bool caret) const
{
    Row row{topLine_, topRow_};
    const int posRow = RowOfPos(pos);
    const int visible = VisibleRows();
    for (int shown = 0; shown < visible + 1; ++shown) {
        if (row.line == pos.line && row.row == posRow) {
            const int x = XOf(pos, posRow);
            const TextPos next = NextChar(pos);
            // A line's end, and a character that wraps to the next row, show as a caret's width.
            const int width = caret || next.line != pos.line || RowOfPos(next) != posRow ? 1 : std::max(1, XOf(next, posRow) - x);
            return {kMargin + x, kMargin + shown * RowHeight(), width, RowHeight()};
        }
        if (!Next(row))
            break;
    }
    return {};
}

QRect TMemo::CursorRect() const
{
    return RectAt(cursor_, true);
}

TextPos TMemo::TopPlace() const
{
    return {topLine_, ColumnOf(topLine_, RowStart(topLine_, topRow_))};
}

TextPos TMemo::BottomPlace() const
{
    Row row{topLine_, topRow_};
    for (int shown = VisibleRows(); shown > 0 && Next(row); --shown) {
    }
    return {row.line, ColumnOf(row.line, RowStart(row.line, row.row))};
}

std::vector<TMemo::ShownRow> TMemo::RowsOnScreen() const
{
    std::vector<ShownRow> rows;
    Row row{topLine_, topRow_};
    const int visible = VisibleRows();
    for (int shown = 0; shown < visible + 1; ++shown) {
        QTextLayout layout;
        int start = 0;
        const QTextLine textLine = LayOutRow(row.line, row.row, layout, start);
        const int first = textLine.textStart();
        const int units = textLine.textLength();
        ShownRow& shownRow = rows.emplace_back();
        shownRow.start = {row.line, ColumnOf(row.line, start + first)};
        shownRow.y = kMargin + shown * RowHeight();
        shownRow.x.reserve(static_cast<std::size_t>(units) + 1);
        for (int i = 0; i <= units; ++i)
            shownRow.x.push_back(kMargin + static_cast<int>(textLine.cursorToX(first + i)));
        // A long line's row may be laid out only as far as it fits.
        const bool more = HasRow(row.line, row.row + 1);
        const int end = !IsLong(row.line) ? first + units : more ? RowStart(row.line, row.row + 1) - start
                                                               : IndexOf({row.line, Store().LineSize(row.line)}) - start;
        shownRow.units = end - first;
        shownRow.lastOfLine = !more;
        shownRow.lineEnd = !more && units == shownRow.units;
        if (!Next(row))
            break;
    }
    return rows;
}

TextPos TMemo::PosAt(QPoint point) const
{
    Row row{topLine_, topRow_};
    for (int shown = (point.y() - kMargin) / RowHeight(); shown > 0 && Next(row); --shown) {
    }
    QTextLayout layout;
    int start = 0;
    const QTextLine textLine = LayOutRow(row.line, row.row, layout, start);
    const int index = textLine.xToCursor(point.x() - kMargin) + start;
    return {row.line, ColumnOf(row.line, index)};
}

void TMemo::MoveVertically(int rows, bool keepAnchor)
{
    Row row{cursor_.line, RowOfCursor()};
    if (preferredX_ < 0)
        preferredX_ = XOf(cursor_, row.row);
    bool moved = false;
    for (; rows > 0 && Next(row); --rows)
        moved = true;
    for (; rows < 0 && Previous(row); ++rows)
        moved = true;
    TextPos target = cursor_;
    if (moved) {
        QTextLayout targetLayout;
        int start = 0;
        const int targetIndex = LayOutRow(row.line, row.row, targetLayout, start).xToCursor(preferredX_) + start;
        target = {row.line, ColumnOf(row.line, targetIndex)};
    } else {
        target = rows > 0 ? Store().End() : TextPos{0, 0};
    }
    const int x = preferredX_;
    SetCursor(target, keepAnchor);
    preferredX_ = x;
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const auto move = [&](TextPos to) {
        SetCursor(to, shift);
        preferredX_ = -1;
    };
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::Cut)) {
        Cut();
    } else if (event->matches(QKeySequence::Paste)) {
        Paste();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) || event->matches(QKeySequence::SelectStartOfDocument)) {
        move({0, 0});
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->matches(QKeySequence::SelectEndOfDocument)) {
        move(Store().End());
    } else if (event->matches(QKeySequence::MoveToNextWord) || event->matches(QKeySequence::SelectNextWord)) {
        move(WordEdge(cursor_, 1));
    } else if (event->matches(QKeySequence::MoveToPreviousWord) || event->matches(QKeySequence::SelectPreviousWord)) {
        move(WordEdge(cursor_, -1));
    } else if (event->key() == Qt::Key_Left) {
        move(HasSelection() && !shift ? SelectionStart() : PreviousChar(cursor_));
    } else if (event->key() == Qt::Key_Right) {
        move(HasSelection() && !shift ? SelectionEnd() : NextChar(cursor_));
    } else if (event->key() == Qt::Key_Up) {
        MoveVertically(-1, shift);
    } else if (event->key() == Qt::Key_Down) {
        MoveVertically(1, shift);
    } else if (event->key() == Qt::Key_PageUp) {
        MoveVertically(-std::max(1, VisibleRows() - 1), shift);
    } else if (event->key() == Qt::Key_PageDown) {
        MoveVertically(std::max(1, VisibleRows() - 1), shift);
    } else if (event->key() == Qt::Key_Home) {
        move({cursor_.line, 0});
    } else if (event->key() == Qt::Key_End) {
        move({cursor_.line, Store().LineSize(cursor_.line)});
    } else if (readOnly_) {
        QAbstractScrollArea::keyPressEvent(event);
    } else if (event->matches(QKeySequence::Undo)) {
        Undo();
    } else if (IsRedo(*event)) {
        Redo();
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (!HasSelection())
            anchor_ = event->key() == Qt::Key_Backspace ? PreviousChar(cursor_) : NextChar(cursor_);
        DeleteSelection();
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        InsertText(QStringLiteral("\n"));
    } else if (!event->text().isEmpty() && event->text().front().isPrint()) {
        InsertText(event->text());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool TMemo::event(QEvent* event)
{
    // Editing keys belong to the memo even where an application shortcut would claim them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste) ||
            key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Undo) || IsRedo(*key)) {
            event->accept();
            return true;
        }
    }
    return Unthrowing(event, [&] { return QAbstractScrollArea::event(event); });
}

bool TMemo::viewportEvent(QEvent* event)
{
    // Paint, mouse and wheel events come this way.
    return Unthrowing(event, [&] { return QAbstractScrollArea::viewportEvent(event); });
}

template <typename Handle>
bool TMemo::Unthrowing(QEvent* event, Handle&& handle) noexcept
{
    // Edits are refused where they fail; what else a handler can meet is a failure to get
    // memory for a layout, a row table or a text, which must not cross the event loop: the
    // event is dropped with a bell, and the memo's state, changed only by complete steps,
    // stays as it was.
    try {
        return handle();
    } catch (...) {
        try {
            QApplication::beep();
        } catch (...) {
        }
        event->accept();
        return true;
    }
}

void TMemo::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    SetCursor(PosAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    preferredX_ = -1;
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    dragPoint_ = event->position().toPoint();
    DragStep();
    // Past the top or the bottom the view goes on scrolling while the mouse rests there.
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() > viewport()->height();
    if (outside && !dragScroll_.isActive())
        dragScroll_.start(kDragScrollMs, this);
    else if (!outside)
        dragScroll_.stop();
}

void TMemo::mouseReleaseEvent(QMouseEvent* event)
{
    dragScroll_.stop();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TMemo::DragStep()
{
    QPoint point = dragPoint_;
    if (point.y() < 0)
        ScrollRows(-1);
    else if (point.y() > viewport()->height())
        ScrollRows(1);
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    SetCursor(PosAt(point), true);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    const TextPos at = PosAt(event->position().toPoint());
    SetCursor(WordEdge({at.line, std::min(at.column + 1, Store().LineSize(at.line))}, -1));
    SetCursor(WordEdge(cursor_, 1), true);
}

void TMemo::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    ScrollRows(-steps * QApplication::wheelScrollLines());
    event->accept();
}

void TMemo::resizeEvent(QResizeEvent* event)
{
    ++layoutChanges_;
    QAbstractScrollArea::resizeEvent(event);
    ClampScroll();
}

void TMemo::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
}

void TMemo::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    dragScroll_.stop();
    caretShown_ = false;
    viewport()->update();
}

void TMemo::RestartBlink()
{
    caretShown_ = hasFocus();
    const int interval = QApplication::styleHints()->cursorFlashTime() / 2;
    if (hasFocus() && interval > 0)
        blink_.start(interval, this);
}

void TMemo::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == dragScroll_.timerId()) {
        DragStep();
        return;
    }
    if (event->timerId() != blink_.timerId())
        return QAbstractScrollArea::timerEvent(event);
    caretShown_ = !caretShown_;
    viewport()->update(CursorRect().adjusted(-1, 0, 1, 0));
}

void TMemo::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        maxCharWidth_ = fontMetrics().maxWidth();
        rowHeight_ = std::max(1, fontMetrics().lineSpacing());
        ++fontChanges_;
        ++layoutChanges_;
        ClampScroll();
    }
}

void TMemo::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().isEmpty())
        InsertText(event->commitString());
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle)
        return CursorRect();
    if (query == Qt::ImEnabled)
        return !readOnly_;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TMemo::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const TextPos selFrom = SelectionStart();
    const TextPos selTo = SelectionEnd();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    // Only the rows that meet the part to repaint are laid out: a caret's blink asks for its
    // own rect alone.
    const QRect dirty = event->rect();
    const auto meets = [&](int top, int rows) { return top < dirty.bottom() + 1 && top + rows * RowHeight() > dirty.top(); };

    int y = kMargin - topRow_ * RowHeight();
    for (std::uint64_t line = topLine_; line < Store().LineCount() && y < viewport()->height() && y <= dirty.bottom(); ++line) {
        if (IsLong(line)) {
            const int selectFrom = HasSelection() && selFrom.line <= line && line <= selTo.line
                ? (line == selFrom.line ? IndexOf(selFrom) : 0) : -1;
            const int selectTo = line == selTo.line ? IndexOf(selTo) : INT_MAX;
            const int caret = caretShown_ && line == cursor_.line ? IndexOf(cursor_) : -1;
            const int caretRow = caret >= 0 ? RowOfCursor() : -1;
            int row = line == topLine_ ? topRow_ : 0;
            y = line == topLine_ ? kMargin : y;
            for (; y < viewport()->height() && HasRow(line, row); ++row, y += RowHeight()) {
                if (!meets(y, 1))
                    continue;
                QTextLayout layout;
                int start = 0;
                LayOutRow(line, row, layout, start);
                QList<QTextLayout::FormatRange> ranges;
                const int length = static_cast<int>(layout.text().size());
                if (selectFrom >= 0 && selectFrom < start + length + 1 && selectTo > start) {
                    const int from = std::max(selectFrom - start, 0);
                    const int to = std::min(selectTo - start, length + 1);
                    ranges.append({from, to - from, selected});
                }
                layout.draw(&painter, QPointF(kMargin, y), ranges);
                if (row == caretRow)
                    layout.drawCursor(&painter, QPointF(kMargin, y), std::min(caret - start, length));
            }
            continue;
        }
        QTextLayout layout;
        LayOut(line, layout);
        QList<QTextLayout::FormatRange> ranges;
        if (HasSelection() && selFrom.line <= line && line <= selTo.line) {
            const LineText text = Store().Line(line);
            const int from = line == selFrom.line ? Utf16Index(text, selFrom.column) : 0;
            const int to = line == selTo.line ? Utf16Index(text, selTo.column) : static_cast<int>(layout.text().size()) + 1;
            ranges.append({from, to - from, selected});
        }
        layout.draw(&painter, QPointF(kMargin, y), ranges);
        if (caretShown_ && line == cursor_.line)
            layout.drawCursor(&painter, QPointF(kMargin, y), IndexOf(cursor_));
        y += layout.lineCount() * RowHeight();
    }
}

}  // namespace window
