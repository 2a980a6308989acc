// A run's display writes, made on its worker thread and carried out in their order on the window's.
#pragma once

#include "range/ListedSpan.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace window {

class TLabel;
class TMemo;

// The worker hands each write over and goes on; the window's thread carries the writes out in
// the order they were made, a few milliseconds' worth at a time between its other events, so
// the window paints while the run lasts. No write is left to fail after the worker has gone
// past it: a caption is made into its shown text on the worker, and a memo append goes ahead
// unconfirmed only while the memo surely has room for it. That room is counted on the worker,
// from what the memo held when the run began (nothing else changes the memo while a run
// lasts); near the memo's limit the worker waits until the memo has taken each append, so a
// refusal is raised on the worker at that very write.
//
// Held writes are bounded (kMaxHeldWrites, kMaxHeldBytes): a worker that is ahead waits.
class DisplayChannel : public QObject {
public:
    // How the window's thread shows a message; it calls `dismissed` once the user dismissed it.
    using MessageDisplay = std::function<void(const QString& text, std::function<void()> dismissed)>;
    // Called on the window's thread once every write is carried out, with what the run threw.
    using Closed = std::function<void(std::exception_ptr error)>;

    explicit DisplayChannel(QObject* parent = nullptr);
    ~DisplayChannel() override;

    // --- On the window's thread.
    // The memo the run appends to, and the most it may hold (what its line store is set to).
    void SetMemo(TMemo* memo, std::uint64_t capacity) noexcept;
    // Before the worker starts.
    void Open(MessageDisplay showMessage, Closed closed);
    // The window goes away, or the run's thread could not start: every call of the worker from
    // now on, and every wait it is in, ends in RunAbandoned.
    void Abandon() noexcept;

    // --- On the worker's thread; each may throw what the write met, at the write.
    // A caption given as bytes, for the label of a slot (below kCaptionSlots, one a label); a
    // caption equal to the one this run last gave the label changes nothing and is not handed
    // over. Inline, as a run of short lines repeats nearly every caption.
    void SetCaption(std::size_t slot, TLabel* label, std::string_view text)
    {
        const KnownCaption& known = captions_[slot];
        if (known.known && known.text.size() == text.size()) {
            // Captions are short: a loop over them costs less than a call to compare them.
            std::size_t i = 0;
            while (i < text.size() && known.text[i] == text[i])
                ++i;
            if (i == text.size())
                return;
        }
        QueueCaption(slot, label, text);
    }
    static constexpr std::size_t kCaptionSlots = 4;
    void AppendMemoLine(std::string_view text);
    void AppendMemoSpan(std::shared_ptr<const range::ListedSpan> span);
    // Returns once the user has dismissed the message.
    void ShowMessage(const QString& text);
    // The run's last word, with what it threw.
    void Close(std::exception_ptr error) noexcept;

    struct RunAbandoned {};

    static constexpr std::size_t kMaxHeldWrites = 8192;
    static constexpr std::size_t kMaxHeldBytes = 8 << 20;

private:
    struct Write {
        enum class Kind : std::uint8_t { Caption, Lines, Span, Message };
        Kind kind = Kind::Caption;
        bool confirm = false;  // the worker waits for it to be carried out
        TLabel* label = nullptr;
        QString text;
        std::string lines;
        std::uint64_t lineCount = 0;
        std::shared_ptr<const range::ListedSpan> span;
    };

    // Worker side.
    void QueueCaption(std::size_t slot, TLabel* label, std::string_view text);
    void Queue(Write write, std::size_t bytes);
    void QueueAppend(Write write, std::size_t bytes, std::uint64_t room);
    bool SurelyRoom(std::uint64_t room) const noexcept;
    // Adds a short span's text to the last held write when that is unconfirmed lines.
    bool AppendToHeldLines(const range::ListedSpan& span);
    void ThrowIfStopped() const;

    // Window side.
    void Drain() noexcept;
    void Carry(Write& write);
    void AppendMerged();
    void Fail(std::exception_ptr error) noexcept;

    TMemo* memo_ = nullptr;
    std::uint64_t capacity_ = UINT64_MAX;
    MessageDisplay showMessage_;
    Closed closed_;

    // The worker's own.
    struct KnownCaption {
        bool known = false;
        std::string text;
    };
    std::array<KnownCaption, kCaptionSlots> captions_;
    std::uint64_t memoUsed_ = 0;  // at least the room the memo's appends so far take

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable space_;  // room in held_
    std::condition_variable handed_;  // a write handed over
    std::condition_variable done_;   // a confirmed write carried out, a message dismissed, a failure
    std::vector<Write> held_;
    std::size_t heldBytes_ = 0;
    bool drainPosted_ = false;
    bool abandoned_ = false;
    bool ended_ = false;
    std::exception_ptr endError_;
    std::exception_ptr failed_;  // an unconfirmed write that failed after all
    bool confirmed_ = false;
    std::exception_ptr confirmError_;
    std::uint64_t memoUsedAfter_ = 0;
    bool dismissed_ = false;

    // The window's own.
    QTimer look_;
    std::vector<Write> taken_;
    std::size_t next_ = 0;
    std::string merged_;  // small appends in a row, made one append
    std::uint64_t mergedLines_ = 0;
};

}  // namespace window
