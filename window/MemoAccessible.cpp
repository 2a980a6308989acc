// Accessibility of the memo: its text through Qt's text interface, in a window of int offsets.
#include "MemoAccessible.h"

#include "Memo.h"
#include "Utf8.h"

#include <QAccessibleWidget>

#include <algorithm>

namespace window {

MemoTextWindow::MemoTextWindow(const TMemo& memo) : window_(memo.Store(), memo.Cursor(), memo.TopLine()) {}

namespace {

enum class Side { Before, At, After };

// What assistive technology reads of the memo: its text, caret and selection, through Qt's
// text interface, in UTF-16 offsets.
class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return text(0, std::min(characterCount(), 1 << 20));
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
            const MemoTextWindow window(*Memo());
            *start = window.Offset(Memo()->SelectionStart());
            *end = window.Offset(Memo()->SelectionEnd());
        }
    }
    int selectionCount() const override { return Memo()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { Memo()->SetCursor(Memo()->Cursor()); }
    void setSelection(int, int start, int end) override
    {
        // Both ends from the window as it is now: moving the caret to the start may move it.
        const MemoTextWindow window(*Memo());
        const TextPos from = window.Pos(start);
        const TextPos to = window.Pos(end);
        Memo()->SetCursor(from);
        Memo()->SetCursor(to, true);
    }
    int cursorPosition() const override { return Offset(Memo()->Cursor()); }
    void setCursorPosition(int position) override { Memo()->SetCursor(Pos(position)); }
    // An end of -1 stands for the end of the text, as the accessibility bus asks for all of it.
    QString text(int start, int end) const override
    {
        const MemoTextWindow window(*Memo());
        if (end == -1)
            end = window.Length();
        if (end <= start)
            return {};
        return Answered([&] { return Text(window.Pos(start), window.Pos(end)); });
    }
    int characterCount() const override { return MemoTextWindow(*Memo()).Length(); }
    QRect characterRect(int offset) const override
    {
        const QRect rect = Memo()->CharacterRect(Pos(offset));
        return rect.isValid() ? QRect(Memo()->viewport()->mapToGlobal(rect.topLeft()), rect.size()) : QRect();
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = Memo()->viewport()->mapFromGlobal(point);
        return Memo()->viewport()->rect().contains(local) ? Offset(Memo()->PosAt(local)) : -1;
    }
    void scrollToSubstring(int start, int end) override
    {
        const MemoTextWindow window(*Memo());
        Memo()->ScrollTo(window.Pos(end));
        Memo()->ScrollTo(window.Pos(start));
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = offset;
        *end = offset;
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

    TMemo* Memo() const { return static_cast<TMemo*>(widget()); }
    int Offset(TextPos pos) const { return MemoTextWindow(*Memo()).Offset(pos); }
    TextPos Pos(int offset) const { return MemoTextWindow(*Memo()).Pos(offset); }

    // The text between two places, read in pieces of lines into one buffer and widened into a
    // reply made at its full size once, so that a reply of the whole window never holds all its
    // text as bytes and as UTF-16 at once, nor copies either as it grows. A piece has more lines
    // than a listing's block of numbers: a span's lines are then made with one sieve through
    // them, not one for each block.
    static constexpr std::uint64_t kPieceLines = std::uint64_t{1} << 17;
    QString Text(TextPos from, TextPos to) const
    {
        const LineStore& store = Memo()->Store();
        QString text(static_cast<qsizetype>(store.Utf16Offset(to) - store.Utf16Offset(from)), Qt::Uninitialized);
        qsizetype written = 0;
        std::string bytes;
        while (from < to) {
            // The last piece takes the rest rather than leave one of few lines after it.
            TextPos next{from.line + kPieceLines, 0};
            if (next.line + kPieceLines >= store.LineCount() || to < TextPos{next.line + kPieceLines, 0})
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

    // Boundaries of every kind break at a line end, so the lines around the offset answer as the
    // whole text would, as long as the answer ends inside them: where it reaches the first or the
    // last line of the piece, more lines are taken.
    QString Around(Side side, int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        *start = *end = -1;
        const MemoTextWindow window(*Memo());
        const int length = window.Length();
        if (offset == -1)
            offset = length;
        if (offset < 0 || offset > length)
            return {};
        // At the end, the word or sentence that ends there (where Qt's own rule finds no end).
        if (side == Side::At && offset == length && length > 0 &&
            (type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary))
            --offset;
        if (type == QAccessible::NoBoundary) {
            if (side != Side::At)
                return {};
            *start = 0;
            *end = length;
            return text(0, length);
        }
        const LineStore& store = Memo()->Store();
        const TextPos at = window.Pos(offset);
        const int lowest = std::max(0, offset - kReach);
        const int highest = static_cast<int>(std::min<std::int64_t>(length, std::int64_t{offset} + kReach));
        for (std::uint64_t lines = 2;; lines *= 2) {
            const std::uint64_t last = at.line + lines;
            const TextPos to = last < store.LineCount() ? TextPos{last, 0} : store.End();
            const int from = std::max(lowest, window.Offset({at.line > lines ? at.line - lines : 0, 0}));
            const int until = std::min(highest, window.Offset(to));
            const PlainTextInterface piece(text(from, until));
            int s = -1;
            int e = -1;
            const QString answer = side == Side::Before ? piece.textBeforeOffset(offset - from, type, &s, &e)
                                 : side == Side::At     ? piece.textAtOffset(offset - from, type, &s, &e)
                                                        : piece.textAfterOffset(offset - from, type, &s, &e);
            // No answer in the piece is the whole text's answer once the piece reaches as far as
            // the question looks.
            const bool known = s >= 0 ? (from == lowest || s > 0) && (until == highest || e < until - from)
                             : side == Side::Before ? from == lowest
                             : side == Side::After  ? until == highest
                                                    : from == lowest && until == highest;
            if (known || (from == lowest && until == highest)) {
                *start = s >= 0 ? s + from : s;
                *end = e >= 0 ? e + from : e;
                return answer;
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

}  // namespace window
