// The memo's view: caret, selection, scrolling, editing by keys and mouse, and painting the rows on screen.
#include "Memo.h"

#include "Application.h"

#include "Utf8.h"
#include "runtime/Exceptions.h"
#include "run/SpanSource.h"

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

using text::TextPos;
using text::UndoHistory;

namespace {

// Shows a document's lines as wrapped rows and turns keys, mouse and input methods into caret
// moves and edits. The view's state is a top place (topLine_, topRow_) and a selection between
// anchor_ and cursor_, whose columns are byte offsets, while the layouts work in UTF-16 indexes,
// so IndexOf and ColumnOf convert between the two. Edits go to doc_, whose store is what gets read
// back; the document reports changes through TextReplaced, which shifts the places held here. The
// memo's own edits and caret moves then end in Changed, which settles the scroll before anything
// is painted or announced.
constexpr int kMargin = 4;

// The platform's redo keys, and Ctrl+Y, which editors take for redo everywhere.
bool IsRedo(const QKeyEvent& key)
{
    // The modifiers must equal Ctrl exactly, so Ctrl+Shift+Y is not taken by the second test.
    return key.matches(QKeySequence::Redo) || (key.key() == Qt::Key_Y && key.modifiers() == Qt::ControlModifier);
}

}  // namespace

TMemo::TMemo(QWidget* parent)
    // Its own document holds only what a stored layout gives it, which a limit too tight for
    // the window must not refuse before the program can say so: the owner sets the room, or
    // hands it the document that has it.
    : QAbstractScrollArea(parent), doc_(std::make_shared<text::MemoDocument>()),
      layout_(doc_->Store(), topLine_)
{
    doc_->AddObserver(this);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    FollowFont();
    FollowWidth();
}

void TMemo::FollowFont()
{
    layout_.SetFont(font(), fontMetrics().maxWidth(), fontMetrics().lineSpacing());
}

void TMemo::FollowWidth()
{
    // The margin is taken off both sides; rows are drawn from x = kMargin, so text wrapped to this
    // width leaves the same gap on the right.
    layout_.SetWidth(viewport()->width() - 2 * kMargin);
}

TMemo::~TMemo()
{
    if (watcher_)
        watcher_->MemoDestroyed();  // its interface goes with the object, after this
    watcher_ = nullptr;
    doc_->RemoveObserver(this);
}

void TMemo::SetDocument(std::shared_ptr<text::MemoDocument> document)
{
    if (!document || document == doc_)
        return;
    document->AddObserver(this);
    doc_->RemoveObserver(this);
    doc_ = std::move(document);
    layout_.View(doc_->Store());
    if (watcher_)
        watcher_->DocumentChanged();
    rowsToEndKey_ = {};
    cursor_ = anchor_ = {};
    topLine_ = 0;
    topRow_ = 0;
    preferredX_ = -1;
    Changed();
}

// The line must hold no '\n' itself, because it is passed on as exactly one line with its ending
// added.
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
        doc_->AppendSource(std::make_shared<handover::SpanSource>(std::move(span)));
}

// A view that showed the end keeps showing it.
void TMemo::FollowAppend(const text::TextChange& change)
{
    // This runs after the store has grown, so whether the end was in view has to be worked out for
    // the state before the append.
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
    // Builds the key that the count would have had just before the append: everything as now, the
    // version one lower. A match means rowsToEnd_ was counted then and nothing needs laying out.
    RowsToEndKey before = CurrentRowsToEndKey(visible);
    before.version -= 1;
    if (before == rowsToEndKey_)
        return rowsToEnd_;
    if (firstNew - topLine_ > static_cast<std::uint64_t>(visible))
        return visible + 1;
    Row row{topLine_, topRow_};
    int rows = 1;
    // The limit is tested before Next, so no more rows are walked than the answer needs, and
    // reaching the first new line ends the count.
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
    // With room left below and rows hidden above, the end position would also uncover earlier
    // rows, and this method only moves the top downwards.
    if (rowsBefore < visible && (topLine_ != 0 || topRow_ != 0))
        return false;
    int rows = rowsBefore;
    for (std::uint64_t line = firstNew; line < Store().LineCount(); ++line)
        rows += RowsOf(line);
    // With 20 visible rows, 19 in use and new lines of 3 rows together, rows is 22 and the top
    // moves down by 2.
    Row top{topLine_, topRow_};
    for (int over = rows - visible; over > 0; --over)
        Next(top);
    topLine_ = top.line;
    topRow_ = top.row;
    // Stores the count under the new version, so that the next append finds it in
    // RowsFromTopBefore and a run of appends needs no recount.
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

// A row number within the top line means nothing once the wrapping changes, so the view goes back
// to that line's first row before it is clamped.
void TMemo::SetWordWrap(bool wrap)
{
    ++layoutChanges_;
    layout_.SetWrap(wrap);
    topRow_ = 0;
    ClampScroll();  // lines unwrapped take fewer rows, which may leave room below the last
    viewport()->update();
}

// Counts whole rows only: a viewport 210 high with rows of 20 gives (210 - 4) / 20 = 10, and the
// part row below is left out. Code that must cover that row too walks one more. The result is at
// least 1 however small the viewport, which the scrolling loops rely on.
int TMemo::VisibleRows() const
{
    return std::max(1, (viewport()->height() - kMargin) / RowHeight());
}

namespace {

// Where a place in the text goes when the text changes: places up to the change's start stay
// (text put at the caret goes after it), places inside what gave way go to its start, and places
// after it move with the text that follows.
text::TextPos Moved(text::TextPos pos, const text::TextChange& change)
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

void TMemo::TextReplacing(text::TextPos from, text::TextPos to, bool appending) noexcept
{
    if (watcher_)
        watcher_->TextReplacing(from, to, appending);
}

void TMemo::TextReplaced(const text::TextChange& change) noexcept
{
    layout_.TextReplaced(change);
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
    // Last, so that a client the change is told to reads the caret where it went.
    if (watcher_)
        watcher_->TextReplaced(change);
    viewport()->update();
}

// RowsFromTop stops counting at one more than the view holds, so a result above VisibleRows means
// only that some rows do not fit.
bool TMemo::EndIsVisible() const
{
    return RowsFromTop() <= VisibleRows();
}

// The key holds everything the row count depends on. Anything new that affects how lines wrap must
// join it, or RowsFromTop will return stale counts.
TMemo::RowsToEndKey TMemo::CurrentRowsToEndKey(int visible) const
{
    return {Store().Version(), topLine_, topRow_, TextWidth(), visible, layout_.Wrap(), layout_.FontChanges()};
}

// Returns the number of rows from the top row to the end, the top row included, but at most
// visible + 1. The cap keeps the cost to one view of rows however long the text, and the result is
// cached because it is asked for at scrolls and edits alike.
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
    // Starts at the last row of the last line and steps back visible - 1 rows, which puts that
    // last row at the bottom. When the text is shorter than the view, Previous fails at the first
    // row and the top ends there.
    Row row{Store().LineCount() - 1, RowsOf(Store().LineCount() - 1) - 1};
    const int visible = VisibleRows();
    for (int shown = 1; shown < visible && Previous(row);)
        ++shown;
    topLine_ = row.line;
    topRow_ = row.row;
}

// Makes the top a row that exists and that leaves no needless room below the text. It must run
// after anything that changes the lines, the wrapping or the view's height, and before code that
// walks rows from the top.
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
        // With 10 visible rows and 100 rows in all, a top at row 95 shows only 5; ScrollToEnd
        // moves it to row 90. The comparison after it lets the earlier of the two tops win, so
        // this step never moves the view down.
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
    if (watcher_)
        watcher_->ViewMoved();
}

void TMemo::ScrollTo(text::TextPos pos)
{
    pos.line = std::min(pos.line, Store().LineCount() - 1);
    pos.column = std::min(pos.column, Store().LineSize(pos.line));
    EnsureVisible(pos);
    viewport()->update();
    if (watcher_)
        watcher_->ViewMoved();
}

void TMemo::EnsureVisible(text::TextPos pos)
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
    // A client listens, whether or not it has asked yet: the interface follows the memo from now on.
    if (!watcher_ && QAccessible::isActive())
        QAccessible::queryAccessibleInterface(this);
    if (watcher_)
        watcher_->CaretMoved();
}

void TMemo::SetCursor(text::TextPos pos, bool keepAnchor)
{
    pos = text::CharacterStart(Store(), pos);
    cursor_ = pos;
    if (!keepAnchor)
        anchor_ = pos;
    Changed();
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
        emit Refused(text);
    } catch (...) {
        // Not even the text could be shown; the bell has said it.
    }
}

// Runs an edit and turns its failure into a message, returning whether it completed. As the
// function is noexcept, an edit may throw only what is caught below; any other type would end the
// program. moreLines serves only the out-of-memory text, and deletions, undo and redo pass 0.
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

// Returns true only when the clipboard was given the text, which Cut depends on.
bool TMemo::Copy()
{
    if (!HasSelection())
        return false;
    // The size is found from offsets, so a selection over the limit is refused before any of its
    // text is built.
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
    // A refused copy leaves the selection in place, so text is never removed without having
    // reached the clipboard.
    if (Copy())
        DeleteSelection();
}

// This does not test readOnly_: Cut, the key handler and the menu have ruled that out before they
// call it, and a new caller must do the same.
void TMemo::DeleteSelection()
{
    if (HasSelection())
        Refusing(0, [&] { ReplaceSelection({}, false); });
    Changed();
}

void TMemo::ReplaceSelection(std::string_view text, bool typed)
{
    const text::TextPos from = SelectionStart();
    const text::TextPos to = SelectionEnd();
    cursor_ = anchor_ = doc_->Replace(from, to, text, typed);
}

// Only fetching the clipboard's text is guarded here; failures of the insertion itself are dealt
// with in InsertText.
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
    // An upper bound for the refusal message, counted before the line ends are made uniform:
    // "\r\n" adds two.
    const std::uint64_t lines = static_cast<std::uint64_t>(text.count(u'\n') + text.count(u'\r')) + 1;
    Refusing(lines, [&] {
        // The copy and the conversions happen inside Refusing, so lack of memory for them is
        // reported like a failed edit.
        QString normal = text;
        if (normal.contains(u'\r')) {
            // Pairs must be replaced before lone '\r', or each "\r\n" would become two line
            // breaks. "a\r\nb\rc" becomes "a\nb\nc".
            normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            normal.replace(u'\r', u'\n');
        }
        // Only one UTF-16 unit put in without a selection counts as typed; a line break, a
        // replacement or a longer text does not.
        const bool typed = !HasSelection() && normal.size() == 1 && normal.front() != u'\n';
        const std::string bytes = normal.toStdString();
        // Empty text still deletes a selection, but with nothing selected it does not touch the
        // document.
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
    // The selection returned by the document is assigned after the change, and so overrides the
    // places TextReplaced worked out along the way. If undoing throws, neither is assigned.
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
    // The clipboard may have no data object at all, hence the null test.
    return offered && offered->hasText();
}

// Builds a new menu from the present state, so its enabled entries are right only for showing at
// once. The memo is the parent, and the caller arranges for an earlier deletion.
QMenu* TMemo::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto slot) {
        const QString shortcut = key == QKeySequence::UnknownKey ? QString() : QKeySequence(key).toString(QKeySequence::NativeText);
        // Qt shows what follows a tab in the shortcut column. The action itself gets no shortcut,
        // so the keys keep going through keyPressEvent.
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
    // popup returns at once while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

int TMemo::XOf(text::TextPos pos, int row) const
{
    QTextLayout layout;
    int start = 0;
    const QTextLine textLine = LayOutRow(pos.line, row, layout, start);
    const int index = IndexOf(pos) - start;
    return static_cast<int>(textLine.cursorToX(std::clamp(index, 0, static_cast<int>(layout.text().size()))));
}

QRect TMemo::RectAt(text::TextPos pos, bool caret) const
{
    Row row{topLine_, topRow_};
    const int posRow = RowOfPos(pos);
    const int visible = VisibleRows();
    for (int shown = 0; shown < visible + 1; ++shown) {
        if (row.line == pos.line && row.row == posRow) {
            const int x = XOf(pos, posRow);
            const text::TextPos next = NextChar(pos);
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

text::TextPos TMemo::TopPlace() const
{
    return {topLine_, ColumnOf(topLine_, RowStart(topLine_, topRow_))};
}

text::TextPos TMemo::BottomPlace() const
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
        // A short line's layout holds all its rows, so this row may begin well inside it, and
        // start + first is the row's index in the line.
        const int first = textLine.textStart();
        const int units = textLine.textLength();
        ShownRow& shownRow = rows.emplace_back();
        shownRow.start = {row.line, ColumnOf(row.line, start + first)};
        shownRow.y = kMargin + shown * RowHeight();
        // One more edge than units: entry i is the x before unit i, and the last is the x after
        // the final one.
        shownRow.x.reserve(static_cast<std::size_t>(units) + 1);
        for (int i = 0; i <= units; ++i)
            shownRow.x.push_back(kMargin + static_cast<int>(textLine.cursorToX(first + i)));
        // A long line's row may be laid out only as far as it fits.
        const bool more = HasRow(row.line, row.row + 1);
        // For a long line the true end comes from where the next row starts, or from the line's
        // end, not from the layout. With start 1000 and the next row at 1100, units is 100 even if
        // only 98 were laid out, while x has 99 entries. lineEnd is then true only for a last row
        // laid out to its very end.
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

text::TextPos TMemo::PosAt(QPoint point, bool under) const
{
    Row row{topLine_, topRow_};
    for (int shown = (point.y() - kMargin) / RowHeight(); shown > 0 && Next(row); --shown) {
    }
    QTextLayout layout;
    int start = 0;
    const QTextLine textLine = LayOutRow(row.line, row.row, layout, start);
    const int index = MemoLayout::IndexAtX(layout, textLine, point.x() - kMargin, under) + start;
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
    text::TextPos target = cursor_;
    if (moved) {
        QTextLayout targetLayout;
        int start = 0;
        const int targetIndex = MemoLayout::IndexAtX(targetLayout, LayOutRow(row.line, row.row, targetLayout, start), preferredX_) + start;
        target = {row.line, ColumnOf(row.line, targetIndex)};
    } else {
        target = rows > 0 ? Store().End() : text::TextPos{0, 0};
    }
    const int x = preferredX_;
    SetCursor(target, keepAnchor);
    preferredX_ = x;
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const auto move = [&](text::TextPos to) {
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
    } else if (!event->text().isEmpty() && QChar::isPrint(event->text().toUcs4().front())) {
        // By its first character, not its first unit: an emoji's first unit is half a pair.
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
            // Accepting the override makes Qt deliver the same key as an ordinary key press, which
            // then reaches keyPressEvent.
            event->accept();
            return true;
        }
    }
    return Unthrowing(event, [&] { return QAbstractScrollArea::event(event); });
}

bool TMemo::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        ++layoutChanges_;
        // The layout gets the new width before the event is passed on, so whatever handles it lays
        // out rows for that width.
        FollowWidth();
    }
    // Paint, mouse and wheel events come this way.
    return Unthrowing(event, [&] { return QAbstractScrollArea::viewportEvent(event); });
}

// Returns what the handler returned, or true after an exception. The beep has its own try because
// it could throw too, and the function is noexcept.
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
        // Accepting the event keeps it from being passed to the parent widget after it was dropped
        // here.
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
    // The point is kept because the timer repeats DragStep with it while the mouse rests and sends
    // no events.
    dragPoint_ = event->position().toPoint();
    DragStep();
    // Past the top or the bottom the view goes on scrolling while the mouse rests there.
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() > viewport()->height();
    // The timer is started only when idle; restarting it at every mouse move would keep putting
    // off its next tick.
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

// Scrolls one row first if the point is outside, then puts the caret at the nearest place inside
// the viewport, so the selection grows onto the row just uncovered.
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
    const text::TextPos at = PosAt(event->position().toPoint());
    SetCursor(WordEdge({at.line, std::min(at.column + 1, Store().LineSize(at.line))}, -1));
    SetCursor(WordEdge(cursor_, 1), true);
}

void TMemo::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    // A wheel notch is 120 units, and turning towards the user is negative: -240 with 3 lines a
    // notch gives steps = -2 and scrolls 6 rows down.
    ScrollRows(-steps * QApplication::wheelScrollLines());
    event->accept();
}

void TMemo::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    ++layoutChanges_;
    // A new width wraps the lines anew and a new height changes how many rows fit, so clamping
    // comes after both are known.
    FollowWidth();
    ClampScroll();
}

void TMemo::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    if (!watcher_ && QAccessible::isActive())
        QAccessible::queryAccessibleInterface(this);
    if (watcher_)
        watcher_->Focused();
}

void TMemo::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    dragScroll_.stop();
    caretShown_ = false;
    viewport()->update();
}

// Shows the caret at once, so it does not vanish while the user types or moves. The flash time
// covers a full on and off cycle: 1000 ms gives a tick every 500. At 0 no timer is started and the
// caret stays lit.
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
    // Repaints only the caret's rect, widened by a pixel on each side, which lets paintEvent skip
    // rows outside it.
    viewport()->update(CursorRect().adjusted(-1, 0, 1, 0));
}

void TMemo::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The row height depends on the font, so the layout must know the new one before the rows
        // are counted for clamping.
        FollowFont();
        ++layoutChanges_;
        ClampScroll();
    }
}

void TMemo::inputMethodEvent(QInputMethodEvent* event)
{
    // Only finished text is inserted; InsertText itself turns it away when the memo is read-only.
    if (!event->commitString().isEmpty())
        InsertText(event->commitString());
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The input method uses this rect to place its own window beside the caret.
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
    const text::TextPos selFrom = SelectionStart();
    const text::TextPos selTo = SelectionEnd();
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
            const int from = line == selFrom.line ? IndexOf(selFrom) : 0;
            const int to = line == selTo.line ? IndexOf(selTo) : static_cast<int>(layout.text().size()) + 1;
            ranges.append({from, to - from, selected});
        }
        layout.draw(&painter, QPointF(kMargin, y), ranges);
        if (caretShown_ && line == cursor_.line)
            layout.drawCursor(&painter, QPointF(kMargin, y), IndexOf(cursor_));
        y += layout.lineCount() * RowHeight();
    }
}

}  // namespace window
