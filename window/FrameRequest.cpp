// The frame extents request on X11.
#include "FrameRequest.h"

#include <QWidget>

#if defined(PRIMELIST_HAVE_XCB)
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace window {

#if defined(PRIMELIST_HAVE_XCB)

namespace {

// An xcb reply is malloc'd memory that belongs to the caller, so this deleter frees it on every
// way out, early returns included.
struct FreeReply {
    void operator()(void* reply) const noexcept { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // The 1 means "only if it exists": a name nobody has interned comes back as XCB_ATOM_NONE
    // instead of being created. A failed request, with no reply, gives the same.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Whether the window manager lists the atom among what it supports.
bool Supported(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom)
{
    const xcb_atom_t supported = Atom(connection, "_NET_SUPPORTED");
    if (supported == xcb_atom_t{XCB_ATOM_NONE} || atom == xcb_atom_t{XCB_ATOM_NONE})
        return false;
    // The length counts 32-bit units, so at most 4096 atoms are read; one listed beyond them
    // counts as unsupported.
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    // A property that is not set still gets a reply, with format 0.
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value's length is in bytes: 40 bytes are 10 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == atom)
            return true;
    }
    return false;
}

}  // namespace

QMargins RequestFrameExtents(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    // winId() creates the native window if there is none yet, which gives the request an id to
    // name before anything is shown.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    if (extents == xcb_atom_t{XCB_ATOM_NONE} || !Supported(connection, root, request))
        return {};

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // The event goes to the root window, where the window manager listens with these masks;
    // message.window tells it which window is meant.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    // The manager answers by setting the property on the window; a round trip or a few.
    QElapsedTimer waited;
    waited.start();
    // Blocks the calling thread: the property is read at least once, then about every 2 ms until
    // 100 ms have passed.
    do {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        // Four 32-bit sides make 16 bytes; until the property is set the length is 0 and the loop
        // goes on.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
            const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            // Left, right, top, bottom, in the server's pixels.
            const qreal ratio = window->devicePixelRatioF();
            const auto side = [ratio](std::uint32_t pixels) { return static_cast<int>(std::lround(pixels / ratio)); };
            // QMargins takes left, top, right, bottom, hence the swapped indices: at ratio 2,
            // sides of 4, 4, 50, 4 become {2, 25, 2, 2}.
            return {side(sides[0]), side(sides[2]), side(sides[1]), side(sides[3])};
        }
        QThread::msleep(2);
    } while (waited.elapsed() < 100);
    // Null margins make TForm::showEvent fall back on a FrameWatch.
    return {};
}

#else

QMargins RequestFrameExtents(QWidget* /*window*/)
{
    return {};
}

#endif

}  // namespace window
