// Asking the window manager, before a window is mapped, how wide its frame will be.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>

class QWidget;

namespace window {

// The frame the window manager will put around the window, in Qt's pixels, asked for before
// the window is shown (EWMH's _NET_REQUEST_FRAME_EXTENTS), so that the window can be given its
// final size and place before it first appears. Nothing where the platform is not X11, the
// manager does not offer the request, or it does not answer within a short wait; the frame is
// then known only once the window is mapped.
QMargins RequestFrameExtents(QWidget* window);

// The frame the window manager has put or will put around the window, in the server's own
// pixels (left, top, right, bottom), as it last announced it; nothing where it has not.
QMargins ServerFrameExtents(QWidget* window);

// Gives the window's client area this size in the server's own pixels. Qt sizes a window in
// its own pixels, which at a fractional scale reach only some of the server's sizes.
void SetServerClientSize(QWidget* window, QSize size);

// Lets the window manager size the window to any of the server's pixels. Qt, when it scales,
// asks it for steps of one of its own pixels rounded to the server's, so at a scale of 1.5 the
// manager keeps a window's sizes to even numbers. Sent with the window's place and size, in the
// server's pixels, right after Qt has asked for the window to be mapped, so that the manager
// reads it when it takes the window on.
void AllowEveryServerSize(QWidget* window, QPoint place, QSize size);

// Gives the window the empty title it has on the server too (WM_NAME and _NET_WM_NAME), where
// Qt would name it after the program instead. Nothing where the platform is not X11.
void ShowEmptyServerTitle(QWidget* window);

}  // namespace window
