// What assistive technology reads of the memo: its text, caret and selection.
#pragma once

#include "text/LineStore.h"
#include "Memo.h"
#include "text/TextWindow.h"

#include <QAccessible>
#include <QRect>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QObject;

namespace window {

// The memo as its accessibility interface counts it: the window of int offsets onto the document
// (text::TextWindow, whose contract a client relies on) and where the characters on screen show.
// The window follows the caret when the caret leaves it, and the view when no row on screen is
// inside it any more (as after a run, which moves the view and leaves the caret), and each move
// is told to the client as the change of text it is: the old window's text replaced by the new
// one's. The memo's accessibility interface owns it, and the memo tells it its news as its Watcher.
class MemoTextWindow final : public TMemo::Watcher {
public:
    static constexpr std::uint64_t kUnits = text::TextWindow::kUnits;

    explicit MemoTextWindow(TMemo& memo);
    MemoTextWindow(const MemoTextWindow&) = delete;
    MemoTextWindow& operator=(const MemoTextWindow&) = delete;

    int Offset(text::TextPos pos) const { return window_.Offset(pos); }  // clamped to the window
    text::TextPos Pos(int offset) const { return window_.Pos(offset); }
    int Length() const { return window_.Length(); }
    std::uint64_t Start() const { return window_.Start(); }
    bool Holds(text::TextPos pos) const { return window_.Holds(pos); }

    // From when a client first asks about the memo's text on, the window follows the caret and
    // the view; before, their moves cost nothing (placing it reads a long line's units). Qt makes
    // the memo's interface for its own events whether or not a client listens, so being made
    // does not count as being asked.
    void Watch() noexcept;
    // The view may have moved: looked at before every answer.
    void ViewMayHaveMoved() noexcept;

    // The memo's news. The caret moved: the window follows it, and a listening client is told
    // where it is, and of the selection where it changed.
    void CaretMoved() noexcept override;
    void ViewMoved() noexcept override { ViewMayHaveMoved(); }
    // The memo took the focus: a client reads the caret now, so the window goes to it even where
    // the view has left it (a run moves the view and leaves the caret), and stays with it until
    // the view moves again.
    void Focused() noexcept override;
    // Before and after a change of the text: while a client listens, what the change removed
    // and inserted inside the window is told as the change of text it is. Lines appended (a
    // run's frame of them) are told once the frame is done, as one insert.
    void TextReplacing(text::TextPos from, text::TextPos to, bool appending) noexcept override;
    void TextReplaced(const text::TextChange& change) noexcept override;
    void DocumentChanged() noexcept override;
    void MemoDestroyed() noexcept override { memoGone_ = true; }
    bool MemoGone() const noexcept { return memoGone_; }

    // Where the character at an offset shows, in the viewport's coordinates; an empty rect for
    // one that does not show, answered without laying anything out, since a client's range query
    // asks this of every offset in the range.
    QRect CharacterRect(int offset);
    // The first and last offset that show (last < first when none does): only those have a rect.
    std::pair<int, int> ShownOffsets();

private:
    void FollowCaret() noexcept;
    // Tells a listening client where the caret is, and the selection where it changed.
    void TellCaret() noexcept;
    void Announce(std::uint64_t oldStart, int oldLength) noexcept;
    bool Listening() const noexcept;
    // A change of the text as the window saw it before: where the window was (in the whole
    // text's UTF-16 units), what of from..to gave way inside it.
    struct Change {
        bool set = false;
        std::uint64_t version = 0;
        std::uint64_t start = 0;
        int length = 0;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        QString removed;
    };
    void Tell(const Change& was, std::uint64_t inserted);
    void TellAppended() noexcept;
    template <typename Work>
    void Later(Work&& work);
    QString WindowText(std::uint64_t from, std::uint64_t to) const;
    struct ShownKey {
        std::uint64_t version = UINT64_MAX;
        std::uint64_t topLine = 0;
        int topRow = 0;
        std::uint64_t layout = 0;
        std::uint64_t moves = 0;
    };
    ShownKey CurrentKey() const;
    bool IsCurrent(const ShownKey& key) const;
    void MakeShownRows();

    TMemo& memo_;
    text::TextWindow window_;
    std::uint64_t moves_ = 0;
    bool watched_ = false;
    bool memoGone_ = false;
    bool quiet_ = false;  // moves of the window are told later
    ShownKey viewKey_;  // of the view last looked at
    ShownKey shownKey_;
    // The rows on screen that meet the window, for the memo's state when they were made, and the
    // window offset where each starts.
    std::vector<TMemo::ShownRow> shown_;
    std::vector<int> shownStarts_;
    int shownFrom_ = 0;
    int shownTo_ = -1;
    Change replacing_;  // the change being made
    Change appended_;   // lines appended since the frame began, not told yet
    // The selection last told, as window offsets.
    bool toldSelected_ = false;
    int toldFrom_ = 0;
    int toldTo_ = 0;
};

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object);
// The window of a memo's interface (made if it was not), as it stands: for tests.
const MemoTextWindow& TextWindowOf(TMemo& memo);

}  // namespace window
