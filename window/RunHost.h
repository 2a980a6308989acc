// A window's run: its thread, the outbox it writes into and the frames that show its writes.
#pragma once

#include "run/RunOutbox.h"
#include "runtime/Descriptor.h"

#include "text/MemoDocument.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

class QWidget;

namespace window {

class TLabel;

// Owns a run while it lasts: starts its thread, and on the window's thread takes a frame of the
// run's writes every kFrameMs (or at once when the run asks) and shows it: the memo's lines made
// on the run's thread are put in, the labels' latest captions and the completion message shown.
class RunHost : public QObject {
    Q_OBJECT

public:
    // The three labels and the memo's document that a run writes to.
    struct Targets {
        std::array<TLabel*, 3> labels{};
        text::MemoDocument* memo = nullptr;
    };

    // `window`: where the completion message comes up.
    explicit RunHost(QWidget* window);
    ~RunHost() override;

    void SetTargets(Targets targets) noexcept { targets_ = targets; }
    // Runs `body` on a thread of its own; it writes to Display(). `ended` is called on this
    // thread, with what `body` returns, once every write is shown (a completion message is then
    // up). Throws std::system_error when no thread can be had, EInOutError when no descriptor
    // for ending its waits can.
    void Start(std::function<std::exception_ptr()> body, std::function<void(std::exception_ptr)> ended);
    // The display targets of the run under way, for its thread only.
    range::DisplayTargets& Display() noexcept { return outbox_; }
    // Ends a run under way (its next display write fails, and a read or write it waits on
    // ends) and waits for its thread.
    void Stop() noexcept;
    // A close is asked for: the run's reads and writes wait no more (a pipe whose reader does
    // not read, a slow device). A run ended so ends with no failure to tell, what it wrote kept.
    void CancelWaits() noexcept;

    static constexpr int kFrameMs = 10;

private:
    void ShowFrame() noexcept;

    QWidget* window_;
    Targets targets_;
    handover::RunOutbox outbox_;
    handover::RunOutbox::Frame shown_;
    std::exception_ptr shownFailure_;  // the window could not show what the run wrote
    QTimer frame_;
    std::function<void(std::exception_ptr)> ended_;
    std::unique_ptr<rtl::WaitCancel> waits_;  // ends the waits of the run's reads and writes
    std::thread worker_;
};

}  // namespace window
