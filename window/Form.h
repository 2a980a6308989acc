// Base of the program's windows: stored outer size and position, a named colour, busy state and
// the close; its run is its RunHost's.
#pragma once

#include "platform/CloseRequest.h"
#include "MessageBoxes.h"
#include "RunHost.h"

#include <QMargins>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

namespace window {

class TLabel;

class TForm : public QWidget, public BusyWindow {
    Q_OBJECT
    Q_PROPERTY(QString Color READ Color WRITE SetColor)
    // The outer frame's stored place on the screen (a form's generated set-up keeps only its size).
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)

public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    QString Color() const { return color_; }
    void SetColor(const QString& name);
    int Left() const { return pos().x(); }
    void SetLeft(int left) { move(left, pos().y()); }
    int Top() const { return pos().y(); }
    void SetTop(int top) { move(pos().x(), top); }

    // The window is busy while a run or one of its handlers lasts and while one of its boxes is
    // up: it then takes none of the user's input, starts no run, and a close asked for waits
    // until it is busy no more. A run that waits for its files (a pipe whose reader does not
    // read, a slow device) once a close is asked for is let go of: it ends at that wait, with
    // what it wrote kept and no box, and the window closes.
    bool Busy() const noexcept { return busy_ > 0; }
    void BeginBusy() override;
    void EndBusy() override;

    // What a run of this window writes to: the three labels and the memo's document.
    using RunTargets = RunHost::Targets;
    void SetRunTargets(RunTargets targets) noexcept { run_.SetTargets(targets); }

    // Runs `body` on a worker thread of its own (RunHost::Start), once RunStarting has run.
    void StartRun(std::function<std::exception_ptr()> body, std::function<void(std::exception_ptr)> ended);
    // The display targets of the run under way, for its thread only.
    range::DisplayTargets& RunDisplay() noexcept { return run_.Display(); }

    // How often the window shows a run's writes while it lasts.
    static constexpr int kFrameMs = RunHost::kFrameMs;

protected:
    // Called on this thread as a run starts, before its thread does.
    virtual void RunStarting() {}

    // Ends a run under way (its next display write fails) and waits for its thread; a window
    // calls it before the parts the run writes to go.
    void StopRun() noexcept { run_.Stop(); }

    // The stored geometry is the window's outer frame: once the window manager has told the
    // frame, the client area is sized and placed so that the frame, not the client, has the
    // stored size and place. Where that would put part of the window off the available screen
    // area (a small screen, a large scale), and only then, the window is moved (and, if it is
    // larger than the area, shrunk) so that all of it shows.
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PlaceFrame(QMargins frame);
    // A close was asked for while the window is busy: it waits, and a run's waits end.
    void CloseWaits() noexcept;

    QString color_;
    bool placed_ = false;
    bool iconAsked_ = false;
    QRect stored_;  // the outer frame as stored
    QRect server_;  // at a fractional scale, the client area in the server's pixels
    int busy_ = 0;
    bool closeWaiting_ = false;
    QObject* inputRefusal_ = nullptr;
    std::unique_ptr<CloseRequestWatch> closeRequests_;
    RunHost run_{this};
};

}  // namespace window
