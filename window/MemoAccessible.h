// What assistive technology reads of the memo: its text, caret and selection.
#pragma once

#include "Document.h"
#include "text/TextWindow.h"

#include <QAccessible>
#include <QString>

#include <cstdint>
#include <utility>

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
