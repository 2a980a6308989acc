// Watching for a window's frame.
#include "FrameWatch.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace window {

FrameWatch::FrameWatch(QWidget* window, std::function<void(QMargins)> known)
    : QObject(window), window_(window), known_(std::move(known))
{
    // The filter and the timer both lead to Check, so whichever first sees a frame ends the watch.
    window_->installEventFilter(this);
    connect(&poll_, &QTimer::timeout, this, [this] {
        Check();
        // Counts ticks, not time: the 600th (600 * 5 = 3000) stops the timer. The event filter
        // stays, so a later move or resize can still find the frame.
        if (++polls_ * kPollMs >= kGiveUpMs)
            poll_.stop();
    });
    poll_.start(kPollMs);
}

bool FrameWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                               event->type() == QEvent::Expose || event->type() == QEvent::WindowActivate))
        Check();
    // Only observes: the window still gets the event.
    return false;
}

void FrameWatch::Check()
{
    // An empty known_ means the action was already taken.
    if (!known_ || !window_->windowHandle() || !window_->isVisible())
        return;
    const QMargins frame = window_->windowHandle()->frameMargins();
    if (frame.isNull())
        return;
    poll_.stop();
    window_->removeEventFilter(this);
    // Called once: the action may move or resize the window, which comes back here.
    const auto known = std::exchange(known_, {});
    known(frame);
}

}  // namespace window
