// Handing a run's display writes from its worker to the window's thread, in order.
#include "DisplayChannel.h"

#include "Label.h"
#include "Memo.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <chrono>


namespace window {

namespace {

// What an append of text takes of the memo's room at most: the bytes and an index entry a line.
std::uint64_t TextRoom(std::uint64_t bytes, std::uint64_t lines)
{
    return bytes + 4 * lines;
}

// Room beyond a span's own tables for the entry that holds it, and a margin for what the
// count above does not see; far less than any memo's limit.
constexpr std::uint64_t kEntryRoom = 4096;

// While a run lasts the window's thread looks for its writes this often, which is as often as
// the window is painted then, and hands its event loop back after a slice of this long.
constexpr int kLookMs = 10;
constexpr qint64 kSliceMs = 8;
// How long the window's thread waits for the worker's next write after answering one.
constexpr std::chrono::microseconds kLinger{500};
// Merged appends are given to the memo at this size at the latest.
constexpr std::size_t kMergedBytes = 1 << 20;
// Beyond twice what the memo and an append hold: a merged append, a chunk begun for it, and
// what the count above does not see.
constexpr std::uint64_t kGrowthRoom = 4 * kMergedBytes;

}  // namespace

DisplayChannel::DisplayChannel(QObject* parent) : QObject(parent)
{
    look_.setInterval(kLookMs);
    connect(&look_, &QTimer::timeout, this, [this] { Drain(); });
}

DisplayChannel::~DisplayChannel() = default;

void DisplayChannel::SetMemo(TMemo* memo, std::uint64_t capacity) noexcept
{
    memo_ = memo;
    capacity_ = capacity;
}

void DisplayChannel::Open(MessageDisplay showMessage, Closed closed)
{
    // Both rings are made whole now, so that handing a write over never reallocates.
    held_.reserve(kMaxHeldWrites);
    taken_.reserve(kMaxHeldWrites);
    showMessage_ = std::move(showMessage);
    closed_ = std::move(closed);
    for (KnownCaption& caption : captions_)
        caption.known = false;
    memoUsed_ = memo_ ? memo_->Store().MemoryBytes() : 0;
    look_.start();
    const std::lock_guard lock(mutex_);
    held_.clear();
    heldBytes_ = 0;
    drainPosted_ = false;
    abandoned_ = false;
    ended_ = false;
    endError_ = nullptr;
    failed_ = nullptr;
    confirmed_ = false;
    confirmError_ = nullptr;
    dismissed_ = false;
}

void DisplayChannel::Abandon() noexcept
{
    look_.stop();
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    space_.notify_all();
    done_.notify_all();
}

void DisplayChannel::ThrowIfStopped() const
{
    if (abandoned_)
        throw RunAbandoned{};
    if (failed_)
        std::rethrow_exception(failed_);
}

void DisplayChannel::Queue(Write write, std::size_t bytes)
{
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return abandoned_ || failed_ || (held_.size() < kMaxHeldWrites && heldBytes_ < kMaxHeldBytes); });
    ThrowIfStopped();
    if (write.kind == Write::Kind::Lines && !write.confirm && !held_.empty() && held_.back().kind == Write::Kind::Lines &&
        !held_.back().confirm) {
        // Lines in a row are one append: the same lines, and nothing is written between them.
        held_.back().lines += write.lines;
        held_.back().lineCount += write.lineCount;
    } else {
        held_.push_back(std::move(write));
    }
    heldBytes_ += bytes;
    handed_.notify_one();
    // The window's thread looks for writes at short intervals; a write the worker waits for
    // is looked at at once.
    if ((held_.back().confirm || held_.back().kind == Write::Kind::Message) && !drainPosted_) {
        try {
            QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
        } catch (...) {
            held_.pop_back();
            heldBytes_ -= bytes;
            throw;
        }
        drainPosted_ = true;
    }
}

void DisplayChannel::QueueCaption(std::size_t slot, TLabel* label, std::string_view text)
{
    Write write;
    write.kind = Write::Kind::Caption;
    write.label = label;
    write.text = TLabel::ShownCaption(text);
    const auto bytes = static_cast<std::size_t>(write.text.size()) * 2;
    Queue(std::move(write), bytes);
    KnownCaption& known = captions_[slot];
    known.known = false;  // until the text is kept: the next caption is then handed over whatever it is
    known.text.assign(text);
    known.known = true;
}

bool DisplayChannel::SurelyRoom(std::uint64_t room) const noexcept
{
    // The memo counts what it really allocates, and its buffers grow by doubling: an append can
    // take up to as much again as the memo and the append hold together. Only below half the
    // limit, with a margin for a merged append's chunk, is the room sure without asking.
    if (capacity_ < kGrowthRoom || memoUsed_ > capacity_ || room > capacity_)
        return false;
    return memoUsed_ + room <= (capacity_ - kGrowthRoom) / 2;
}

bool DisplayChannel::AppendToHeldLines(const range::ListedSpan& span)
{
    const std::lock_guard lock(mutex_);
    ThrowIfStopped();
    if (held_.empty() || held_.back().kind != Write::Kind::Lines || held_.back().confirm || heldBytes_ >= kMaxHeldBytes)
        return false;
    Write& last = held_.back();
    const std::size_t before = last.lines.size();
    try {
        span.AppendText(0, span.Lines(), last.lines);
    } catch (...) {
        last.lines.resize(before);
        throw;
    }
    last.lineCount += span.Lines();
    heldBytes_ += last.lines.size() - before;
    return true;
}

void DisplayChannel::QueueAppend(Write write, std::size_t bytes, std::uint64_t room)
{
    if (SurelyRoom(room)) {
        Queue(std::move(write), bytes);
        memoUsed_ += room;
        return;
    }
    // Near the limit: the memo itself says whether the append fits, before the run goes on.
    write.confirm = true;
    Queue(std::move(write), bytes);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return abandoned_ || failed_ || confirmed_; });
    ThrowIfStopped();
    confirmed_ = false;
    memoUsed_ = memoUsedAfter_;
    if (confirmError_)
        std::rethrow_exception(std::exchange(confirmError_, nullptr));
}

void DisplayChannel::AppendMemoLine(std::string_view text)
{
    Write write;
    write.kind = Write::Kind::Lines;
    write.lines.reserve(text.size() + 1);
    write.lines.append(text).push_back('\n');
    write.lineCount = 1;
    const std::size_t bytes = write.lines.size();
    QueueAppend(std::move(write), bytes, TextRoom(bytes, 1));
}

void DisplayChannel::AppendMemoSpan(std::shared_ptr<const range::ListedSpan> span)
{
    Write write;
    if (span->Bytes() <= LineStore::kSourceAsBytes) {
        const std::uint64_t room = TextRoom(span->Bytes(), span->Lines());
        // The common case of a run of short lines: straight onto the lines held already.
        if (SurelyRoom(room) && AppendToHeldLines(*span)) {
            memoUsed_ += room;
            return;
        }
        // The memo would hold a short span as its text anyway; made here, the span stays with
        // the thread that made it.
        write.kind = Write::Kind::Lines;
        span->AppendText(0, span->Lines(), write.lines);
        write.lineCount = span->Lines();
        const std::size_t bytes = write.lines.size();
        const std::uint64_t lines = write.lineCount;
        QueueAppend(std::move(write), bytes, TextRoom(bytes, lines));
        return;
    }
    const std::uint64_t room = span->MemoryBytes() + kEntryRoom;
    write.kind = Write::Kind::Span;
    write.span = std::move(span);
    QueueAppend(std::move(write), sizeof(range::ListedSpan), room);
}

void DisplayChannel::ShowMessage(const QString& text)
{
    Write write;
    write.kind = Write::Kind::Message;
    write.text = text;
    const auto bytes = static_cast<std::size_t>(text.size()) * 2;
    Queue(std::move(write), bytes);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return abandoned_ || failed_ || dismissed_; });
    ThrowIfStopped();
    dismissed_ = false;
}

void DisplayChannel::Close(std::exception_ptr error) noexcept
{
    const std::lock_guard lock(mutex_);
    ended_ = true;
    endError_ = std::move(error);
    if (!drainPosted_ && !abandoned_) {
        try {
            QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
            drainPosted_ = true;
        } catch (...) {
            // No event to be had: the next look finds the end.
        }
    }
}

void DisplayChannel::Drain() noexcept
{
    QElapsedTimer slice;
    slice.start();
    bool answered = false;  // a write the worker waited for was just carried out
    for (;;) {
        if (next_ == taken_.size()) {
            taken_.clear();
            next_ = 0;
            std::unique_lock lock(mutex_);
            if (held_.empty() && answered && slice.elapsed() < kSliceMs) {
                // Near the memo's limit the worker waits for every append: the next one comes
                // within microseconds, far sooner than a round through the event loop.
                handed_.wait_for(lock, kLinger, [&] { return !held_.empty() || ended_ || abandoned_; });
            }
            answered = false;
            if (held_.empty()) {
                drainPosted_ = false;
                const bool ended = std::exchange(ended_, false) && !abandoned_;
                std::exception_ptr error = std::exchange(endError_, nullptr);
                lock.unlock();
                try {
                    AppendMerged();
                } catch (...) {
                    Fail(std::current_exception());
                }
                if (ended) {
                    // A write that failed after the worker had gone past it came before what
                    // the worker met later: it is the run's failure.
                    const std::lock_guard relock(mutex_);
                    if (failed_)
                        error = failed_;
                }
                if (ended && closed_) {
                    look_.stop();
                    Closed closed = std::move(closed_);
                    closed_ = nullptr;
                    closed(std::move(error));
                }
                return;
            }
            std::swap(taken_, held_);
            heldBytes_ = 0;
            lock.unlock();
            space_.notify_one();
        }
        answered = taken_[next_].confirm;
        try {
            Carry(taken_[next_++]);
        } catch (...) {
            Fail(std::current_exception());
        }
        if ((next_ & 255) == 0 && slice.elapsed() >= kSliceMs) {
            // The rest waits for the next look, after the window has painted.
            try {
                AppendMerged();
            } catch (...) {
                Fail(std::current_exception());
            }
            return;
        }
    }
}

void DisplayChannel::Carry(Write& write)
{
    if (write.kind == Write::Kind::Lines && !write.confirm) {
        if (mergedLines_ == 0) {
            merged_ = std::move(write.lines);
        } else {
            // Lines in a row are given to the memo as one append.
            merged_ += write.lines;
        }
        mergedLines_ += write.lineCount;
        if (merged_.size() >= kMergedBytes)
            AppendMerged();
        return;
    }
    AppendMerged();
    if (write.confirm) {
        std::exception_ptr error;
        try {
            if (write.kind == Write::Kind::Lines)
                memo_->AppendLines(write.lines, write.lineCount);
            else
                memo_->AppendSpan(std::move(write.span));
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            confirmed_ = true;
            confirmError_ = std::move(error);
            memoUsedAfter_ = memo_->Store().MemoryBytes();
        }
        done_.notify_all();
        return;
    }
    switch (write.kind) {
    case Write::Kind::Caption:
        write.label->ShowText(write.text);
        break;
    case Write::Kind::Lines:  // merged above
        break;
    case Write::Kind::Span:
        memo_->AppendSpan(std::move(write.span));
        break;
    case Write::Kind::Message:
        showMessage_(write.text, [this] {
            {
                const std::lock_guard lock(mutex_);
                dismissed_ = true;
            }
            done_.notify_all();
        });
        break;
    }
}

void DisplayChannel::AppendMerged()
{
    if (mergedLines_ == 0)
        return;
    struct Clear {
        DisplayChannel& channel;
        ~Clear()
        {
            channel.merged_.clear();
            channel.mergedLines_ = 0;
        }
    } clear{*this};
    memo_->AppendLines(merged_, mergedLines_);
}

void DisplayChannel::Fail(std::exception_ptr error) noexcept
{
    // A write the worker did not wait for failed after all: what is still held is dropped, and
    // the worker meets the failure at its next write.
    taken_.clear();
    next_ = 0;
    merged_.clear();
    mergedLines_ = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!failed_)
            failed_ = std::move(error);
        held_.clear();
        heldBytes_ = 0;
    }
    space_.notify_all();
    done_.notify_all();
}

}  // namespace window
