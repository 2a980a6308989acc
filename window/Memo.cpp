// The memo: layout and painting of the visible lines, editing and scrolling.
#include "Memo.h"

#include "MemoAccessible.h"
#include "MemoryLimits.h"

#include "Utf8.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <climits>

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

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    store_.SetCapacity(DefaultCapacity());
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

TMemo::~TMemo() = default;

void TMemo::AppendLine(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    AppendLines(text, 1);
}

void TMemo::AppendLines(std::string_view lines, std::uint64_t lineCount)
{
    AppendAtEnd([&] { store_.AppendLines(lines, lineCount); });
}

void TMemo::AppendSpan(std::shared_ptr<const range::ListedSpan> span)
{
    AppendAtEnd([&] { store_.AppendSpan(std::move(span)); });
}

template <typename Append>
void TMemo::AppendAtEnd(Append&& append)
{
    const int visible = VisibleRows();
    const int rowsBefore = RowsFromTop();
    const bool lone = store_.LineCount() == 1 && store_.Bytes() == 0;
    if (lone)
        ForgetEdits();  // the lone empty line gives way, and the places the edits knew with it
    const std::uint64_t firstNew = store_.LineCount();
    append();
    // A view that showed the end keeps showing it.
    if (rowsBefore <= visible && (lone || !FollowAppended(firstNew, rowsBefore, visible)))
        ScrollToEnd();
    viewport()->update();
}

// After lines were appended below a view that showed all rows from its top to the end: moves
// the top on by the rows that no longer fit, looking only at the new lines. What ScrollToEnd
// gives, without walking back over a view of rows at every appended line. False when more lines
// came than the view holds, or when the view was not full with earlier lines hidden, so that
// ScrollToEnd must look back.
bool TMemo::FollowAppended(std::uint64_t firstNew, int rowsBefore, int visible)
{
    if (store_.LineCount() - firstNew > static_cast<std::uint64_t>(visible))
        return false;
    if (rowsBefore < visible && (topLine_ != 0 || topRow_ != 0))
        return false;
    int rows = rowsBefore;
    for (std::uint64_t line = firstNew; line < store_.LineCount(); ++line)
        rows += RowsOf(line);
    Row top{topLine_, topRow_};
    for (int over = rows - visible; over > 0; --over)
        Next(top);
    topLine_ = top.line;
    topRow_ = top.row;
    tailKey_ = CurrentTailKey(visible);
    tailRows_ = std::min(rows, visible);
    return true;
}

QString TMemo::toPlainText() const
{
    return FromUtf8(store_.Text({0, 0}, store_.End()));
}

void TMemo::setPlainText(const QString& text)
{
    store_.SetText(text.toStdString());
    ForgetEdits();
    cursor_ = anchor_ = {};
    topLine_ = 0;
    topRow_ = 0;
    Changed();
}

void TMemo::SetWordWrap(bool wrap)
{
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
    layout.setText(FromUtf8(store_.Line(line)));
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
    return store_.Line(line).size() > kLongLineBytes;
}

const TMemo::LongLine& TMemo::Long(std::uint64_t line) const
{
    LongLine& cached = long_;
    const bool sameLayout = cached.width == TextWidth() && cached.wrap == wrap_ && cached.font == font();
    if (cached.line == line && cached.version == store_.Version() && sameLayout)
        return cached;
    QString text = FromUtf8(store_.Line(line));
    // After an edit of the same line, the rows before the one the edit touched stay as they were.
    std::size_t keep = 0;
    if (cached.line == line && sameLayout && cached.wrap) {
        const qsizetype common = std::mismatch(text.begin(), text.begin() + std::min(text.size(), cached.text.size()),
                                               cached.text.begin()).first - text.begin();
        const auto row = static_cast<std::size_t>(std::upper_bound(cached.starts.begin(), cached.starts.end(), common) - cached.starts.begin());
        // The row before the edited one too: whether its last character overflowed depends on
        // the first of the next.
        keep = row >= 2 ? row - 2 : 0;
    }
    cached.line = line;
    cached.version = store_.Version();
    cached.width = TextWidth();
    cached.wrap = wrap_;
    cached.font = font();
    cached.text = std::move(text);
    cached.starts.resize(keep + 1);  // the kept rows; the first one always starts at 0
    if (!wrap_)
        return cached;
    // Rows filled greedily, broken after the last space that fits, or anywhere in a word
    // longer than a row: what the short lines' layout does, without shaping the whole line.
    const QFontMetricsF metrics(font());
    std::array<qreal, 128> ascii{};
    for (std::size_t c = 0; c < ascii.size(); ++c)
        ascii[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    const QString& all = cached.text;
    const QChar* const chars = all.constData();
    const auto advance = [&](qsizetype i) -> qreal {
        const char16_t c = chars[i].unicode();
        if (c < 128)
            return ascii[c];
        if (QChar::isLowSurrogate(c))
            return 0;  // counted with its high half
        if (QChar::isHighSurrogate(c) && i + 1 < all.size())
            return metrics.horizontalAdvance(all.mid(i, 2));
        return metrics.horizontalAdvance(chars[i]);
    };
    const qreal width = TextWidth();
    int rowStart = cached.starts.back();
    qreal x = 0;
    int afterSpace = -1;
    for (qsizetype i = rowStart; i < all.size(); ++i) {
        const qreal a = advance(i);
        const char16_t c = chars[i].unicode();
        if (x + a > width && i > rowStart && c != u' ' && !QChar::isLowSurrogate(c)) {
            rowStart = afterSpace > rowStart ? afterSpace : static_cast<int>(i);
            cached.starts.push_back(rowStart);
            x = 0;
            for (qsizetype j = rowStart; j < i; ++j)
                x += advance(j);
            afterSpace = -1;
        }
        x += a;
        if (c == u' ')
            afterSpace = static_cast<int>(i) + 1;
    }
    return cached;
}

int TMemo::RowStart(std::uint64_t line, int row) const
{
    if (RowsOf(line) == 1 || row <= 0)
        return 0;
    if (IsLong(line))
        return Long(line).starts[static_cast<std::size_t>(std::min(row, RowsOf(line) - 1))];
    QTextLayout layout;
    LayOut(line, layout);
    return layout.lineAt(std::min(row, layout.lineCount() - 1)).textStart();
}

int TMemo::RowOfIndex(std::uint64_t line, int index) const
{
    const std::vector<int>& starts = Long(line).starts;
    return static_cast<int>(std::upper_bound(starts.begin() + 1, starts.end(), index) - starts.begin()) - 1;
}

QTextLine TMemo::LayOutRow(std::uint64_t line, int row, QTextLayout& layout, int& start) const
{
    if (!IsLong(line)) {
        start = 0;
        LayOut(line, layout);
        return layout.lineAt(std::clamp(row, 0, layout.lineCount() - 1));
    }
    const LongLine& cached = Long(line);
    row = std::clamp(row, 0, static_cast<int>(cached.starts.size()) - 1);
    start = cached.starts[static_cast<std::size_t>(row)];
    int end = row + 1 < static_cast<int>(cached.starts.size()) ? cached.starts[static_cast<std::size_t>(row) + 1]
                                                                  : static_cast<int>(cached.text.size());
    if (!wrap_) {
        // Without wrapping only what fits in the width can show: no more is laid out.
        const auto fits = static_cast<int>(TextWidth() / std::max(1.0, QFontMetricsF(font()).averageCharWidth() / 4)) + 2;
        end = std::min(end, start + fits);
    }
    layout.setText(cached.text.mid(start, end - start));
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
    const std::string_view text = store_.Line(line);
    if (!wrap_ || static_cast<qsizetype>(text.size()) * maxCharWidth_ <= TextWidth())
        return 1;
    if (text.size() > kLongLineBytes)
        return static_cast<int>(Long(line).starts.size());
    QTextLayout layout;
    LayOut(line, layout);
    return std::max(1, layout.lineCount());
}

bool TMemo::Next(Row& row) const
{
    if (row.row + 1 < RowsOf(row.line)) {
        ++row.row;
        return true;
    }
    if (row.line + 1 >= store_.LineCount())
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
    if (RowsOf(pos.line) == 1)
        return 0;
    if (IsLong(pos.line))
        return RowOfIndex(pos.line, Utf16Index(store_.Line(pos.line), pos.column));
    QTextLayout layout;
    LayOut(pos.line, layout);
    const QTextLine textLine = layout.lineForTextPosition(Utf16Index(store_.Line(pos.line), pos.column));
    return textLine.isValid() ? textLine.lineNumber() : 0;
}

bool TMemo::EndIsVisible() const
{
    return RowsFromTop() <= VisibleRows();
}

TMemo::TailKey TMemo::CurrentTailKey(int visible) const
{
    return {store_.Version(), topLine_, topRow_, TextWidth(), visible, wrap_, fontChanges_};
}

int TMemo::RowsFromTop() const
{
    const int visible = VisibleRows();
    const TailKey key = CurrentTailKey(visible);
    if (key == tailKey_)
        return tailRows_;
    int rows = visible + 1;
    // Every line takes a row at least: more lines below the top than rows cannot all show.
    if (store_.LineCount() - topLine_ <= static_cast<std::uint64_t>(visible)) {
        Row row{topLine_, topRow_};
        rows = 1;
        while (rows <= visible && Next(row))
            ++rows;
    }
    tailKey_ = key;
    tailRows_ = rows;
    return rows;
}

void TMemo::ScrollToEnd()
{
    Row row{store_.LineCount() - 1, RowsOf(store_.LineCount() - 1) - 1};
    const int visible = VisibleRows();
    for (int shown = 1; shown < visible && Previous(row);)
        ++shown;
    topLine_ = row.line;
    topRow_ = row.row;
}

void TMemo::ClampScroll()
{
    // An edit may have removed the lines from the top one on; the memo always has a line.
    if (topLine_ >= store_.LineCount()) {
        topLine_ = store_.LineCount() - 1;
        topRow_ = RowsOf(topLine_) - 1;
    }
    topRow_ = std::clamp(topRow_, 0, RowsOf(topLine_) - 1);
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
}

void TMemo::ScrollTo(TextPos pos)
{
    pos.line = std::min(pos.line, store_.LineCount() - 1);
    pos.column = std::min(pos.column, store_.Line(pos.line).size());
    EnsureVisible(pos);
    viewport()->update();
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
    RestartBlink();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, MemoTextWindow(*this).Offset(cursor_));
        QAccessible::updateAccessibility(&moved);
    }
}

void TMemo::SetCursor(TextPos pos, bool keepAnchor)
{
    pos.line = std::min(pos.line, store_.LineCount() - 1);
    const std::string_view line = store_.Line(pos.line);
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
    const std::string_view line = store_.Line(pos.line);
    if (pos.column >= line.size())
        return pos.line + 1 < store_.LineCount() ? TextPos{pos.line + 1, 0} : pos;
    ++pos.column;
    while (pos.column < line.size() && IsUtf8Continuation(line[pos.column]))
        ++pos.column;
    return pos;
}

TextPos TMemo::PreviousChar(TextPos pos) const
{
    if (pos.column == 0)
        return pos.line > 0 ? TextPos{pos.line - 1, store_.Line(pos.line - 1).size()} : pos;
    const std::string_view line = store_.Line(pos.line);
    --pos.column;
    while (pos.column > 0 && IsUtf8Continuation(line[pos.column]))
        --pos.column;
    return pos;
}

TextPos TMemo::WordEdge(TextPos pos, int direction) const
{
    const std::string_view line = store_.Line(pos.line);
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
    return FromUtf8(store_.Text(SelectionStart(), SelectionEnd()));
}

void TMemo::SelectAll()
{
    anchor_ = {0, 0};
    cursor_ = store_.End();
    Changed();
}

void TMemo::Copy()
{
    if (!HasSelection())
        return;
    if (store_.Utf16Offset(SelectionEnd()) - store_.Utf16Offset(SelectionStart()) > kMaxClipboardCharacters) {
        QApplication::beep();
        return;
    }
    QApplication::clipboard()->setText(SelectedText());
}

void TMemo::Cut()
{
    if (readOnly_ || !HasSelection())
        return;
    Copy();
    DeleteSelection();
}

void TMemo::DeleteSelection()
{
    const TextPos at = SelectionStart();
    if (LineStore::Fragment removed = RemoveSelection(); !removed.Empty())
        Record({at, std::move(removed), {}});
    Changed();
}

void TMemo::Paste()
{
    if (!readOnly_)
        InsertText(QApplication::clipboard()->text());
}

LineStore::Fragment TMemo::RemoveSelection()
{
    const TextPos from = SelectionStart();
    LineStore::Fragment removed = store_.Take(from, SelectionEnd());
    cursor_ = anchor_ = from;
    return removed;
}

void TMemo::InsertText(const QString& text)
{
    if (readOnly_)
        return;
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace(u'\r', u'\n');
    const TextPos at = SelectionStart();
    LineStore::Fragment removed = RemoveSelection();
    std::string bytes = normal.toStdString();
    cursor_ = anchor_ = store_.Insert(cursor_, bytes);
    const bool typed = removed.Empty() && normal.size() == 1 && normal.front() != u'\n';
    Edit* last = undo_.empty() ? nullptr : &undo_.back();
    if (typed && last && last->typing && last->inserted.After(last->at) == at) {
        last->inserted.pieces.back().text += bytes;  // a run of typing is one step
        redo_.clear();
    } else if (!removed.Empty() || !bytes.empty()) {
        Record({at, std::move(removed), LineStore::Fragment::Of(std::move(bytes)), typed});
    }
    preferredX_ = -1;
    Changed();
}

void TMemo::Record(Edit edit)
{
    redo_.clear();
    if (undo_.size() == kMaxUndoSteps)
        undo_.erase(undo_.begin());
    undo_.push_back(std::move(edit));
}

void TMemo::ForgetEdits()
{
    undo_.clear();
    redo_.clear();
}

void TMemo::Undo()
{
    if (!CanUndo())
        return;
    Edit edit = std::move(undo_.back());
    undo_.pop_back();
    store_.Remove(edit.at, edit.inserted.After(edit.at));
    anchor_ = edit.at;
    cursor_ = store_.Put(edit.at, edit.removed);
    edit.typing = false;
    redo_.push_back(std::move(edit));
    preferredX_ = -1;
    Changed();
}

void TMemo::Redo()
{
    if (!CanRedo())
        return;
    Edit edit = std::move(redo_.back());
    redo_.pop_back();
    store_.Remove(edit.at, edit.removed.After(edit.at));
    cursor_ = anchor_ = store_.Put(edit.at, edit.inserted);
    undo_.push_back(std::move(edit));
    preferredX_ = -1;
    Changed();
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
    add(tr("&Paste"), QKeySequence::Paste, editable && !QApplication::clipboard()->text().isEmpty(), [this] { Paste(); });
    add(tr("Delete"), QKeySequence::UnknownKey, editable && HasSelection(), [this] { DeleteSelection(); });
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, store_.Bytes() > 0, [this] { SelectAll(); });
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
    const int index = Utf16Index(store_.Line(pos.line), pos.column) - start;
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

QRect TMemo::CharacterRect(TextPos pos) const
{
    if (pos.line >= store_.LineCount() || pos.column > store_.Line(pos.line).size())
        return {};
    return RectAt(pos, false);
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
    return {row.line, ByteColumn(store_.Line(row.line), index)};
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
        target = {row.line, ByteColumn(store_.Line(row.line), targetIndex)};
    } else {
        target = rows > 0 ? store_.End() : TextPos{0, 0};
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
        move(store_.End());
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
        move({cursor_.line, store_.Line(cursor_.line).size()});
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
    return QAbstractScrollArea::event(event);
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
    if (event->buttons() & Qt::LeftButton) {
        QPoint point = event->position().toPoint();
        if (point.y() < 0)
            ScrollRows(-1);
        else if (point.y() > viewport()->height())
            ScrollRows(1);
        point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
        SetCursor(PosAt(point), true);
    }
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    const TextPos at = PosAt(event->position().toPoint());
    SetCursor(WordEdge({at.line, std::min(at.column + 1, store_.Line(at.line).size())}, -1));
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

void TMemo::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const TextPos selFrom = SelectionStart();
    const TextPos selTo = SelectionEnd();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));

    int y = kMargin - topRow_ * RowHeight();
    for (std::uint64_t line = topLine_; line < store_.LineCount() && y < viewport()->height(); ++line) {
        if (IsLong(line)) {
            // Only the rows that show, each laid out alone.
            const std::string_view text = store_.Line(line);
            const int selectFrom = HasSelection() && selFrom.line <= line && line <= selTo.line
                ? (line == selFrom.line ? Utf16Index(text, selFrom.column) : 0) : -1;
            const int selectTo = line == selTo.line ? Utf16Index(text, selTo.column) : INT_MAX;
            const int caret = caretShown_ && line == cursor_.line ? Utf16Index(text, cursor_.column) : -1;
            const int caretRow = caret >= 0 ? RowOfCursor() : -1;
            const int rows = RowsOf(line);
            int row = line == topLine_ ? topRow_ : 0;
            y = line == topLine_ ? kMargin : y;
            for (; row < rows && y < viewport()->height(); ++row, y += RowHeight()) {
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
            const std::string_view text = store_.Line(line);
            const int from = line == selFrom.line ? Utf16Index(text, selFrom.column) : 0;
            const int to = line == selTo.line ? Utf16Index(text, selTo.column) : static_cast<int>(layout.text().size()) + 1;
            ranges.append({from, to - from, selected});
        }
        layout.draw(&painter, QPointF(kMargin, y), ranges);
        if (caretShown_ && line == cursor_.line)
            layout.drawCursor(&painter, QPointF(kMargin, y), Utf16Index(store_.Line(line), cursor_.column));
        y += layout.lineCount() * RowHeight();
    }
}

}  // namespace window
