// An editable multi-line text box that holds millions of lines compactly and paints only what shows.
#pragma once

#include "Document.h"
#include "text/MemoDocument.h"
#include "text/RowStarts.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QTextLine>

#include <climits>
#include <map>
#include <string_view>
#include <vector>

class QMenu;
class QTextLayout;

namespace window {

class MemoTextWindow;

// A plain-text memo: caret, selection by mouse and keyboard, typing, Delete, Backspace, Enter,
// copy, cut, paste, select all, undo and redo of edits, a context menu, wrapping of lines too long for its width, scrolling by keyboard
// and wheel (it shows no scroll bars). It views a document (text::MemoDocument) that holds the
// lines and the undo steps: one of its own until it is given another, as a form gives the one it
// owns. It follows the document's news of every change, whoever made it: lines appended while the
// end showed keep the end in view. Only the visible lines are laid out, and only those too long
// for the width need wrapping work.
class TMemo : public QAbstractScrollArea, private text::LineObserver {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    friend class MemoTextWindow;

public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // The document shown from now on, which must outlive the memo; the memo's own goes, and the
    // caret and the view start again at the top.
    void SetDocument(text::MemoDocument& document);
    text::MemoDocument& Document() const noexcept { return *doc_; }
    const LineStore& Store() const noexcept { return doc_->Store(); }

    // Adds one line below the others.
    void AppendLine(std::string_view line);
    // Adds lines given as UTF-8 texts, each followed by '\n'.
    void AppendLines(std::string_view lines, std::uint64_t lineCount);
    // Adds a span's lines, held as the span: its lines are made only when they show.
    void AppendSpan(std::shared_ptr<const range::ListedSpan> span);

    QString toPlainText() const;
    void setPlainText(const QString& text);
    std::uint64_t LineCount() const { return Store().LineCount(); }

    bool WordWrap() const { return wrap_; }
    void SetWordWrap(bool wrap);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    TextPos Cursor() const { return cursor_; }
    void SetCursor(TextPos pos, bool keepAnchor = false);
    bool HasSelection() const { return anchor_ != cursor_; }
    TextPos SelectionStart() const { return std::min(anchor_, cursor_); }
    TextPos SelectionEnd() const { return std::max(anchor_, cursor_); }
    QString SelectedText() const;
    void SelectAll();
    // A copy of more than the clipboard takes, or than there is memory for, is refused with a box
    // that says why; Cut then deletes nothing. False when nothing was copied.
    bool Copy();
    void Cut();
    void Paste();
    // Replaces the selection with text, as typing does. Text the memo has no room for is refused
    // with a box, and the memo stays as it was.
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
    int RowsOf(std::uint64_t line) const;
    int RowStart(std::uint64_t line, int row) const;
    int VisibleRows() const;
    QRect CursorRect() const;
    // The places at the start of the first row shown and of the last that shows, in part or whole.
    TextPos TopPlace() const;
    TextPos BottomPlace() const;
    // The rows on screen, top to bottom (the last may show in part): the place where each starts,
    // its top in the viewport, and the x in the viewport of each UTF-16 index in it and of its end.
    struct ShownRow {
        TextPos start;
        int y = 0;
        std::vector<int> x;
        int units = 0;  // the row's, of which x covers those that fit in the width
        bool lastOfLine = false;
        bool lineEnd = false;  // the row is laid out to its line's end
    };
    std::vector<ShownRow> RowsOnScreen() const;
    // What assistive technology reads of the memo, and the window of offsets it reads in.
    MemoTextWindow& Reader() const { return *reader_; }
    TextPos PosAt(QPoint viewportPoint) const;
    // Scrolls as little as brings a place into view; the caret stays where it is.
    void ScrollTo(TextPos pos);

    // What a memo may hold, text and index, by the limits on memory when it is made (MemoCapacity).
    static std::uint64_t DefaultCapacity();

    // Copying more than this many characters to the clipboard is refused, so select-all and copy on
    // a memo of a thousand million numbers cannot exhaust the memory.
    static constexpr std::uint64_t kMaxClipboardCharacters = 256ULL * 1024 * 1024;

    // Lines of more bytes than this are cut into rows by the memo itself and laid out a row at
    // a time, so a line of millions of characters costs a scan of it, not a layout of it.
    static constexpr std::size_t kLongLineBytes = 4096;
    // How often a long line's rows were begun anew, and how many of its rows were made in all,
    // for tests of what keeps them and of how far they are made.
    std::uint64_t LongLineScans() const { return rowScans_; }
    std::uint64_t LongLineRowsMade() const { return rowsMade_; }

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
    struct Row {
        std::uint64_t line;
        int row;
        friend bool operator==(const Row&, const Row&) = default;
    };

    void LayOut(std::uint64_t line, QTextLayout& layout) const;
    // One row of a line laid out: the returned QTextLine is the row, and `start` is the line's
    // UTF-16 index where the layout's text begins (0 for a line laid out whole).
    QTextLine LayOutRow(std::uint64_t line, int row, QTextLayout& layout, int& start) const;
    bool IsLong(std::uint64_t line) const;
    // A long line's rows: the byte where each starts (and its UTF-16 index, for a line that
    // is not ASCII), for the line's text, the width and the font. They are made only as far as a
    // caller needs them, from the last row known, since a row's start follows from the one before
    // it alone; an edit within the line drops the rows from where it was, so that a key typed in
    // the middle of a huge line costs the rows that show, not the rows that follow it.
    struct LongRows : text::RowStarts {
        std::uint64_t version = UINT64_MAX;  // of the store, when last known to match the line
        int width = 0;
        bool wrap = true;
        int fontChanges = 0;
        bool complete = false;            // the rows known reach the line's end
        std::size_t lineBytes = 0;        // the line's length when the rows were made
    };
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
    const LongRows& RowsOfLongLine(std::uint64_t line, const RowGoal& goal) const;
    void WrapRows(std::string_view text, LongRows& rows, const RowGoal& goal) const;
    // Whether a line has the row, making no more of a long line's rows than that takes.
    bool HasRow(std::uint64_t line, int row) const;
    // The document's news of a change: the long lines' rows that stay move to their new lines,
    // and those of a line edited within it are kept up to where the edit was; the caret and the
    // selection's anchor move with the text; a view that showed the end follows appended lines.
    void TextReplaced(const text::TextChange& change) noexcept override;
    void MoveLongRows(std::uint64_t first, std::uint64_t removed, std::uint64_t added) noexcept;
    void FollowAppend(const text::TextChange& change);
    int RowsFromTopBefore(std::uint64_t firstNew, int visible) const;
    // The memo's own edit within one line, told before it is made, so that the line's rows before
    // it can be kept: the bytes from..to gave way.
    struct EditWithinLine {
        std::uint64_t line = UINT64_MAX;
        std::size_t from = 0;
        std::size_t to = 0;
    };
    void ExpectEdit(TextPos from, TextPos to);
    void MendRows(std::uint64_t line, LongRows& rows, const EditWithinLine& edit);
    EditWithinLine expected_;
    // The UTF-16 index of a place in its line, and the byte column of an index.
    int IndexOf(TextPos pos) const;
    std::size_t ColumnOf(std::uint64_t line, int index) const;
    int RowOfIndex(std::uint64_t line, std::size_t column) const;
    int RowOfPos(TextPos pos) const;
    int RowOfCursor() const { return RowOfPos(cursor_); }
    bool Next(Row& row) const;
    bool Previous(Row& row) const;
    void ScrollRows(int delta);
    void ClampScroll();
    void EnsureVisible(TextPos pos);
    bool EndIsVisible() const;
    int RowsFromTop() const;
    bool FollowAppended(std::uint64_t firstNew, int rowsBefore, int visible);
    void ScrollToEnd();
    void MoveVertically(int rows, bool keepAnchor);
    TextPos NextChar(TextPos pos) const;
    TextPos PreviousChar(TextPos pos) const;
    TextPos WordEdge(TextPos pos, int direction) const;
    // Removes the selection as one edit that can be undone.
    void DeleteSelection();
    // The x of a place in its row, from the row's layout.
    int XOf(TextPos pos, int row) const;
    // The rect of the character at a place, or of the caret there when `caret` is set.
    QRect RectAt(TextPos pos, bool caret) const;
    static bool CanPaste();
    // Replaces the selection by text as one step that can be undone.
    void ReplaceSelection(std::string_view text, bool typed);
    // Runs an edit; one that fails for want of room or memory is refused with a box that says
    // so, and leaves the text as it was. False when refused.
    template <typename EditFn>
    bool Refusing(std::uint64_t moreLines, EditFn&& edit) noexcept;
    void Refuse(const QString& text) noexcept;
    void Changed();
    void RestartBlink();
    int TextWidth() const;
    int RowHeight() const;

    std::unique_ptr<text::MemoDocument> own_;  // until the memo is given a document
    text::MemoDocument* doc_;
    std::unique_ptr<MemoTextWindow> reader_;
    TextPos cursor_;
    TextPos anchor_;
    std::uint64_t topLine_ = 0;
    int topRow_ = 0;
    int preferredX_ = -1;
    bool wrap_ = true;
    bool readOnly_ = false;
    bool caretShown_ = false;
    QBasicTimer blink_;
    // A selection dragged past the view's edge: scrolls a row and extends the selection to
    // the mouse's place at every tick while the button is held there.
    void DragStep();
    QBasicTimer dragScroll_;
    QPoint dragPoint_;
    static constexpr int kDragScrollMs = 50;
    // Of the font, kept because appending asks for them at every block:
    int maxCharWidth_ = 0;  // a line of n bytes narrower than n times this never wraps
    int rowHeight_ = 1;
    int fontChanges_ = 0;
    // Changes with every change of the size, the font or the wrapping, which lay the rows out anew.
    std::uint64_t layoutChanges_ = 0;
    mutable std::map<std::uint64_t, LongRows> longRows_;
    mutable std::uint64_t rowScans_ = 0;
    mutable std::uint64_t rowsMade_ = 0;
    static constexpr std::size_t kKeptLongLines = 8;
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
