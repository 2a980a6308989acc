// The window manager's close request as it reaches the program on X11.
#include "CloseRequest.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#if defined(PRIMELIST_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace window {

// Listens to the application's native X11 events for the window manager's close message and calls
// `asked_` when one names the watched window. The constructor looks up the two atoms the message
// carries and installs the filter only if both were obtained; the filter then compares each client
// message with them. It reports and never consumes, so Qt's own handling follows.
CloseRequestWatch::CloseRequestWatch(QWidget* window, std::function<void()> asked) : window_(window), asked_(std::move(asked))
{
#if defined(PRIMELIST_HAVE_XCB)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11)
        return;
    xcb_connection_t* connection = x11->connection();
    if (!connection)  // a platform that offers the interface without a server behind it
        return;
    const auto atom = [connection](const char* name) -> unsigned {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const unsigned value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    };
    protocols_ = atom("WM_PROTOCOLS");
    deleteWindow_ = atom("WM_DELETE_WINDOW");
    if (protocols_ != 0 && deleteWindow_ != 0)
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

CloseRequestWatch::~CloseRequestWatch()
{
    // The application may already be gone when the watch is destroyed, so its instance is tested
    // first. Removing a filter that was never installed does nothing.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool CloseRequestWatch::nativeEventFilter(const QByteArray& eventType, [[maybe_unused]] void* message, qintptr* /*result*/)
{
#if defined(PRIMELIST_HAVE_XCB)
    // winId() creates a native window for a widget that has none; testing the created state first
    // keeps the filter from causing that.
    if (eventType != "xcb_generic_event_t" || !window_->testAttribute(Qt::WA_WState_Created))
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as a window manager's message is: 161 &
    // ~0x80 gives 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format == 32 && client->type == protocols_ && client->data.data32[0] == deleteWindow_ &&
        client->window == static_cast<xcb_window_t>(window_->winId()))
        asked_();
#else
    Q_UNUSED(eventType);
#endif
    return false;  // Qt goes on with it as it would
}

}  // namespace window
