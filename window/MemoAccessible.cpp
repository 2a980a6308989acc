// Accessibility of the memo: its text through Qt's text interface, in a window of int offsets.
#include "MemoAccessible.h"

#include "Memo.h"
#include "Utf8.h"

#include <QAccessibleWidget>

#include <algorithm>

namespace window {

MemoTextWindow::MemoTextWindow(const TMemo& memo) : window_(memo.Store(), memo.Cursor(), memo.TopLine()) {}

namespace {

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
    QString text(int start, int end) const override
    {
        if (end <= start)
            return {};
        const MemoTextWindow window(*Memo());
        return FromUtf8(Memo()->Store().Text(window.Pos(start), window.Pos(end)));
    }
    int characterCount() const override { return MemoTextWindow(*Memo()).Length(); }
    // Known for the caret's place only, which is what screen readers ask for.
    QRect characterRect(int offset) const override
    {
        const QRect caret = Memo()->CursorRect();
        return offset == cursorPosition() ? QRect(Memo()->viewport()->mapToGlobal(caret.topLeft()), caret.size()) : QRect();
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Offset(Memo()->PosAt(Memo()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { Memo()->SetCursor(Pos(start)); }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = offset;
        *end = offset;
        return {};
    }

private:
    TMemo* Memo() const { return static_cast<TMemo*>(widget()); }
    int Offset(TextPos pos) const { return MemoTextWindow(*Memo()).Offset(pos); }
    TextPos Pos(int offset) const { return MemoTextWindow(*Memo()).Pos(offset); }
};

}  // namespace

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("window::TMemo") && object && object->isWidgetType())
        return new MemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}

}  // namespace window
