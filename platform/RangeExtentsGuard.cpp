// The screen reader's range-extents question answered for the text's own characters.
#include "RangeExtentsGuard.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace window {

namespace {

// Where Qt's bridge is: the connection it makes to the accessibility bus, and the path below
// which it answers for every accessible object.
const QString kBridgeConnection = QStringLiteral("a11y");
const QString kAccessiblePath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kTextInterface = QStringLiteral("org.a11y.atspi.Text");
constexpr uint kWindowCoordinates = 1;  // AT-SPI's ATSPI_COORD_TYPE_WINDOW

class Activation : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        // The bridge puts itself on the bus after it has told the observers.
        if (active)
            QTimer::singleShot(0, QCoreApplication::instance(), [] { RangeExtentsGuard::Install(); });
    }
};

}  // namespace

RangeExtentsGuard::RangeExtentsGuard(QDBusVirtualObject* bridge) : QDBusVirtualObject(bridge), bridge_(bridge) {}

void RangeExtentsGuard::Install() noexcept
{
    try {
        QDBusConnection bus(kBridgeConnection);
        if (!bus.isConnected())
            return;
        auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kAccessiblePath));
        if (!bridge || dynamic_cast<RangeExtentsGuard*>(bridge))
            return;
        auto* guard = new RangeExtentsGuard(bridge);  // goes with the bridge
        bus.unregisterObject(kAccessiblePath);
        if (!bus.registerVirtualObject(kAccessiblePath, guard, QDBusConnection::SubPath)) {
            // Put the bridge back as it was: answering as before beats not answering.
            delete guard;
            bus.registerVirtualObject(kAccessiblePath, bridge, QDBusConnection::SubPath);
        }
    } catch (...) {
        // No memory for the guard: the bridge answers as Qt made it.
    }
}

void RangeExtentsGuard::InstallWhenActive()
{
    // Only heard of: asking whether assistive technology is active would make Qt's bridge, and
    // with it a connection to the session bus, before the window's first frame. Qt makes the
    // bridge when the window first shows, and it tells the observers once it is active.
    static Activation activation;
    static const bool installed = [] {
        QAccessible::installActivationObserver(&activation);
        return true;
    }();
    Q_UNUSED(installed);
}

QRect RangeExtentsGuard::RangeExtents(QAccessibleInterface* text, int from, int to, bool toWindow)
{
    QAccessibleTextInterface* const characters = text ? text->textInterface() : nullptr;
    if (!characters)
        return {};
    const int count = characters->characterCount();
    if (to == -1 || to > count)
        to = count;
    from = std::max(from, 0);
    if (to <= from)
        return {};
    QRect rect;
    for (int i = from; i <= to; ++i)
        rect |= characters->characterRect(i);
    if (toWindow) {
        // Relative to the window the text is in, as the bridge gives it.
        const auto* widget = qobject_cast<const QWidget*>(text->object());
        if (widget && !rect.isNull())
            rect.translate(-widget->window()->mapToGlobal(QPoint(0, 0)));
    }
    return rect;
}

QString RangeExtentsGuard::introspect(const QString& path) const
{
    return bridge_ ? bridge_->introspect(path) : QString();
}

bool RangeExtentsGuard::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() == kTextInterface && message.member() == QLatin1String("GetRangeExtents")) {
        const QVariantList arguments = message.arguments();
        const QString id = message.path().section(u'/', -1);
        bool numbered = false;
        const QAccessible::Id accessible = id.toUInt(&numbered);
        QAccessibleInterface* const text = numbered ? QAccessible::accessibleInterface(accessible) : nullptr;
        if (arguments.size() == 3 && text && text->textInterface()) {
            const QRect rect = RangeExtents(text, arguments[0].toInt(), arguments[1].toInt(),
                                            arguments[2].toUInt() == kWindowCoordinates);
            connection.send(message.createReply(QVariant::fromValue(rect)));
            return true;
        }
    }
    return bridge_ && bridge_->handleMessage(message, connection);
}

}  // namespace window
