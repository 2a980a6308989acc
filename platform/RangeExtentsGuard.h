// Answers a screen reader's range-extents question itself, for any range it is asked.
#pragma once

#include <QDBusVirtualObject>
#include <QPointer>
#include <QRect>

class QAccessibleInterface;

namespace window {

// Qt 6.4's bridge to the screen reader's bus asks a text for the rect of every offset from the
// range's start to its end, whatever the end: a range to 2147483647 runs for ever, on a memo of
// five characters too. This object stands in front of the bridge on the bus: it answers
// GetRangeExtents from the text's own characters (the range cut to them, and only those that
// show laid out) and hands every other message to the bridge as it was.
class RangeExtentsGuard : public QDBusVirtualObject {
public:
    // Puts a guard in front of the bridge once the bridge is on the bus; does nothing where there
    // is no bridge, and nothing more once a guard is in front of it. Never throws.
    static void Install() noexcept;
    // Asks again whenever assistive technology becomes active.
    static void InstallWhenActive();

    // The rect of the characters from..to (to itself included, as the bridge counts), with the
    // range cut to the text; relative to the window when `toWindow`.
    static QRect RangeExtents(QAccessibleInterface* text, int from, int to, bool toWindow);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    explicit RangeExtentsGuard(QDBusVirtualObject* bridge);
    QPointer<QDBusVirtualObject> bridge_;
};

}  // namespace window
