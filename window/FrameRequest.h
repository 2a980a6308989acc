// Asking the window manager, before a window is mapped, how wide its frame will be.
#pragma once

#include <QMargins>

class QWidget;

namespace window {

// The frame the window manager will put around the window, in Qt's pixels, asked for before
// the window is shown (EWMH's _NET_REQUEST_FRAME_EXTENTS), so that the window can be given its
// final size and place before it first appears. Nothing where the platform is not X11, the
// manager does not offer the request, or it does not answer within a short wait; the frame is
// then known only once the window is mapped.
QMargins RequestFrameExtents(QWidget* window);

}  // namespace window
