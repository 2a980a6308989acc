// What assistive technology reads of the memo: its text, caret and selection.
#pragma once

#include "LineStore.h"

#include <QAccessible>
#include <QString>

#include <cstdint>
#include <utility>

class QObject;

namespace window {

class TMemo;

// The text as Qt's accessibility sees it. Its offsets are `int`, and every answer travels over
// the accessibility bus as one message, so a memo of more UTF-16 units than fit in a reply
// (a listing of the full 32-bit range has about 25 thousand million) shows it a window of the
// text: 2^22 units (8 MB as UTF-16, far under the bus's message limit) that start at a multiple
// of 2^21 at or before the caret, or before the first line shown when that is close enough to
// the caret to fit too. The caret's line, the lines on screen near it and, after Ctrl+End, the
// last line are then always inside. A smaller memo is shown whole.
class MemoTextWindow {
public:
    static constexpr std::uint64_t kUnits = std::uint64_t{1} << 22;
    static constexpr std::uint64_t kStep = kUnits / 2;

    explicit MemoTextWindow(const TMemo& memo);

    int Offset(TextPos pos) const;    // clamped to the window
    TextPos Pos(int offset) const;
    int Length() const;

private:
    const TMemo& memo_;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
};

// A plain string behind Qt's text interface, answering by Qt's own rules for characters, words,
// sentences and lines: the memo hands it the few lines around an offset, since those rules,
// left to themselves, fetch the whole text.
class PlainTextInterface : public QAccessibleTextInterface {
public:
    explicit PlainTextInterface(QString text) : text_(std::move(text)) {}

    QString text(int start, int end) const override { return text_.mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(text_.size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    QString text_;
};

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object);

}  // namespace window
