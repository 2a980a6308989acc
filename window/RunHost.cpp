// A window's run: its thread, and the frames that show what it wrote.
#include "RunHost.h"

#include "Label.h"
#include "MessageBoxes.h"

#include <QWidget>

#include <utility>

#include <pthread.h>

namespace window {

RunHost::RunHost(QWidget* window) : window_(window) {}

RunHost::~RunHost()
{
    Stop();
}

void RunHost::Start(std::function<std::exception_ptr()> body, std::function<void(std::exception_ptr)> ended)
{
    // A frame is shown at once when the run asks for it, not at the next tick: a short run's box
    // comes up in a millisecond, and a run ahead of the window waits no longer than it must. The
    // host outlives the call, as it joins the run's thread before it goes.
    const auto frameNow = [this] { QMetaObject::invokeMethod(this, &RunHost::ShowFrame, Qt::QueuedConnection); };
    outbox_.Open(targets_.memo ? &targets_.memo->Store() : nullptr, frameNow);
    shownFailure_ = nullptr;
    ended_ = std::move(ended);
    try {
        worker_ = std::thread([this, body = std::move(body)] {
            ::pthread_setname_np(::pthread_self(), "primelist run");  // as tools that list threads show it
            outbox_.Finish(body());
        });
    } catch (...) {
        outbox_.Abandon();
        ended_ = nullptr;
        throw;
    }
    if (!frame_.isActive()) {
        frame_.setInterval(kFrameMs);
        connect(&frame_, &QTimer::timeout, this, &RunHost::ShowFrame, Qt::UniqueConnection);
        frame_.start();
    }
}

void RunHost::ShowFrame() noexcept
{
    outbox_.Take(shown_);
    // The memo's lines were made and counted on the run's thread: putting them in needs nothing.
    if (targets_.memo)
        targets_.memo->AppendMade(shown_.lines);
    if (!shownFailure_) {
        try {
            for (std::size_t i = 0; i < shown_.captions.size(); ++i) {
                if (shown_.captions[i] && targets_.labels[i])
                    targets_.labels[i]->ShowText(TLabel::ShownCaption(*shown_.captions[i]));
            }
            if (shown_.message)
                MessageBoxes->ShowMessage(QString::fromStdString(*shown_.message), window_);
        } catch (...) {
            // A label or the box could not be shown: that ends the run, with this failure.
            shownFailure_ = std::current_exception();
            outbox_.Abandon();
        }
    }
    if (!shown_.ended)
        return;
    frame_.stop();
    worker_.join();  // it has handed over its last word and is leaving
    std::exception_ptr error = shownFailure_ ? std::exchange(shownFailure_, nullptr) : shown_.error;
    shown_ = RunOutbox::Frame();
    if (auto ended = std::exchange(ended_, nullptr))
        ended(std::move(error));
}

void RunHost::Stop() noexcept
{
    frame_.stop();
    outbox_.Abandon();
    if (worker_.joinable())
        worker_.join();
}

}  // namespace window
