// Acting on a window once its window manager has told how wide its frame is.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>

#include <functional>

class QWidget;

namespace window {

// A window manager reports a window's frame only after the window is mapped (EWMH's
// _NET_FRAME_EXTENTS on the window), and Qt tells of it through no event of its own. This hears
// of the property's change on its way in, as the X server announces it, and calls `known` with
// the frame (in Qt's pixels) on the window's thread; again should the manager announce a
// different frame before the window is first exposed with one. Nothing is asked of the server
// in the meantime: the program sleeps until the server speaks. A platform without frames never
// calls it.
class FrameWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    FrameWatch(QWidget* window, std::function<void(QMargins)> known);
    ~FrameWatch() override;

    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // Whether it has called `known` once.
    bool Spoken() const noexcept { return !delivered_.isNull(); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Deliver();
    void Stop();

    QWidget* window_;
    std::function<void(QMargins)> known_;
    unsigned extents_ = 0;  // the atom of _NET_FRAME_EXTENTS, once read
    bool listening_ = false;
    bool queued_ = false;
    QMargins delivered_;
};

}  // namespace window
