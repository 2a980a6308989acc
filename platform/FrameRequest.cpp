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

// Talks to the X server past Qt about a window's frame, size and title, over the connection Qt
// itself holds. Each public function fetches that connection first and gives up quietly without
// one, so other platforms get empty margins or no effect. Questions wait for the server's reply,
// which Reply frees; changes are queued and then flushed. Sizes and places go out in the server's
// pixels, and only RequestFrameExtents converts its answer to Qt's.
struct FreeReply {
    void operator()(void* reply) const noexcept { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Asks without creating the atom: a name nobody on the server has interned comes back as
// XCB_ATOM_NONE, as does a failed request, so callers test for that before using it.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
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
    // The length is counted in 32-bit units, so this reads up to 4096 atoms in one round trip.
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value's length is in bytes, four to an atom: 240 bytes hold 60 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == atom)
            return true;
    }
    return false;
}

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The _NET_FRAME_EXTENTS property as the server holds it: left, right, top, bottom.
bool ReadExtents(xcb_connection_t* connection, xcb_window_t id, xcb_atom_t extents, std::uint32_t (&sides)[4])
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // A window without the property yields a reply of format 0, not a null one, so format and
    // length are both checked; 16 bytes are exactly the four sides, and `sides` is left unwritten
    // otherwise.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return false;
    std::memcpy(sides, xcb_get_property_value(reply.get()), sizeof sides);
    return true;
}

}  // namespace

// Reads what is there now and neither asks the manager nor waits for it.
QMargins ServerFrameExtents(QWidget* window)
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return {};
    std::uint32_t sides[4];
    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    if (extents == xcb_atom_t{XCB_ATOM_NONE} || !ReadExtents(connection, static_cast<xcb_window_t>(window->winId()), extents, sides))
        return {};
    // QMargins takes left, top, right, bottom, so the middle two are swapped: sides of 1, 2, 30, 4
    // become a left of 1, top of 30, right of 2 and bottom of 4.
    return {static_cast<int>(sides[0]), static_cast<int>(sides[2]), static_cast<int>(sides[1]), static_cast<int>(sides[3])};
}

namespace {

// ICCCM's WM_SIZE_HINTS (flags, x, y, width, height, min and max sizes, increments, aspects, base
// size, gravity) that let the manager size the window to any of the server's pixels, with the
// place and size the window asks for.
void AllowEverySize(xcb_connection_t* connection, xcb_window_t id, QPoint place, QSize size)
{
    constexpr std::uint32_t kUserPosition = 1 << 0, kUserSize = 1 << 1, kResizeIncrement = 1 << 6, kGravity = 1 << 9;
    constexpr std::uint32_t kNorthWest = 1;
    std::uint32_t hints[18] = {};
    // The flags say which fields count. Those for minimum, maximum, aspect and base size stay
    // clear, so their zeros are not read as limits.
    hints[0] = kUserPosition | kUserSize | kResizeIncrement | kGravity;
    hints[1] = static_cast<std::uint32_t>(place.x());
    hints[2] = static_cast<std::uint32_t>(place.y());
    hints[3] = static_cast<std::uint32_t>(size.width());
    hints[4] = static_cast<std::uint32_t>(size.height());
    // Fields 9 and 10 are the width and height steps; field 17 is the gravity.
    hints[9] = 1;
    hints[10] = 1;
    hints[17] = kNorthWest;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

// The flush also sends whatever was queued before it. Callers change the hints first, so the
// server handles them ahead of the new size.
void ConfigureSize(xcb_connection_t* connection, xcb_window_t id, QSize size)
{
    const std::uint32_t values[] = {static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height())};
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(connection);
}

}  // namespace

void SetServerClientSize(QWidget* window, QSize size)
{
    xcb_connection_t* connection = Connection();
    // An X window cannot have a zero width or height, so an empty size is dropped before anything
    // is sent.
    if (!connection || size.isEmpty())
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Qt's own resize has just asked the manager again for its size steps, which at a
    // fractional scale reach only some of the server's sizes: its hints are kept (their gravity
    // says how the manager reads Qt's moves) but for steps of one pixel.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr));
    // Only a complete property of 18 fields, 72 bytes, is edited. With any other the hints stay as
    // they are and the size is still asked for.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 18 * 4) {
        constexpr std::uint32_t kResizeIncrement = 1 << 6;
        std::uint32_t hints[18];
        std::memcpy(hints, xcb_get_property_value(reply.get()), sizeof hints);
        // Writing only when a step differs spares the manager a property change that says nothing
        // new.
        if (!(hints[0] & kResizeIncrement) || hints[9] != 1 || hints[10] != 1) {
            hints[0] |= kResizeIncrement;
            hints[9] = 1;
            hints[10] = 1;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        }
    }
    ConfigureSize(connection, id, size);
}

// Unlike SetServerClientSize, this replaces the hints whole without reading the earlier ones, so
// limits set there before do not survive the call.
void AllowEveryServerSize(QWidget* window, QPoint place, QSize size)
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    AllowEverySize(connection, id, place, size);
    ConfigureSize(connection, id, size);
}

QMargins RequestFrameExtents(QWidget* window)
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return {};
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    // Leaving here when the manager does not list the request avoids blocking for the full wait
    // below on an answer that would not come.
    if (extents == xcb_atom_t{XCB_ATOM_NONE} || !Supported(connection, root, request))
        return {};

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // Sent to the root window with the substructure masks, the event reaches the window manager,
    // which listens there; `message.window` tells it which window is meant.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    // The manager answers by setting the property on the window; a round trip or a few.
    QElapsedTimer waited;
    waited.start();
    // Blocks the calling thread, reading at least once and then about every 2 ms until the
    // property is there or 100 ms have passed.
    do {
        std::uint32_t sides[4];
        if (ReadExtents(connection, id, extents, sides)) {
            // Left, right, top, bottom, in the server's pixels.
            const qreal ratio = window->devicePixelRatioF();
            // Rounds to the nearest of Qt's pixels: at a ratio of 1.5, 45 server pixels become 30
            // and 5 become 3.
            const auto side = [ratio](std::uint32_t pixels) { return static_cast<int>(std::lround(pixels / ratio)); };
            return {side(sides[0]), side(sides[2]), side(sides[1]), side(sides[3])};
        }
        QThread::msleep(2);
    } while (waited.elapsed() < 100);
    return {};
}

void ShowEmptyServerTitle(QWidget* window)
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Zero elements in replace mode leave the property present but empty, which differs from
    // deleting it.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    const xcb_atom_t name = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    // The UTF-8 title needs both its name and its type atom; without either, only WM_NAME is
    // emptied.
    if (name != xcb_atom_t{XCB_ATOM_NONE} && utf8 != xcb_atom_t{XCB_ATOM_NONE})
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, name, utf8, 8, 0, nullptr);
    xcb_flush(connection);
}

#else

// Built without xcb, the same functions exist with no effect, so callers need no condition of
// their own.
void ShowEmptyServerTitle(QWidget* /*window*/) {}

QMargins RequestFrameExtents(QWidget* /*window*/)
{
    return {};
}

QMargins ServerFrameExtents(QWidget* /*window*/)
{
    return {};
}

void SetServerClientSize(QWidget* /*window*/, QSize /*size*/) {}

void AllowEveryServerSize(QWidget* /*window*/, QPoint /*place*/, QSize /*size*/) {}

#endif

}  // namespace window
