// What assistive technology reads of the memo: its text, caret and selection.
#pragma once

#include "Document.h"
#include "text/TextWindow.h"

#include <QString>

#include <cstdint>

class QAccessibleInterface;
class QObject;

namespace window {

class TMemo;

// The text as Qt's accessibility sees it: the document's window of int offsets (text::TextWindow)
// at the memo's caret and first line shown.
class MemoTextWindow {
public:
    static constexpr std::uint64_t kUnits = text::TextWindow::kUnits;
    static constexpr std::uint64_t kStep = text::TextWindow::kStep;

    explicit MemoTextWindow(const TMemo& memo);

    int Offset(TextPos pos) const { return window_.Offset(pos); }  // clamped to the window
    TextPos Pos(int offset) const { return window_.Pos(offset); }
    int Length() const { return window_.Length(); }

private:
    text::TextWindow window_;
};

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object);

}  // namespace window
