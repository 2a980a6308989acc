// Accessibility of the memo: its text through Qt's text interface, in a window of int offsets.
#include "MemoAccessible.h"

#include "Memo.h"
#include "TextPieces.h"
#include "Utf8.h"
#include "platform/AccessibilityGuard.h"

#include <QAccessibleWidget>

#include <algorithm>
#include <stdexcept>

namespace window {

using text::LineStore;
using text::TextPos;

MemoTextWindow::MemoTextWindow(TMemo& memo) : memo_(memo), window_(memo.Store()) {}

void MemoTextWindow::DocumentChanged() noexcept
{
    window_.View(memo_.Store());
    ++moves_;
}

void MemoTextWindow::Watch() noexcept
{
    if (watched_)
        return;
    watched_ = true;
    FollowCaret();
}

void MemoTextWindow::CaretMoved() noexcept
{
    if (QAccessible::isActive())
        Watch();  // a client listens, whether or not it has asked yet
    FollowCaret();
    TellCaret();
}

void MemoTextWindow::FollowCaret() noexcept
{
    if (!watched_)
        return;
    TellAppended();
    try {
        const std::uint64_t start = window_.Start();
        const int length = window_.Length();
        if (window_.Reach(memo_.Cursor())) {
            ++moves_;
            Announce(start, length);
        }
    } catch (...) {
        // No memory to place it: the window stays, and the caret reads at its edge.
    }
}

void MemoTextWindow::Focused() noexcept
{
    if (QAccessible::isActive())
        Watch();
    if (!watched_)
        return;
    TellAppended();
    // Qt tells the focus only after this: news of the memo before it would make a screen reader
    // take the memo as focused already and not say so (Orca does), so the window's move is told
    // once the focus is, and the caret not at all (a client reads it on focus).
    try {
        const std::uint64_t start = window_.Start();
        const int length = window_.Length();
        const std::uint64_t moves = moves_;
        quiet_ = true;
        ViewMayHaveMoved();
        if (window_.Reach(memo_.Cursor()))
            ++moves_;
        quiet_ = false;
        viewKey_ = CurrentKey();
        if (moves_ != moves)
            Later([this, start, length] { Announce(start, length); });
    } catch (...) {
        quiet_ = false;
    }
}

void MemoTextWindow::ViewMayHaveMoved() noexcept
{
    // Asked before every answer: looked at again only once the view or the text changed.
    if (!watched_)
        return;
    TellAppended();
    if (IsCurrent(viewKey_))
        return;
    try {
        // The view has left when none of its rows is inside: a row on screen that begins before
        // the window's start, as the caret's row often does, leaves it where it is.
        const std::uint64_t start = window_.Start();
        const int length = window_.Length();
        const text::LineStore& store = memo_.Store();
        const text::TextPos top = memo_.TopPlace();
        if (store.Utf16Offset(top) > start + static_cast<std::uint64_t>(length) || store.Utf16Offset(memo_.BottomPlace()) < start) {
            window_.Reach(top);
            ++moves_;
            Announce(start, length);
        }
        viewKey_ = CurrentKey();
    } catch (...) {
    }
}

void MemoTextWindow::Announce(std::uint64_t oldStart, int oldLength) noexcept
{
    if (quiet_ || !QAccessible::isActive())
        return;
    try {
        const text::LineStore& store = memo_.Store();
        const QString before = FromUtf8(store.Text(store.FromUtf16Offset(oldStart),
                                                   store.FromUtf16Offset(oldStart + static_cast<std::uint64_t>(oldLength))));
        const QString after = FromUtf8(store.Text(window_.Pos(0), window_.Pos(window_.Length())));
        QAccessibleTextUpdateEvent moved(&memo_, 0, before, after);
        QAccessible::updateAccessibility(&moved);
    } catch (...) {
        // Without memory for the texts the client learns of the move at its next question.
    }
}

bool MemoTextWindow::Listening() const noexcept
{
    // Without a client the edits cost what they did: nothing is read for the window.
    return watched_ && QAccessible::isActive();
}

QString MemoTextWindow::WindowText(std::uint64_t from, std::uint64_t to) const
{
    if (from >= to)
        return {};
    const text::LineStore& store = memo_.Store();
    return FromUtf8(store.Text(store.FromUtf16Offset(from), store.FromUtf16Offset(to)));
}

void MemoTextWindow::TextReplacing(text::TextPos from, text::TextPos to, bool appending) noexcept
{
    replacing_ = {};
    if (!Listening() || (appending && appended_.set))
        return;  // more of the frame's lines, told with the first
    TellAppended();  // in the order they were made
    try {
        const text::LineStore& store = memo_.Store();
        Change was;
        was.version = store.Version();
        was.start = window_.Start();
        was.length = window_.Length();
        was.from = store.Utf16Offset(from);
        was.to = store.Utf16Offset(to);
        const std::uint64_t end = was.start + static_cast<std::uint64_t>(was.length);
        was.removed = WindowText(std::clamp(was.from, was.start, end), std::clamp(was.to, was.start, end));
        was.set = true;
        replacing_ = std::move(was);
    } catch (...) {
        // Without memory for what gives way the client learns of the change at its next question.
    }
}

void MemoTextWindow::TextReplaced(const text::TextChange& change) noexcept
{
    window_.TextReplaced(change);
    Change was = std::move(replacing_);
    replacing_ = {};
    if (!was.set || was.version + 1 != memo_.Store().Version() || !Listening())
        return;
    try {
        if (change.appended) {
            // A frame appends its lines a piece at a time: they are told together once it is done.
            appended_ = std::move(was);
            Later([this] { TellAppended(); });
            return;
        }
        Tell(was, memo_.Store().Utf16Offset(change.after) - was.from);
    } catch (...) {
    }
}

// Runs once the events being handled are done; dropped with the memo, and when this window's
// interface went first (as when Qt's accessibility ends before the memo).
template <typename Work>
void MemoTextWindow::Later(Work&& work)
{
    TMemo* memo = &memo_;
    QMetaObject::invokeMethod(
        memo, [memo, self = this, work = std::forward<Work>(work)]() mutable {
            if (memo->CurrentWatcher() == self)
                work();
        },
        Qt::QueuedConnection);
}

void MemoTextWindow::TellAppended() noexcept
{
    if (!appended_.set)
        return;
    const Change was = std::move(appended_);
    appended_ = {};
    try {
        if (Listening())
            Tell(was, memo_.Store().Utf16Length() - was.from);
    } catch (...) {
    }
}

// From the window's text before (where it started, its length, what gave way) to its text now,
// as the events a client applies to its copy: at the change's place, what was removed and what
// was inserted, and at the window's end what came into it or left it with the change; where the
// window's start moved with the change, its whole text replaced.
void MemoTextWindow::Tell(const Change& was, std::uint64_t inserted)
{
    const std::uint64_t start = window_.Start();
    const auto length = static_cast<std::uint64_t>(window_.Length());
    const auto oldLength = static_cast<std::uint64_t>(was.length);
    const std::uint64_t from = was.from;
    const std::uint64_t to = was.to;
    const auto tell = [&](auto&& event) { QAccessible::updateAccessibility(&event); };
    if (start != was.start || from < was.start) {
        // The old text: what stayed before the change, what gave way, what followed it.
        const std::uint64_t oldEnd = was.start + oldLength;
        QString before = from > was.start ? WindowText(was.start, std::min(from, oldEnd)) : QString();
        before += was.removed;
        if (to < oldEnd)
            before += WindowText(std::max(to, was.start) - to + from + inserted, oldEnd - to + from + inserted);
        const QString after = WindowText(start, start + length);
        if (before != after) {
            QAccessibleTextUpdateEvent replaced(&memo_, 0, before, after);
            tell(replaced);
        }
        return;
    }
    // What is known of the window after the change: its text up to the change, what was inserted
    // as far as the window reaches, the old text after the change.
    std::uint64_t known = oldLength;
    std::uint64_t insertedShown = 0;
    if (from <= was.start + oldLength) {
        const auto at = static_cast<int>(from - start);
        if (!was.removed.isEmpty()) {
            QAccessibleTextRemoveEvent removed(&memo_, at, was.removed);
            tell(removed);
        }
        insertedShown = std::min(from + inserted, start + length) - std::min(from, start + length);
        if (insertedShown > 0) {
            QAccessibleTextInsertEvent added(&memo_, at, WindowText(from, from + insertedShown));
            tell(added);
        }
        const std::uint64_t rest = to < was.start + oldLength ? was.start + oldLength - to : 0;
        known = (from - start) + insertedShown + rest;
    }
    if (length > known) {
        QAccessibleTextInsertEvent came(&memo_, static_cast<int>(known), WindowText(start + known, start + length));
        tell(came);
    } else if (length < known) {
        // The old text after the change sits past the inserted text in the text now.
        const std::uint64_t shift = inserted - insertedShown;
        QAccessibleTextRemoveEvent left(&memo_, static_cast<int>(length),
                                        WindowText(start + length + shift, start + known + shift));
        tell(left);
    }
}

void MemoTextWindow::TellCaret() noexcept
{
    if (!Listening())
        return;
    try {
        const int caret = window_.Offset(memo_.Cursor());
        QAccessibleTextCursorEvent moved(&memo_, caret);
        QAccessible::updateAccessibility(&moved);
        const bool selected = memo_.HasSelection();
        const int from = selected ? window_.Offset(memo_.SelectionStart()) : caret;
        const int to = selected ? window_.Offset(memo_.SelectionEnd()) : caret;
        if (selected != toldSelected_ || (selected && (from != toldFrom_ || to != toldTo_))) {
            QAccessibleTextSelectionEvent selectionChanged(&memo_, from, to);
            QAccessible::updateAccessibility(&selectionChanged);
        }
        toldSelected_ = selected;
        toldFrom_ = from;
        toldTo_ = to;
    } catch (...) {
    }
}

bool MemoTextWindow::IsCurrent(const ShownKey& key) const
{
    // Asked at every offset of a range: the fields that change most often first.
    return key.topLine == memo_.TopLine() && key.topRow == memo_.TopRow() && key.version == memo_.Store().Version() &&
           key.moves == moves_ && key.layout == memo_.LayoutChanges();
}

MemoTextWindow::ShownKey MemoTextWindow::CurrentKey() const
{
    return {memo_.Store().Version(), memo_.TopLine(), memo_.TopRow(), memo_.LayoutChanges(), moves_};
}

void MemoTextWindow::MakeShownRows()
{
    ViewMayHaveMoved();
    shownKey_ = {};
    shown_.clear();
    shownStarts_.clear();
    shownFrom_ = 0;
    shownTo_ = -1;
    std::vector<TMemo::ShownRow> rows = memo_.RowsOnScreen();
    if (rows.empty())
        return;
    // The rows follow each other in the text: one place's offset gives them all (each offset
    // asked of a listing may cost a search of its table).
    const auto windowStart = static_cast<std::int64_t>(window_.Start());
    const std::int64_t length = window_.Length();
    std::int64_t from = static_cast<std::int64_t>(memo_.Store().Utf16Offset(rows.front().start)) - windowStart;
    for (TMemo::ShownRow& row : rows) {
        const std::int64_t next = from + row.units + (row.lastOfLine ? 1 : 0);
        if (from <= length && next > 0) {
            shown_.push_back(std::move(row));
            shownStarts_.push_back(static_cast<int>(from));
        }
        from = next;
    }
    if (!shown_.empty()) {
        shownFrom_ = std::max(0, shownStarts_.front());
        const TMemo::ShownRow& last = shown_.back();
        shownTo_ = static_cast<int>(std::min<std::int64_t>(shownStarts_.back() + static_cast<std::int64_t>(last.x.size()) - (last.lineEnd ? 1 : 2), length));
    }
    shownKey_ = CurrentKey();
}

std::pair<int, int> MemoTextWindow::ShownOffsets()
{
    if (!IsCurrent(shownKey_)) {
        Watch();
        MakeShownRows();
    }
    return {shownFrom_, shownTo_};
}

QRect MemoTextWindow::CharacterRect(int offset)
{
    if (!IsCurrent(shownKey_)) {
        Watch();
        MakeShownRows();
    }
    if (offset < shownFrom_ || offset > shownTo_)
        return {};
    // The last row that starts at or before the offset.
    const auto after = std::upper_bound(shownStarts_.begin(), shownStarts_.end(), offset);
    if (after == shownStarts_.begin())
        return {};
    const auto r = static_cast<std::size_t>(after - shownStarts_.begin()) - 1;
    const TMemo::ShownRow& row = shown_[r];
    const int index = offset - shownStarts_[r];
    const int units = static_cast<int>(row.x.size()) - 1;
    if (index > units || (index == units && !row.lineEnd))
        return {};
    // A line's end shows as a caret's width; a character of right-to-left text ends left of its start.
    const int x = row.x[static_cast<std::size_t>(index)];
    const int next = index < units ? row.x[static_cast<std::size_t>(index) + 1] : x + 1;
    return {std::min(x, next), row.y, std::max(1, std::abs(next - x)), memo_.RowHeight()};
}

namespace {

enum class Side { Before, At, After };

// Where a stretch of the window's text is cut into pieces of one kind (characters, words,
// sentences, lines), as Qt's rules for its text interface cut them, mended where those rules
// never end: a cut is a boundary that starts or ends an item, or for lines the place after a
// '\n'. Only the cuts strictly inside the stretch are known from it, and its ends where they are
// the window's ends or as far as a reply may reach; beyond an open end, more text may hold the
// cut a question needs.
struct Cuts {
    std::vector<int> at;  // ascending
    int from = 0;
    int until = 0;
    bool openLeft = false;
    bool openRight = false;
};

// A reply: the piece from `start` to `end`, or -1 and -1 for none; `known` is false when the
// stretch was too short to tell.
struct Reply {
    int start = -1;
    int end = -1;
    bool known = true;
};

class Answer {
public:
    explicit Answer(const Cuts& cuts) : cuts_(cuts) {}

    bool known = true;

    // The last cut at or before a place (or before it), -1 for none.
    int AtMost(int place) { return Last([&](int cut) { return cut <= place; }); }
    int Below(int place) { return Last([&](int cut) { return cut < place; }); }
    // The first cut after a place, the stretch's end counted when it is the window's or the
    // reach's end; -1 for none.
    int Above(int place, bool endCounts = true)
    {
        const auto after = std::upper_bound(cuts_.at.begin(), cuts_.at.end(), place);
        if (after != cuts_.at.end())
            return *after;
        if (cuts_.openRight)
            known = false;
        else if (endCounts && cuts_.until > place)
            return cuts_.until;
        return -1;
    }

private:
    template <typename Fits>
    int Last(Fits&& fits)
    {
        for (auto cut = cuts_.at.rbegin(); cut != cuts_.at.rend(); ++cut) {
            if (fits(*cut))
                return *cut;
        }
        if (cuts_.openLeft)
            known = false;
        return -1;
    }

    const Cuts& cuts_;
};

Reply Piece(int start, int end, bool known)
{
    if (!known)
        return {-1, -1, false};
    if (start < 0 || end < 0)
        return {};
    return {start, end, true};
}

// The piece before an offset, of any kind: it ends at the last cut at or before the offset and
// starts at the cut before that.
Reply PieceBefore(Answer& answer, int offset)
{
    if (offset <= 0)
        return {};
    const int end = answer.AtMost(offset);
    if (!answer.known || end <= 0)
        return Piece(-1, -1, answer.known);
    const int start = answer.Below(end);
    return Piece(start, end, answer.known);
}

// Characters, words and sentences: the piece at an offset runs from the last cut at or before it
// to the next; at the window's end, the piece that ends there (characters have none); the piece
// before ends at the last cut at or before the offset, the piece after starts at the next cut.
Reply ItemReply(Cuts& cuts, Side side, int offset, int length, bool characters)
{
    Answer answer(cuts);
    switch (side) {
    case Side::At: {
        if (offset == length) {
            if (characters)
                return {};
            const int start = answer.Below(length);
            return Piece(start, length, answer.known);
        }
        const int start = answer.AtMost(offset);
        const int end = answer.Above(offset);
        return Piece(start, end, answer.known);
    }
    case Side::Before:
        return PieceBefore(answer, offset);
    case Side::After: {
        if (offset >= length)
            return {};
        const int start = answer.Above(offset);
        if (!answer.known || start < 0 || start >= length)
            return Piece(-1, -1, answer.known);
        const int end = answer.Above(start);
        return Piece(start, end, answer.known);
    }
    }
    return {};
}

// Lines (and paragraphs, which are lines here): the line at an offset runs from the last line
// start at or before it past its '\n'; the line before is the one whose '\n' is the last before
// the offset, the line after starts after the next '\n' (empty at the window's end).
Reply LineReply(Cuts& cuts, Side side, int offset, int length)
{
    Answer answer(cuts);
    switch (side) {
    case Side::At: {
        const int start = answer.AtMost(offset);
        const int end = offset < length ? answer.Above(offset) : length;
        return Piece(start, end, answer.known);
    }
    case Side::Before:
        return PieceBefore(answer, offset);
    case Side::After: {
        if (offset >= length)
            return {};
        const int start = answer.Above(offset, false);
        if (!answer.known || start < 0)
            return Piece(-1, -1, answer.known);
        const int end = start == length ? length : answer.Above(start);
        return Piece(start, end, answer.known);
    }
    }
    return {};
}

// The cuts in a stretch of text that starts at window offset `from`.
void FindCuts(QAccessible::TextBoundaryType type, const QString& text, int length, Cuts& cuts)
{
    cuts.at.clear();
    if (!cuts.openLeft)
        cuts.at.push_back(cuts.from);  // the window's start, or the reach's
    const auto size = static_cast<int>(text.size());
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        for (int i = 0; i < size; ++i) {
            if (text[i] == u'\n')
                cuts.at.push_back(cuts.from + i + 1);
        }
        if (!cuts.openRight && cuts.until < length && (cuts.at.empty() || cuts.at.back() != cuts.until))
            cuts.at.push_back(cuts.until);  // as far as a reply reaches
        return;
    }
    const PieceKind kind = type == QAccessible::CharBoundary ? PieceKind::Character
                         : type == QAccessible::WordBoundary ? PieceKind::Word
                                                             : PieceKind::Sentence;
    const bool endIsCut = ForEachCut(kind, text, [&](int p) { cuts.at.push_back(cuts.from + p); });
    // The window's end is a cut where an item ends there; the reach's end always.
    if (!cuts.openRight && (cuts.until < length || endIsCut))
        cuts.at.push_back(cuts.until);
    if (cuts.at.size() >= 2 && cuts.at[0] == cuts.at[1])
        cuts.at.erase(cuts.at.begin());  // an empty stretch
}

// What assistive technology reads of the memo: its text, caret and selection, through Qt's
// text interface, in UTF-16 offsets of the window. Every query is answered here, from the lines
// it needs; none reaches Qt's own answers, which fetch the whole text and, for a word that starts
// with a non-word character at the text's start, never return.
class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface, public ShownText {
public:
    explicit MemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText), memo_(memo), window_(*memo)
    {
        memo->SetWatcher(&window_);
    }
    ~MemoAccessible() override
    {
        // Deleted when the memo's widget goes (its destroyed signal comes after the memo's own
        // destructor, which has said so), or with Qt's accessibility while the memo lives on.
        if (!window_.MemoGone())
            memo_->SetWatcher(nullptr);
    }
    MemoAccessible(const MemoAccessible&) = delete;
    MemoAccessible& operator=(const MemoAccessible&) = delete;

    MemoTextWindow& OwnWindow() const { return window_; }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return text(0, characterCount());
        // A memo has no caption to be told by: its component's name is what the user knows it by.
        if (t == QAccessible::Name) {
            const QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? Memo()->objectName() : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !Memo()->ReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && Memo()->HasSelection()) {
            *start = Window().Offset(Memo()->SelectionStart());
            *end = Window().Offset(Memo()->SelectionEnd());
        }
    }
    int selectionCount() const override { return Memo()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { Memo()->SetCursor(Memo()->Cursor()); }
    void setSelection(int, int start, int end) override
    {
        // Both ends from the window as it is now; an end of -1 is the window's end.
        const MemoTextWindow& window = Window();
        const text::TextPos from = window.Pos(start);
        const text::TextPos to = window.Pos(end == -1 ? window.Length() : end);
        Memo()->SetCursor(from);
        Memo()->SetCursor(to, true);
    }
    int cursorPosition() const override { return Window().Offset(Memo()->Cursor()); }
    void setCursorPosition(int position) override { Memo()->SetCursor(Window().Pos(position)); }
    // An end of -1 stands for the end of the text, as the accessibility bus asks for all of it.
    QString text(int start, int end) const override
    {
        const MemoTextWindow& window = Window();
        start = std::max(start, 0);
        if (end == -1 || end > window.Length())
            end = window.Length();
        if (end <= start)
            return {};
        return Answered([&] { return Text(window.Pos(start), window.Pos(end)); });
    }
    int characterCount() const override { return Window().Length(); }
    QRect characterRect(int offset) const override
    {
        try {
            const QRect rect = window_.CharacterRect(offset);
            return rect.isValid() ? QRect(Memo()->viewport()->mapToGlobal(rect.topLeft()), rect.size()) : QRect();
        } catch (...) {
            return {};
        }
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        try {
            const MemoTextWindow& window = Window();
            const QPoint local = Memo()->viewport()->mapFromGlobal(point);
            if (!Memo()->viewport()->rect().contains(local))
                return -1;
            const text::TextPos at = Memo()->PosAt(local, true);
            return window.Holds(at) ? window.Offset(at) : -1;
        } catch (...) {
            return -1;
        }
    }
    void scrollToSubstring(int start, int end) override
    {
        const MemoTextWindow& window = Window();
        const text::TextPos from = window.Pos(start);
        const text::TextPos to = window.Pos(end);
        Memo()->ScrollTo(to);
        Memo()->ScrollTo(from);
    }
    // The text has one look throughout: one run over all of it, which holds every offset. A
    // client that joins the runs around an offset to find a line (as Orca does) reads it whole.
    QString attributes(int offset, int* start, int* end) const override
    {
        const int length = Window().Length();
        if (offset < 0 || offset > length) {
            *start = *end = -1;
            return {};
        }
        *start = 0;
        *end = length;
        return {};
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return Answered([&] { return Around(Side::Before, offset, type, start, end); }, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return Answered([&] { return Around(Side::At, offset, type, start, end); }, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return Answered([&] { return Around(Side::After, offset, type, start, end); }, start, end);
    }

    // ShownText: what the accessibility bus's guard needs to answer in bounded time.
    Stamp TextStamp() const override
    {
        const MemoTextWindow& window = Window();
        return {reinterpret_cast<std::uintptr_t>(&Memo()->Store()), Memo()->Store().Version(), window.Start(),
                static_cast<std::uint64_t>(window.Length())};
    }
    std::pair<int, int> ShownUnits() const override
    {
        Window();
        return window_.ShownOffsets();
    }

private:
    // A reply the memory for which cannot be had is an empty one: the failure must not reach
    // the accessibility bus's handler, which would end the program.
    template <typename Reply>
    static QString Answered(Reply&& reply, int* start = nullptr, int* end = nullptr) noexcept
    {
        try {
            return reply();
        } catch (...) {
            if (start && end)
                *start = *end = -1;
            return {};
        }
    }

    // How far from the offset a piece reaches at most: a character, word, sentence or line of a
    // line longer than this is cut at the piece's edge, so that no answer is large.
    static constexpr int kReach = 1 << 18;

    // Kept rather than cast from the object at every call: a range's extents are a million calls.
    TMemo* Memo() const { return memo_; }
    TMemo* memo_;
    mutable MemoTextWindow window_;
    // The window, having followed the view first if the view left it (as after a run, which moves
    // the view and not the caret).
    const MemoTextWindow& Window() const
    {
        MemoTextWindow& window = window_;
        window.Watch();
        window.ViewMayHaveMoved();
        return window;
    }

    // The text between two places, read in pieces of lines into one buffer and widened into a
    // reply made at its full size once, so that a reply of the whole window never holds all its
    // text as bytes and as UTF-16 at once, nor copies either as it grows. A piece has more lines
    // than a listing's block of numbers: a span's lines are then made with one sieve through
    // them, not one for each block.
    static constexpr std::uint64_t kPieceLines = std::uint64_t{1} << 17;
    QString Text(text::TextPos from, text::TextPos to) const
    {
        const text::LineStore& store = Memo()->Store();
        QString text(static_cast<qsizetype>(store.Utf16Offset(to) - store.Utf16Offset(from)), Qt::Uninitialized);
        qsizetype written = 0;
        std::string bytes;
        while (from < to) {
            // The last piece takes the rest rather than leave one of few lines after it.
            text::TextPos next{from.line + kPieceLines, 0};
            if (next.line + kPieceLines >= store.LineCount() || to < text::TextPos{next.line + kPieceLines, 0})
                next = to;
            bytes.clear();
            store.AppendText(from, next, bytes);
            written = Widen(bytes, text, written);
            from = next;
        }
        text.resize(written);
        return text;
    }

    // Puts UTF-8 text into a reply at `at` and returns where it ends. Listed numbers are ASCII,
    // which is widened byte for byte without a decoder.
    static qsizetype Widen(std::string_view bytes, QString& text, qsizetype at)
    {
        unsigned char high = 0;
        for (const char c : bytes)
            high |= static_cast<unsigned char>(c);
        if (high < 0x80 && at + static_cast<qsizetype>(bytes.size()) <= text.size()) {
            char16_t* out = reinterpret_cast<char16_t*>(text.data()) + at;
            for (std::size_t i = 0; i < bytes.size(); ++i)
                out[i] = static_cast<unsigned char>(bytes[i]);
            return at + static_cast<qsizetype>(bytes.size());
        }
        const QString piece = FromUtf8(bytes);
        if (at + piece.size() > text.size())
            text.resize(at + piece.size());  // invalid bytes, each a character of its own
        std::copy(piece.cbegin(), piece.cend(), text.begin() + at);
        return at + piece.size();
    }

    // The piece of a kind before, at or after an offset, found in the lines around it: cuts of
    // every kind but words fall at a line's start, so a few lines on either side answer as the
    // whole text would, unless the answer reaches the stretch's open end; then twice as many
    // lines are taken, up to the reach.
    QString Around(Side side, int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        *start = *end = -1;
        const MemoTextWindow& window = Window();
        const int length = window.Length();
        if (offset == -1)
            offset = length;
        if (offset < 0 || offset > length || length == 0)
            return {};
        if (type == QAccessible::NoBoundary) {
            if (side != Side::At)
                return {};
            *start = 0;
            *end = length;
            return text(0, length);
        }
        const text::LineStore& store = Memo()->Store();
        const std::uint64_t line = window.Pos(offset).line;
        const int lowest = std::max(0, offset - kReach);
        const int highest = static_cast<int>(std::min<std::int64_t>(length, std::int64_t{offset} + kReach));
        const bool items = type != QAccessible::LineBoundary && type != QAccessible::ParagraphBoundary;
        Cuts cuts;
        for (std::uint64_t lines = 1;; lines *= 2) {
            cuts.from = std::max(lowest, line > lines ? window.Offset({line - lines, 0}) : 0);
            cuts.until = line + lines + 1 < store.LineCount() ? std::min(highest, window.Offset({line + lines + 1, 0})) : highest;
            cuts.openLeft = cuts.from != 0 && cuts.from != lowest;
            cuts.openRight = cuts.until != length && cuts.until != highest;
            FindCuts(type, text(cuts.from, cuts.until), length, cuts);
            const Reply reply = items ? ItemReply(cuts, side, offset, length, type == QAccessible::CharBoundary)
                                      : LineReply(cuts, side, offset, length);
            if (reply.known) {
                *start = reply.start;
                *end = reply.end;
                return reply.start < 0 ? QString() : text(reply.start, reply.end);
            }
        }
    }
};

}  // namespace

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("window::TMemo") && object && object->isWidgetType())
        return new MemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}

const MemoTextWindow& TextWindowOf(TMemo& memo)
{
    auto* accessible = dynamic_cast<MemoAccessible*>(QAccessible::queryAccessibleInterface(&memo));
    if (!accessible)
        throw std::logic_error("the memo has no accessibility interface of its own");
    return accessible->OwnWindow();
}

}  // namespace window
