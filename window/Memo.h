// An editable multi-line text box that holds millions of lines compactly and paints only what shows.
#pragma once

#include "range/ListedSpan.h"
#include "text/LineStore.h"
#include "text/UndoHistory.h"
#include "MemoLayout.h"
#include "TextPieces.h"
#include "text/CaretMoves.h"
#include "text/MemoDocument.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QTextLine>

#include <memory>
#include <string_view>
#include <vector>

class QMenu;
class QTextLayout;

namespace window {

// A plain-text memo: caret, selection by mouse and keyboard, typing, Delete, Backspace, Enter,
// copy, cut, paste, select all, undo and redo of edits, a context menu, wrapping of lines too long for its width, scrolling by keyboard
// and wheel (it shows no scroll bars). It views a document (text::MemoDocument) that holds the
// lines and the undo steps: one of its own until it is given another, as a form gives the one it
// owns. It follows the document's news of every change, whoever made it: lines appended while the
// end showed keep the end in view. The view is this class: the caret, the selection, scrolling,
// the events and the paint. Its rows come from a MemoLayout (only the visible lines are laid out,
// and only those too long for the width need wrapping work), caret moves from TextPieces; what a
// screen reader reads follows the memo as its Watcher; a refusal is told by the Refused signal.
class TMemo : public QAbstractScrollArea, private text::LineObserver {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    // What follows the memo for a screen reader (its accessibility interface, once one is made):
    // told of each change of the caret, the view, the focus and the text, it reads the rest from
    // the memo's public state. None is set until the interface is made (for a client's question,
    // for Qt's own events, or when accessibility is active), and until a client asks or listens
    // it does nothing that costs: a key on a huge line costs what it did.
    class Watcher {
    public:
        virtual void CaretMoved() noexcept = 0;  // after the view was brought to the caret
        virtual void ViewMoved() noexcept = 0;
        virtual void Focused() noexcept = 0;
        virtual void TextReplacing(text::TextPos from, text::TextPos to, bool appending) noexcept = 0;
        virtual void TextReplaced(const text::TextChange& change) noexcept = 0;
        virtual void DocumentChanged() noexcept = 0;
        // The memo is going: its interface, deleted when the widget's base has gone, must not
        // reach it any more.
        virtual void MemoDestroyed() noexcept = 0;

    protected:
        ~Watcher() = default;
    };
    void SetWatcher(Watcher* watcher) noexcept { watcher_ = watcher; }
    const Watcher* CurrentWatcher() const noexcept { return watcher_; }

    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // The document shown from now on, held with whoever gave it; the one before goes when no one
    // else holds it, and the caret and the view start again at the top.
    void SetDocument(std::shared_ptr<text::MemoDocument> document);
    text::MemoDocument& Document() const noexcept { return *doc_; }
    const text::LineStore& Store() const noexcept { return doc_->Store(); }

    // Adds one line below the others.
    void AppendLine(std::string_view line);
    // Adds lines given as UTF-8 texts, each followed by '\n'.
    void AppendLines(std::string_view lines, std::uint64_t lineCount);
    // Adds a span's lines, held as the span: its lines are made only when they show.
    void AppendSpan(std::shared_ptr<const range::ListedSpan> span);

    QString toPlainText() const;
    void setPlainText(const QString& text);
    std::uint64_t LineCount() const { return Store().LineCount(); }

    bool WordWrap() const { return layout_.Wrap(); }
    void SetWordWrap(bool wrap);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    text::TextPos Cursor() const { return cursor_; }
    void SetCursor(text::TextPos pos, bool keepAnchor = false);
    bool HasSelection() const { return anchor_ != cursor_; }
    text::TextPos SelectionStart() const { return std::min(anchor_, cursor_); }
    text::TextPos SelectionEnd() const { return std::max(anchor_, cursor_); }
    QString SelectedText() const;
    void SelectAll();
    // A copy of more than the clipboard takes, or than there is memory for, is refused (Refused
    // says why); Cut then deletes nothing. False when nothing was copied.
    bool Copy();
    void Cut();
    void Paste();
    // Replaces the selection with text, as typing does. Text the memo has no room for is refused
    // (Refused says why), and the memo stays as it was.
    void InsertText(const QString& text);

    // Edits by the user (typing, deleting, cutting, pasting) are undone and redone one at a
    // time, a run of typed characters as one; lines a run appends are not edits.
    bool CanUndo() const { return !readOnly_ && doc_->CanUndo(); }
    bool CanRedo() const { return !readOnly_ && doc_->CanRedo(); }
    void Undo();
    void Redo();
    // The menu the memo shows on a right click, with each action enabled as the memo's state
    // allows; the caller owns it.
    QMenu* CreateContextMenu();

    static constexpr std::size_t kMaxUndoSteps = text::UndoHistory::kMaxSteps;

    // The first line shown and the wrapped row of it at the top.
    std::uint64_t TopLine() const { return topLine_; }
    int TopRow() const { return topRow_; }
    // The number of rows a line takes at the current width, and the UTF-16 index in the line
    // where a row starts.
    int RowsOf(std::uint64_t line) const { return layout_.RowsOf(line); }
    int RowStart(std::uint64_t line, int row) const { return layout_.RowStart(line, row); }
    int VisibleRows() const;
    QRect CursorRect() const;
    // The places at the start of the first row shown and of the last that shows, in part or whole.
    text::TextPos TopPlace() const;
    text::TextPos BottomPlace() const;
    // The rows on screen, top to bottom (the last may show in part): the place where each starts,
    // its top in the viewport, and the x in the viewport of each UTF-16 index in it and of its end.
    struct ShownRow {
        text::TextPos start;
        int y = 0;
        std::vector<int> x;
        int units = 0;  // the row's, of which x covers those that fit in the width
        bool lastOfLine = false;
        bool lineEnd = false;  // the row is laid out to its line's end
    };
    std::vector<ShownRow> RowsOnScreen() const;
    int RowHeight() const { return layout_.RowHeight(); }
    // Changes with every change of the size, the font or the wrapping, which lay the rows out anew.
    std::uint64_t LayoutChanges() const noexcept { return layoutChanges_; }
    // The place a click at a point puts the caret, or with `under` set the start of the character
    // under the point (a screen reader's hit test).
    text::TextPos PosAt(QPoint viewportPoint, bool under = false) const;
    // Scrolls as little as brings a place into view; the caret stays where it is.
    void ScrollTo(text::TextPos pos);

    // Copying more than this many characters to the clipboard is refused, so select-all and copy on
    // a memo of a thousand million numbers cannot exhaust the memory.
    static constexpr std::uint64_t kMaxClipboardCharacters = 256ULL * 1024 * 1024;

    // Lines of more bytes than this are cut into rows by the memo's layout and laid out a row at
    // a time, so a line of millions of characters costs a scan of it, not a layout of it.
    static constexpr std::size_t kLongLineBytes = MemoLayout::kLongLineBytes;
    // The rows of the lines at the memo's width and font.
    const MemoLayout& Layout() const noexcept { return layout_; }

signals:
    // An edit or a copy was refused, with the text that says why. The memo has rung the bell;
    // whoever shows it shows the text (a form, in a box of its own).
    void Refused(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    template <typename Handle>
    bool Unthrowing(QEvent* event, Handle&& handle) noexcept;
    using Row = MemoLayout::Row;
    // The layout's answers, as the view asks them.
    void LayOut(std::uint64_t line, QTextLayout& layout) const { layout_.LayOut(line, layout); }
    QTextLine LayOutRow(std::uint64_t line, int row, QTextLayout& layout, int& start) const
    {
        return layout_.LayOutRow(line, row, layout, start);
    }
    bool IsLong(std::uint64_t line) const { return layout_.IsLong(line); }
    bool HasRow(std::uint64_t line, int row) const { return layout_.HasRow(line, row); }
    int IndexOf(text::TextPos pos) const { return layout_.IndexOf(pos); }
    std::size_t ColumnOf(std::uint64_t line, int index) const { return layout_.ColumnOf(line, index); }
    int RowOfPos(text::TextPos pos) const { return layout_.RowOfPos(pos); }
    int RowOfCursor() const { return RowOfPos(cursor_); }
    bool Next(Row& row) const { return layout_.Next(row); }
    bool Previous(Row& row) const { return layout_.Previous(row); }
    // The document's news of a change: the layout follows it; the caret and the selection's
    // anchor move with the text; a view that showed the end follows appended lines.
    void TextReplaced(const text::TextChange& change) noexcept override;
    void TextReplacing(text::TextPos from, text::TextPos to, bool appending) noexcept override;
    void FollowAppend(const text::TextChange& change);
    int RowsFromTopBefore(std::uint64_t firstNew, int visible) const;
    void ScrollRows(int delta);
    void ClampScroll();
    void EnsureVisible(text::TextPos pos);
    bool EndIsVisible() const;
    int RowsFromTop() const;
    bool FollowAppended(std::uint64_t firstNew, int rowsBefore, int visible);
    void ScrollToEnd();
    void MoveVertically(int rows, bool keepAnchor);
    text::TextPos NextChar(text::TextPos pos) const { return window::NextCharacter(Store(), pos); }
    text::TextPos PreviousChar(text::TextPos pos) const { return window::PreviousCharacter(Store(), pos); }
    text::TextPos WordEdge(text::TextPos pos, int direction) const { return window::WordEdge(Store(), pos, direction); }
    // Removes the selection as one edit that can be undone.
    void DeleteSelection();
    // The x of a place in its row, from the row's layout.
    int XOf(text::TextPos pos, int row) const;
    // The rect of the character at a place, or of the caret there when `caret` is set.
    QRect RectAt(text::TextPos pos, bool caret) const;
    static bool CanPaste();
    // Replaces the selection by text as one step that can be undone.
    void ReplaceSelection(std::string_view text, bool typed);
    // Runs an edit; one that fails for want of room or memory is refused, and leaves the text as
    // it was. False when refused.
    template <typename EditFn>
    bool Refusing(std::uint64_t moreLines, EditFn&& edit) noexcept;
    void Refuse(const QString& text) noexcept;
    void Changed();
    void RestartBlink();
    // The layout takes the font and the viewport's width as they change.
    void FollowFont();
    void FollowWidth();
    int TextWidth() const { return layout_.Width(); }

    std::shared_ptr<text::MemoDocument> doc_;  // its own until it is given one
    Watcher* watcher_ = nullptr;
    text::TextPos cursor_;
    text::TextPos anchor_;
    std::uint64_t topLine_ = 0;
    int topRow_ = 0;
    MemoLayout layout_;
    int preferredX_ = -1;
    bool readOnly_ = false;
    bool caretShown_ = false;
    QBasicTimer blink_;
    // A selection dragged past the view's edge: scrolls a row and extends the selection to
    // the mouse's place at every tick while the button is held there.
    void DragStep();
    QBasicTimer dragScroll_;
    QPoint dragPoint_;
    static constexpr int kDragScrollMs = 50;
    std::uint64_t layoutChanges_ = 0;
    // The rows from the top row to the last one (up to one more than the view holds) for the
    // text, scroll place, size and font they were counted at. A run appends a line at a time
    // and asks every time whether the end shows; this answers without walking the view's rows.
    struct RowsToEndKey {
        std::uint64_t version = UINT64_MAX;
        std::uint64_t topLine = 0;
        int topRow = 0;
        int width = 0;
        int visible = 0;
        bool wrap = true;
        int fontChanges = 0;
        friend bool operator==(const RowsToEndKey&, const RowsToEndKey&) = default;
    };
    RowsToEndKey CurrentRowsToEndKey(int visible) const;
    mutable RowsToEndKey rowsToEndKey_;
    mutable int rowsToEnd_ = 0;
};

}  // namespace window
