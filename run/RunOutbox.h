// A run's output on its way from the run's thread to the window's: one lock, one condition.
#pragma once

#include "range/DisplayTargets.h"
#include "range/ListedSpan.h"
#include "text/LineStore.h"
#include "text/MemoDocument.h"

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

namespace window {

// The run writes into it as its display targets; the window's thread takes what is pending at
// each frame and shows it. What is pending is a fragment of appended lines and spans in their
// order, the latest caption of each label, the completion message and the end of the run with
// what it threw; nothing of it reaches the window after a write the run has not yet made.
//
// The memo's room is given at the start, counted in the document's own units (RoomFor), and the
// run holds it: the write that would pass it is refused right there, on the run's thread, with the
// memo's refusal, so the run ends at that step and nothing after it is written anywhere. The
// window's thread never refuses what it applies.
//
// The run stages its writes and hands them over a millisecond's worth at a time (a lock at every
// write would cost a run of short lines more than its lines). What is pending is bounded
// (kMaxPendingBytes, kMaxPendingPieces): a run that is ahead waits until the window has taken
// it. The message does not wait for the user: the run's thread ends, and the window stays busy
// while the box is up.
//
// With a reserve (Open's `reserve`), the memory the appends will take is had ahead, in steps, on
// the window's thread (Reserve): the run's claims go no further than the memory reserved, a run
// that reaches its end waits until the window has reserved more, and a step the window cannot
// get memory for refuses the write that needed it, at that write. The window lets go of a taken
// fragment's reserve just before it appends the fragment, so the document's allocations find it.
// An allocation that fails as the window applies a write all the same (memory taken meanwhile
// outside the memo's count) is still the run's failure (Fail), which the run meets at its next
// write, and nothing the run wrote after it is shown.
class RunOutbox : public range::DisplayTargets {
public:
    // A piece of the fragment: lines as text, each followed by '\n', or a span kept as it is.
    struct Piece {
        std::string lines;
        std::uint64_t lineCount = 0;
        std::shared_ptr<const range::ListedSpan> span;
    };
    struct Pending {
        std::vector<Piece> fragment;
        std::array<std::optional<std::string>, 3> captions;  // Label1, Label2, Label3: the latest
        std::optional<std::string> message;
        bool ended = false;
        std::exception_ptr error;  // with `ended`: what the run threw
        std::uint64_t units = 0;   // of the room, which the fragment's lines take

        bool Empty() const noexcept;
    };
    // The document as the run starts: its lines (its lone empty line gives way to the first
    // appended) and the units it may still take.
    struct Room {
        std::uint64_t lines = 0;
        bool loneEmptyLine = false;
        std::uint64_t units = UINT64_MAX;
    };

    // What an append takes of the room: the text and an index entry a line, or a span's tables.
    static std::uint64_t LinesUnits(std::uint64_t bytes, std::uint64_t lines) noexcept { return bytes + 4 * lines; }
    static std::uint64_t SpanUnits(const range::ListedSpan& span) noexcept;
    // A span this short is appended as its text.
    static bool AsText(const range::ListedSpan& span) noexcept;
    // The room a document gives a run: what stays below its capacity however its buffers grow
    // (by doubling while a chunk is small, by a quarter of a closed chunk, and the tables and the
    // chunk that is filling beside), so that no append within it is refused.
    static Room RoomIn(const text::LineStore& store) noexcept;
    static Room RoomFor(std::uint64_t capacity, std::uint64_t used) noexcept;

    RunOutbox();

    // --- On the window's thread.
    // Memory held ahead for the run's appends: address space, and its place in the system's count
    // of committed memory, left untouched, so that it takes no pages until it is let go of.
    class ReservedMemory {
    public:
        ReservedMemory() = default;
        // Empty when the system refuses it.
        static ReservedMemory Map(std::size_t bytes) noexcept;
        ReservedMemory(ReservedMemory&& other) noexcept;
        ReservedMemory& operator=(ReservedMemory&& other) noexcept;
        ~ReservedMemory();
        explicit operator bool() const noexcept { return data_ != nullptr; }

    private:
        void* data_ = nullptr;
        std::size_t size_ = 0;
    };
    // Gets memory ahead for the run's appends: `bytes` of it, or nothing (empty, or
    // std::bad_alloc) when there is none.
    using Allocate = std::function<ReservedMemory(std::size_t bytes)>;

    // Before the run's thread starts. `ended` is called on the run's thread once its end is
    // pending, and `wanted` once it waits for memory reserved ahead, so that the window need not
    // wait for its next frame. Without `reserve` the run's claims are bounded by the room alone.
    void Open(Room room, std::function<void()> ended = {}, Allocate reserve = {}, std::function<void()> wanted = {});
    // Reserves memory ahead of the run's claims, a step beyond what it has claimed, within the
    // room; a step it gets no memory for refuses the write that waits for it.
    void Reserve() noexcept;
    // Lets go of the reserve held for a taken fragment, before it is appended.
    void Release(std::uint64_t units) noexcept;
    // Bytes reserved and not yet let go of.
    std::uint64_t Reserved() const noexcept { return reservedBytes_; }
    // Moves what is pending into `into` (left empty first) and lets a waiting run go on.
    void Take(Pending& into);
    // The window goes away or the run's thread could not start: every write of the run from now
    // on, and a wait it is in, ends in RunAbandoned.
    void Abandon() noexcept;
    // A write failed as the window applied it after all: the run meets the failure at its next
    // write, and it is the run's failure whatever the run met after it.
    void Fail(std::exception_ptr error) noexcept;
    std::exception_ptr Failure() const;
    // Appends a fragment taken from the outbox to the document it was given room in.
    static void AppendFragment(std::vector<Piece>& fragment, text::MemoDocument& document);

    // --- On the run's thread: the display targets, each refused where it cannot be kept.
    void SetCaption(range::Label label, std::string_view text) override;
    void AppendMemoLine(std::string_view text) override;
    void AppendListed(std::shared_ptr<const range::ListedSpan> span) override;
    void ShowCompletionMessage(std::string_view text) override;
    bool HoldOutput(range::OutputFile* output) noexcept override;
    // The run's last word, with what it threw.
    void Finish(std::exception_ptr error) noexcept;

    struct RunAbandoned {};

    static constexpr std::size_t kMaxPendingBytes = 8 << 20;
    static constexpr std::size_t kMaxPendingPieces = 4096;
    static constexpr std::size_t kMaxCaption = 64 * 1024;
    // The run hands its writes over at this many bytes, or after a millisecond looked at every
    // kWritesPerLook writes, whichever comes first.
    static constexpr std::size_t kStageBytes = 64 * 1024;
    static constexpr unsigned kWritesPerLook = 16;

private:
    // Throws what stops the run's writes: the window went away, or a write failed there.
    void ThrowIfStopped() const;
    // The same, from the run's thread without the lock while nothing stopped it.
    void CheckStopped() const;
    // Takes units of the room, or refuses the append of `lines` lines as the memo would; with a
    // reserve, waits until memory for them is reserved.
    void Claim(std::uint64_t units, std::uint64_t lines);
    [[noreturn]] void Refuse(std::uint64_t lines) const;
    void AwaitReserve(std::uint64_t claimed, std::uint64_t lines);
    void StageText(std::uint64_t lines, const auto& write);
    void StageCaption(range::Label label, std::string_view text);
    // A write of `bytes` more was staged; hands what is staged over when it is time.
    void Staged(std::size_t bytes, bool now);
    bool Looked();
    // Hands what is staged over, waiting while what is pending is at its bound; the output's
    // counts are written out first.
    void Publish();
    void PublishStaged();
    // Notes the display as it stands, when counts were given since the last display write.
    void MarkOutput()
    {
        if (output_ && output_->LinesGiven() != markedLines_)
            AddOutputMark();
    }
    void AddOutputMark();
    // Takes back what was staged after the count of output line `line` (from 1) was given.
    void KeepBeforeLine(std::uint64_t line);

    // The run's own: its room, and its writes not yet handed over.
    Room room_;
    std::uint64_t appended_ = 0;  // lines the run has appended
    std::uint64_t claimed_ = 0;   // units the run has claimed
    std::uint64_t backed_ = 0;    // units reserved, as the run last saw it
    Pending staged_;
    std::size_t stagedBytes_ = 0;
    unsigned sinceLook_ = 0;
    std::chrono::steady_clock::time_point published_;
    std::function<void()> ended_;
    // The run's output, and the display as it stood when its counts were given: for each mark,
    // the staged fragment's length and the captions (an index in markedCaptions_, or -1) then,
    // since the count of line `lines`.
    range::OutputFile* output_ = nullptr;
    std::uint64_t markedLines_ = 0;
    struct OutputMark {
        std::uint64_t lines = 0;
        std::size_t pieces = 0;
        std::size_t bytes = 0;  // of the last piece's text
        std::uint64_t lineCount = 0;
        std::array<std::ptrdiff_t, 3> captions{};
    };
    std::vector<OutputMark> marks_;
    std::array<std::vector<std::string>, 3> markedCaptions_;

    mutable std::mutex mutex_;
    std::condition_variable taken_;  // the window took what was pending, or the run is stopped
    Pending pending_;
    std::size_t pendingBytes_ = 0;
    bool abandoned_ = false;
    std::exception_ptr failed_;
    std::atomic<bool> stopped_ = false;  // abandoned_ or failed_, read without the lock
    // The reserve: granted_ units are backed by memory, the run waits at wanted_ for more, and
    // short_ says the window found no memory for the next step.
    bool reserving_ = false;
    std::uint64_t granted_ = 0;
    std::uint64_t wanted_ = 0;
    bool short_ = false;
    std::uint64_t total_ = 0;  // the room given at the start
    std::function<void()> onWanted_;
    std::uint64_t claimedShared_ = 0;  // claimed_ as the run last told it

    // The window's own: the reserved blocks, oldest first, and what of the first is let go of.
    Allocate allocate_;
    struct Block {
        ReservedMemory memory;
        std::uint64_t units = 0;
    };
    std::vector<Block> blocks_;
    std::uint64_t reservedUnits_ = 0;  // granted_ as the window reserved it
    std::uint64_t releasedUnits_ = 0;  // of the first block, already let go of
    std::atomic<std::uint64_t> reservedBytes_ = 0;
    static constexpr std::uint64_t kMaxStepUnits = 8 << 20;
    static constexpr std::uint64_t kMinStepUnits = 64 << 10;
};

}  // namespace window
