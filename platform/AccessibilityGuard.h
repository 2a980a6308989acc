// Stands in front of Qt's AT-SPI bridge on the accessibility bus: answers the Text interface, checks every other question.
#pragma once

#include "CharacterOffsets.h"

#include <QAccessible>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QRect>

#include <array>
#include <cstdint>
#include <utility>

class QAccessibleInterface;

namespace window {

// What a large text tells the guard beyond Qt's text interface, so that a question costs only its
// answer: when its UTF-16 units may have changed (the offsets' table is made again only then), and
// which of its units show (a range's extents are looked up only there).
class ShownText {
public:
    using Stamp = std::array<std::uint64_t, 4>;
    virtual Stamp TextStamp() const = 0;
    // The first and last UTF-16 offset that show; last < first when none does.
    virtual std::pair<int, int> ShownUnits() const = 0;

protected:
    ~ShownText() = default;
};

// Qt 6.4's bridge to the screen reader's bus reads every argument of a question without looking
// at its type, so a question with missing or wrong arguments ends the program; it counts a text's
// offsets in UTF-16 units where AT-SPI counts characters; it answers a range's extents in a reply
// libatspi refuses and asks the text for every offset of the range, whatever its size. This object
// stands in front of the bridge on the bus: it answers every question of org.a11y.atspi.Text (and
// its properties) itself, in characters and in the signatures of the AT-SPI interfaces, checks
// every other question against its interface's signature, answering a wrong one with an error,
// and hands the rest to the bridge as they were.
class AccessibilityGuard : public QDBusVirtualObject {
public:
    // Puts a guard in front of the bridge once the bridge is on the bus; does nothing where there
    // is no bridge, and nothing more once a guard is in front of it. Never throws.
    static void Install() noexcept;
    // Asks again whenever assistive technology becomes active.
    static void InstallWhenActive();

    // Qt's bridge tells a screen reader a text's caret and changes in UTF-16 units: while a guard is
    // in front of it, those events go out from here in characters, and every other event to the
    // bridge as before.
    static void Notify(QAccessibleEvent* event);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    explicit AccessibilityGuard(QDBusVirtualObject* bridge);
    bool Handle(const QDBusMessage& message, const QDBusConnection& connection);
    // The answer to a question of the Text interface, or its properties', for a text.
    QDBusMessage AnswerText(const QDBusMessage& message, QAccessibleInterface* object);
    QDBusMessage AnswerTextProperty(const QDBusMessage& message, QAccessibleInterface* object);
    // The offsets' table of a text, made again only when the text may have changed.
    const CharacterOffsets& Offsets(QAccessibleInterface* object);
    QRect RangeExtents(QAccessibleInterface* object, int fromUnit, int toUnit) const;
    bool SendTextEvent(QAccessibleEvent* event);

    QPointer<QDBusVirtualObject> bridge_;
    CharacterOffsets offsets_;
    QAccessible::Id indexed_ = 0;
    ShownText::Stamp stamp_{};
    bool stamped_ = false;
};

}  // namespace window
