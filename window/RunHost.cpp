// A window's run: its thread, and the frames that show what it wrote.
#include "RunHost.h"

#include "Label.h"
#include "MessageBoxes.h"

#include <QWidget>

#include <utility>

#include <pthread.h>

namespace window {

namespace {

// Whether a run ended because its waits were ended for a close.
bool LetGo(const std::exception_ptr& error) noexcept
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const rtl::WaitCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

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
    // What ends the run's waits for a close comes first: a run that could not be let go of does
    // not start.
    waits_ = std::make_unique<rtl::WaitCancel>();
    const auto frameNow = [this] { QMetaObject::invokeMethod(this, &RunHost::ShowFrame, Qt::QueuedConnection); };
    outbox_.Open(targets_.memo ? &targets_.memo->Store() : nullptr, frameNow);
    shownFailure_ = nullptr;
    ended_ = std::move(ended);
    try {
        worker_ = std::thread([this, body = std::move(body)] {
            ::pthread_setname_np(::pthread_self(), "primelist run");  // as tools that list threads show it
            const rtl::WaitCancel::Scope waits(*waits_);
            outbox_.Finish(body());
        });
    } catch (...) {
        outbox_.Abandon();
        ended_ = nullptr;
        waits_.reset();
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
    waits_.reset();
    std::exception_ptr error = shownFailure_ ? std::exchange(shownFailure_, nullptr) : shown_.error;
    if (LetGo(error))
        error = nullptr;  // the window closes: the run was let go of for that, and there is nothing to tell
    shown_ = handover::RunOutbox::Frame();
    if (auto ended = std::exchange(ended_, nullptr))
        ended(std::move(error));
}

void RunHost::Stop() noexcept
{
    frame_.stop();
    outbox_.Abandon();
    CancelWaits();  // a run blocked on its output would never reach its next write
    if (worker_.joinable())
        worker_.join();
    waits_.reset();
}

void RunHost::CancelWaits() noexcept
{
    if (waits_)
        waits_->Cancel();
}

}  // namespace window
