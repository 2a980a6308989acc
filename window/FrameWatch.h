// Acting on a window once its window manager has told how wide its frame is.
#pragma once

#include <QMargins>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace window {

// A window manager reports a window's frame only after the window is mapped, and Qt tells of
// it through no event of its own. This watches the window's moves, resizes and exposes, and
// for a short while after it is shown also asks at short intervals; the first time the frame
// has a size, `known` is called with it, once. A platform without frames never calls it.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget* window, std::function<void(QMargins)> known);

    static constexpr int kPollMs = 5;
    static constexpr int kGiveUpMs = 3000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Check();

    QWidget* window_;
    std::function<void(QMargins)> known_;
    QTimer poll_;
    int polls_ = 0;
};

}  // namespace window
