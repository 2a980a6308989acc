// What assistive technology reads of the memo: its text, caret and selection.
#pragma once

#include "text/LineStore.h"
#include "text/TextWindow.h"

#include <QAccessible>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

class QObject;

namespace window {

class TMemo;

// The memo as its accessibility interface counts it: the window of int offsets onto the document
// (text::TextWindow, whose contract a client relies on) and where the characters on screen show.
// The window follows the caret when the caret leaves it, and the view when no row on screen is
// inside it any more (as after a run, which moves the view and leaves the caret), and each move
// is told to the client as the change of text it is: the old window's text replaced by the new
// one's.
class MemoTextWindow {
public:
    static constexpr std::uint64_t kUnits = text::TextWindow::kUnits;

    explicit MemoTextWindow(TMemo& memo);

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
    // The memo's news: the caret moved (after the view was brought to it), the view may have
    // moved, the text changed, the memo views another document.
    void CaretMoved() noexcept;
    void ViewMayHaveMoved() noexcept;
    void TextReplaced(const text::TextChange& change) noexcept { window_.TextReplaced(change); }
    void DocumentChanged() noexcept;

    // Where the character at an offset shows, in the viewport's coordinates; an empty rect for
    // one that does not show, answered without laying anything out, since a client's range query
    // asks this of every offset in the range.
    QRect CharacterRect(int offset);

private:
    void Announce(std::uint64_t oldStart, int oldLength) noexcept;
    // The rows on screen, each as the window offset where it starts and the x of every UTF-16
    // index in it, for the memo's state when they were made.
    struct ShownRow {
        int from = 0;
        int y = 0;
        std::vector<int> x;  // one more than the row's units: its end too
        bool lineEnd = false;  // the row ends its line, whose end shows as a caret's width
    };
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
    ShownKey viewKey_;  // of the view last looked at
    ShownKey shownKey_;
    std::vector<ShownRow> shown_;
    int shownFrom_ = 0;
    int shownTo_ = -1;
};

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object);

}  // namespace window
