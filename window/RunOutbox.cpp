// The run's outbox: the room it holds, the writes it keeps pending, and the window's taking them.
#include "RunOutbox.h"

#include "SpanSource.h"

#include <algorithm>
#include <utility>

namespace window {

namespace {

// What a source costs the document beyond its span's tables: its own object and the entry of
// the chunk that holds it, with the chunk tables' growth.
constexpr std::uint64_t kSourceEntryUnits = 512;
// Beyond what the units count: the tables' growth, and a chunk's text and index grown ahead.
constexpr std::uint64_t kSmallSlack = 4096;
constexpr std::uint64_t kLargeSlack = 4 * text::LineStore::kDefaultChunkBytes + 65536;

}  // namespace

bool RunOutbox::Pending::Empty() const noexcept
{
    return fragment.empty() && !message && !ended &&
           std::none_of(captions.begin(), captions.end(), [](const auto& caption) { return caption.has_value(); });
}

std::uint64_t RunOutbox::SpanUnits(const range::ListedSpan& span) noexcept
{
    return AsText(span) ? LinesUnits(span.Bytes(), span.Lines()) : span.MemoryBytes() + kSourceEntryUnits;
}

bool RunOutbox::AsText(const range::ListedSpan& span) noexcept
{
    // The document would hold it as its text anyway; made here, it joins the lines pending.
    return span.Bytes() <= text::LineStore::kSourceAsBytes;
}

RunOutbox::Room RunOutbox::RoomFor(std::uint64_t capacity, std::uint64_t used) noexcept
{
    Room room;
    const std::uint64_t left = capacity > used ? capacity - used : 0;
    // A small document's chunk doubles as it fills: it may take twice what it holds.
    const std::uint64_t small = left > kSmallSlack ? (left - kSmallSlack) / 2 : 0;
    // A large one's closed chunks keep a quarter more at most, and the chunk that is filling has
    // its text and its index grown ahead.
    const std::uint64_t large = left > kLargeSlack ? (left - kLargeSlack) / 5 * 4 : 0;
    room.units = std::max(small, large);
    return room;
}

RunOutbox::Room RunOutbox::RoomIn(const text::LineStore& store) noexcept
{
    Room room = RoomFor(store.Capacity(), store.MemoryBytes());
    room.lines = store.LineCount();
    room.loneEmptyLine = store.LineCount() == 1 && store.Bytes() == 0;
    return room;
}

RunOutbox::RunOutbox() = default;

void RunOutbox::Open(Room room)
{
    const std::lock_guard lock(mutex_);
    room_ = room;
    appended_ = 0;
    pending_ = Pending();
    pendingBytes_ = 0;
    abandoned_ = false;
    failed_ = nullptr;
}

void RunOutbox::Take(Pending& into)
{
    into = Pending();
    {
        const std::lock_guard lock(mutex_);
        std::swap(into, pending_);
        pendingBytes_ = 0;
    }
    taken_.notify_all();
}

void RunOutbox::Abandon() noexcept
{
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    taken_.notify_all();
}

void RunOutbox::Fail(std::exception_ptr error) noexcept
{
    {
        const std::lock_guard lock(mutex_);
        if (!failed_)
            failed_ = std::move(error);
    }
    taken_.notify_all();
}

std::exception_ptr RunOutbox::Failure() const
{
    const std::lock_guard lock(mutex_);
    return failed_;
}

void RunOutbox::AppendFragment(std::vector<Piece>& fragment, text::MemoDocument& document)
{
    for (Piece& piece : fragment) {
        if (piece.span)
            document.AppendSource(std::make_shared<SpanSource>(std::move(piece.span)));
        else
            document.AppendLines(piece.lines, piece.lineCount);
    }
}

void RunOutbox::ThrowIfStopped() const
{
    if (abandoned_)
        throw RunAbandoned{};
    if (failed_)
        std::rethrow_exception(failed_);
}

void RunOutbox::Claim(std::uint64_t units, std::uint64_t lines)
{
    if (units > room_.units) {
        // What the memo holds at this step: what it held, and every line of the run before it.
        const std::uint64_t held = room_.loneEmptyLine && appended_ > 0 ? appended_ : room_.lines + appended_;
        text::ThrowNoRoom(held, lines);
    }
    room_.units -= units;
    appended_ += lines;
}

void RunOutbox::WaitForSpace(std::unique_lock<std::mutex>& lock, std::size_t bytes, bool newPiece)
{
    taken_.wait(lock, [&] {
        return abandoned_ || failed_ || pending_.fragment.empty() ||
               (pendingBytes_ + bytes <= kMaxPendingBytes && (!newPiece || pending_.fragment.size() < kMaxPendingPieces));
    });
    ThrowIfStopped();
}

void RunOutbox::AppendText(std::unique_lock<std::mutex>& lock, std::uint64_t lines, std::size_t bytes, const auto& write)
{
    const bool joins = !pending_.fragment.empty() && !pending_.fragment.back().span;
    WaitForSpace(lock, bytes, !joins);
    // The wait may have let the window take the piece it would have joined.
    if (pending_.fragment.empty() || pending_.fragment.back().span)
        pending_.fragment.emplace_back();
    Piece& piece = pending_.fragment.back();
    const std::size_t before = piece.lines.size();
    try {
        write(piece.lines);
    } catch (...) {
        piece.lines.resize(before);
        if (piece.lines.empty())
            pending_.fragment.pop_back();
        throw;
    }
    piece.lineCount += lines;
    pendingBytes_ += bytes;
}

void RunOutbox::SetCaption(range::Label label, std::string_view text)
{
    text = text.substr(0, kMaxCaption);
    std::unique_lock lock(mutex_);
    ThrowIfStopped();
    auto& caption = pending_.captions[static_cast<std::size_t>(label)];
    if (caption)
        caption->assign(text);
    else
        caption.emplace(text);
}

void RunOutbox::AppendMemoLine(std::string_view text)
{
    const std::size_t bytes = text.size() + 1;
    std::unique_lock lock(mutex_);
    ThrowIfStopped();
    Claim(LinesUnits(bytes, 1), 1);
    try {
        AppendText(lock, 1, bytes, [&](std::string& lines) { lines.append(text).push_back('\n'); });
    } catch (...) {
        room_.units += LinesUnits(bytes, 1);
        --appended_;
        throw;
    }
}

void RunOutbox::AppendListed(std::shared_ptr<const range::ListedSpan> span)
{
    char last[range::ListedSpan::kMaxText];
    const std::string_view lastText(last, range::ListedSpan::Format(span->Last(), last));
    const std::uint64_t lines = span->Lines();
    const std::uint64_t units = SpanUnits(*span);
    std::unique_lock lock(mutex_);
    ThrowIfStopped();
    // The memo's refusal comes before anything of the span is pending, and before its caption.
    Claim(units, lines);
    try {
        if (AsText(*span)) {
            AppendText(lock, lines, span->Bytes(), [&](std::string& text) { span->AppendText(0, lines, text); });
        } else {
            WaitForSpace(lock, 0, true);
            pending_.fragment.push_back(Piece{{}, lines, std::move(span)});
        }
    } catch (...) {
        room_.units += units;
        appended_ -= lines;
        throw;
    }
    auto& caption = pending_.captions[static_cast<std::size_t>(range::Label::Label2)];
    if (caption)
        caption->assign(lastText);
    else
        caption.emplace(lastText);
}

void RunOutbox::ShowCompletionMessage(std::string_view text)
{
    const std::lock_guard lock(mutex_);
    ThrowIfStopped();
    pending_.message.emplace(text);
}

void RunOutbox::Finish(std::exception_ptr error) noexcept
{
    const std::lock_guard lock(mutex_);
    pending_.ended = true;
    pending_.error = std::move(error);
}

}  // namespace window
