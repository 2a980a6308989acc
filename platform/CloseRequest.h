// Hearing of a window manager's close of a window that a modal box blocks.
#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

class QWidget;

namespace window {

// Qt drops the window manager's request to close a window while a modal box blocks it, as if
// it had never been made. This hears of it on its way in (on X11: the WM_DELETE_WINDOW message
// the manager sends the window) and calls `asked` on the window's thread; Qt still handles the
// request as it would. A platform that hands such requests to no event filter never calls it.
class CloseRequestWatch : public QAbstractNativeEventFilter {
public:
    CloseRequestWatch(QWidget* window, std::function<void()> asked);
    ~CloseRequestWatch() override;

    CloseRequestWatch(const CloseRequestWatch&) = delete;
    CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget* window_;
    std::function<void()> asked_;
    unsigned protocols_ = 0;  // the atoms of WM_PROTOCOLS and WM_DELETE_WINDOW, once read
    unsigned deleteWindow_ = 0;
};

}  // namespace window
