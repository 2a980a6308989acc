// Watching for a window's frame: the X server's word on the frame extents property.
#include "FrameWatch.h"

#include "FrameRequest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cmath>

#if defined(PRIMELIST_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace window {

namespace {

// No side of a frame is negative, and one with a border on the left has one on the right.
bool Plausible(QMargins frame)
{
    return !frame.isNull() && frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0 &&
           (frame.left() > 0) == (frame.right() > 0);
}

}  // namespace

FrameWatch::FrameWatch(QWidget* window, std::function<void(QMargins)> known)
    : QObject(window), window_(window), known_(std::move(known))
{
#if defined(PRIMELIST_HAVE_XCB)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
        constexpr char kName[] = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kName)), kName), nullptr);
        extents_ = reply ? reply->atom : 0;
        std::free(reply);
        if (extents_ != 0)
            QCoreApplication::instance()->installNativeEventFilter(this);
    }
#endif
    window_->installEventFilter(this);
    if (window_->windowHandle())
        window_->windowHandle()->installEventFilter(this);
    listening_ = true;
}

FrameWatch::~FrameWatch()
{
    Stop();
}

void FrameWatch::Stop()
{
    if (!std::exchange(listening_, false))
        return;
    window_->removeEventFilter(this);
    if (window_->windowHandle())
        window_->windowHandle()->removeEventFilter(this);
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool FrameWatch::nativeEventFilter(const QByteArray& eventType, [[maybe_unused]] void* message, qintptr* /*result*/)
{
#if defined(PRIMELIST_HAVE_XCB)
    if (eventType != "xcb_generic_event_t" || queued_ || !window_->testAttribute(Qt::WA_WState_Created))
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    if (property->atom != extents_ || property->state != XCB_PROPERTY_NEW_VALUE ||
        property->window != static_cast<xcb_window_t>(window_->winId()))
        return false;
    // Acted on once Qt has handled the events before it, never in the middle of its handling.
    queued_ = true;
    QMetaObject::invokeMethod(this, &FrameWatch::Deliver, Qt::QueuedConnection);
#else
    Q_UNUSED(eventType);
#endif
    return false;  // Qt goes on with it as it would
}

void FrameWatch::Deliver()
{
    queued_ = false;
    if (!listening_)
        return;
    QMargins frame;
    if (extents_ != 0) {
        // Left, top, right, bottom in the server's pixels, in Qt's at its scale.
        const QMargins sides = ServerFrameExtents(window_);
        const qreal ratio = window_->devicePixelRatioF();
        const auto side = [ratio](int pixels) { return static_cast<int>(std::lround(pixels / ratio)); };
        frame = QMargins(side(sides.left()), side(sides.top()), side(sides.right()), side(sides.bottom()));
    } else if (window_->windowHandle()) {
        frame = window_->windowHandle()->frameMargins();
    }
    if (!Plausible(frame) || frame == delivered_)
        return;
    delivered_ = frame;
    // The action may move or resize the window; that changes no frame, so it is not called
    // again for it.
    known_(frame);
    if (window_->windowHandle() && window_->windowHandle()->isExposed())
        Stop();
}

bool FrameWatch::eventFilter(QObject* /*watched*/, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Paint && type != QEvent::Move && type != QEvent::Resize)
        return false;
    if (extents_ == 0) {
        // Where no server announces the frame (Wayland's decorations are the program's own),
        // Qt knows it by the time it shows or places the window.
        if (!queued_) {
            queued_ = true;
            QMetaObject::invokeMethod(this, &FrameWatch::Deliver, Qt::QueuedConnection);
        }
        return false;
    }
    // Exposed with its frame known: the manager has put the window up in its frame, and any
    // frame it announces later (a new theme, the user's own choice) is no longer the first one.
    if (type == QEvent::Paint && !delivered_.isNull() && !queued_)
        Stop();
    return false;
}

}  // namespace window
