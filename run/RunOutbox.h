// A run's output on its way from the run's thread to the window's: one lock, one condition.
#pragma once

#include "range/DisplayTargets.h"
#include "range/ListedSpan.h"
#include "text/LineStore.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handover {

// The run writes into it as its display targets; the window's thread takes a frame at a time and
// shows it. A frame holds the memo's lines as the document will hold them, made and counted on
// the run's thread (LineStore::LineMaker), the latest caption of each label, the completion
// message and the end of the run with what it threw; nothing of it reaches the window after a
// write the run has not yet made, and nothing before the counts given ahead of it are in the file.
//
// The memo's room is what its document may still take as the run starts: the write that would
// pass it, or that finds no memory on the run's thread, is refused right there with the memo's
// refusal, so the run ends at that step and nothing after it is written anywhere. The window's
// thread only puts the frame's lines in (MemoDocument::AppendMade), which needs no memory and is
// never refused.
//
// The run hands a frame over at 64 KiB or about a millisecond of work (a lock at every write would
// cost a run of short lines more than its lines), once the window has taken the last one; a run
// that is ahead by kMaxFrameBytes waits until the window has taken it. The message does not wait
// for the user: the run's thread ends, and the window stays busy while the box is up.
class RunOutbox : public range::DisplayTargets {
public:
    struct Frame {
        text::LineStore::MadeLines lines;
        std::array<std::optional<std::string>, 3> captions;  // Label1, Label2, Label3: the latest
        std::optional<std::string> message;
        bool ended = false;
        std::exception_ptr error;  // with `ended`: what the run threw

        bool Empty() const noexcept;
    };

    RunOutbox();
    ~RunOutbox() override;

    // --- On the window's thread.
    // Before the run's thread starts: the run makes the memo's lines for the end of `memo` as it
    // is now, within its capacity (nullptr: a memo of one empty line and no capacity), and the
    // memo changes only by the frames' lines until the run has ended. `wanted` is called on the
    // run's thread when a frame should be taken at once: the run's end is handed over, or the
    // run waits for the window.
    void Open(const text::LineStore* memo, std::function<void()> wanted = {});
    // Moves what the run handed over into `into` (left empty first) and lets a waiting run go on.
    void Take(Frame& into);
    // The window goes away or the run's thread could not start: every write of the run from now
    // on, and a wait it is in, ends in RunAbandoned.
    void Abandon() noexcept;

    // --- On the run's thread: the display targets, each refused where it cannot be kept.
    void SetCaption(range::Label label, std::string_view text) override;
    void AppendMemoLine(std::string_view text) override;
    void AppendListed(std::shared_ptr<const range::ListedSpan> span) override;
    void ShowCompletionMessage(std::string_view text) override;
    bool HoldOutput(range::OutputFile* output) noexcept override;
    // The run's last word, with what it threw.
    void Finish(std::exception_ptr error) noexcept;

    struct RunAbandoned {};

    static constexpr std::size_t kMaxFrameBytes = 8 << 20;
    static constexpr std::size_t kMaxCaption = 64 * 1024;
    // A frame is handed over at this many bytes, or after a millisecond, the clock read every
    // kWritesPerClockRead writes.
    static constexpr std::size_t kFrameBytes = 64 * 1024;
    static constexpr unsigned kWritesPerClockRead = 16;

private:
    // Throws RunAbandoned once the window has let go of the run.
    void CheckAbandoned() const;
    void StageCaption(range::Label label, std::string_view text);
    // A write of `bytes` more was staged; hands the frame over when it is time (`now`: at once).
    void HandOverWhenDue(std::size_t bytes, bool now);
    // Writes the output's counts out, then hands the frame over once the window has taken the
    // last one; `wait`: waits for that, as it does when the run is ahead by kMaxFrameBytes.
    void HandOver(bool wait);
    // Notes the display as it stands, when counts were given since the last display write.
    void MarkOutput()
    {
        if (output_ && output_->LinesGiven() != markedLines_)
            AddOutputMark();
    }
    void AddOutputMark();
    // Takes back what was staged after the count of output line `line` (from 1) was given.
    void KeepBeforeLine(std::uint64_t line);
    void ForgetMarks() noexcept;

    // The run's own: the memo's lines it makes, and its writes not yet handed over.
    std::unique_ptr<text::LineStore::LineMaker> maker_;
    Frame staged_;
    std::size_t stagedBytes_ = 0;
    std::size_t handOverAt_ = kFrameBytes;
    unsigned sinceClockRead_ = 0;
    std::chrono::steady_clock::time_point handedOver_;
    std::string line_;  // a memo line with its '\n', reused
    std::function<void()> wanted_;
    // The run's output, and the display as it stood when its counts were given: for each mark,
    // the place in the memo's lines made and the captions (an index in markedCaptions_, or -1)
    // then, since the count of line `lines`.
    range::OutputFile* output_ = nullptr;
    std::uint64_t markedLines_ = 0;
    struct OutputMark {
        std::uint64_t lines = 0;
        text::LineStore::LineMaker::Place made;
        std::array<std::ptrdiff_t, 3> captions{};
    };
    std::vector<OutputMark> marks_;
    std::array<std::vector<std::string>, 3> markedCaptions_;

    mutable std::mutex mutex_;
    std::condition_variable taken_;  // the window took the frame, or the run is abandoned
    Frame pending_;
    std::atomic<bool> abandoned_ = false;  // written under the lock, read without it at every write
};

}  // namespace handover
