// What assistive technology reads of the memo: its text, caret and selection.
#pragma once

#include "Document.h"

#include <QString>

#include <cstdint>

class QAccessibleInterface;
class QObject;

namespace window {

class TMemo;

// The text as Qt's accessibility sees it. Its offsets are `int`, so a memo of more UTF-16
// units than an int holds (a listing of the full 32-bit range has about 25 thousand million)
// shows it a window of the text: 2^30 units that start at a multiple of 2^29 at or before the
// caret, or before the first line shown when that is close enough to the caret to fit too.
// The caret's line, the lines on screen near it and, after Ctrl+End, the last line are then
// always inside. A smaller memo is shown whole.
class MemoTextWindow {
public:
    static constexpr std::uint64_t kUnits = std::uint64_t{1} << 30;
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

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object);

}  // namespace window
