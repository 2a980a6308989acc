// Watching for a window's frame.
#include "FrameWatch.h"

#include <QWidget>
#include <QWindow>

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
    connect(&poll_, &QTimer::timeout, this, &FrameWatch::Poll);
    poll_.start(kPollMs);
    watched_.start();
}

void FrameWatch::Poll()
{
    if (watched_.elapsed() >= kWatchMs) {
        poll_.stop();
        return;
    }
    if (!window_->windowHandle() || !window_->isVisible())
        return;
    const QMargins frame = window_->windowHandle()->frameMargins();
    if (!Plausible(frame)) {
        steady_ = 0;
        return;
    }
    steady_ = frame == candidate_ ? steady_ + 1 : 1;
    candidate_ = frame;
    if (steady_ < kSteadyPolls || frame == delivered_)
        return;
    delivered_ = frame;
    // The action may move or resize the window; that changes no frame, so it is not called
    // again for it.
    known_(frame);
}

}  // namespace window
