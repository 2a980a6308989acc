// Acting on a window once its window manager has told how wide its frame is.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace window {

// A window manager reports a window's frame only after the window is mapped, and Qt tells of
// it through no event of its own. While it reparents the window, Qt's reading of the frame
// passes through values that are no frame at all (negative, or one side only), so this asks
// at short intervals for a while after the window is shown and takes a frame once it has read
// the same plausible one several times in a row; `known` is called with it, and again should
// a different frame settle later in that while. A platform without frames never calls it.
class FrameWatch : public QObject {
    Q_OBJECT

public:
    FrameWatch(QWidget* window, std::function<void(QMargins)> known);

    // Whether it has called `known` once, or its while is over.
    bool Spoken() const noexcept { return !delivered_.isNull() || !poll_.isActive(); }

    static constexpr int kPollMs = 5;
    static constexpr int kSteadyPolls = 3;
    static constexpr int kWatchMs = 3000;

private:
    void Poll();

    QWidget* window_;
    std::function<void(QMargins)> known_;
    QTimer poll_;
    QElapsedTimer watched_;
    QMargins candidate_;
    int steady_ = 0;
    QMargins delivered_;
};

}  // namespace window
