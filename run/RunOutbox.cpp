// The run's outbox: the room it holds, the writes it keeps pending, and the window's taking them.
#include "RunOutbox.h"

#include "SpanSource.h"

#include <algorithm>
#include <utility>

#include <sys/mman.h>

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

RunOutbox::ReservedMemory RunOutbox::ReservedMemory::Map(std::size_t bytes) noexcept
{
    ReservedMemory memory;
    // Mapped by itself rather than had from the allocator, so that letting go of it gives it
    // back to the system, where the document's next allocations find it.
    void* const data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data != MAP_FAILED) {
        memory.data_ = data;
        memory.size_ = bytes;
    }
    return memory;
}

RunOutbox::ReservedMemory::ReservedMemory(ReservedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

RunOutbox::ReservedMemory& RunOutbox::ReservedMemory::operator=(ReservedMemory&& other) noexcept
{
    if (this != &other) {
        if (data_)
            ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

RunOutbox::ReservedMemory::~ReservedMemory()
{
    if (data_)
        ::munmap(data_, size_);
}

void RunOutbox::Open(Room room, std::function<void()> ended, Allocate reserve, std::function<void()> wanted)
{
    const std::lock_guard lock(mutex_);
    room_ = room;
    ended_ = std::move(ended);
    reserving_ = static_cast<bool>(reserve);
    allocate_ = std::move(reserve);
    onWanted_ = std::move(wanted);
    total_ = room.units;
    claimed_ = 0;
    backed_ = 0;
    claimedShared_ = 0;
    granted_ = 0;
    wanted_ = 0;
    short_ = false;
    blocks_.clear();
    reservedUnits_ = 0;
    releasedUnits_ = 0;
    reservedBytes_ = 0;
    appended_ = 0;
    pending_ = Pending();
    pendingBytes_ = 0;
    abandoned_ = false;
    failed_ = nullptr;
    stopped_ = false;
    staged_ = Pending();
    stagedBytes_ = 0;
    sinceLook_ = 0;
    published_ = std::chrono::steady_clock::now();
    output_ = nullptr;
    markedLines_ = 0;
    marks_.clear();
    for (auto& marked : markedCaptions_)
        marked.clear();
}

void RunOutbox::Reserve() noexcept
{
    if (!reserving_)
        return;
    std::uint64_t target = 0;
    std::uint64_t step = 0;
    {
        const std::lock_guard lock(mutex_);
        step = std::clamp(total_ / 8, kMinStepUnits, kMaxStepUnits);
        target = std::min(total_, std::max(wanted_, claimedShared_) + step);
    }
    // In blocks of a quarter step, so that what was appended is let go of soon after.
    const std::uint64_t blockUnits = step / 4;
    bool shortOfMemory = false;
    while (reservedUnits_ < target) {
        const std::uint64_t units = std::min(target - reservedUnits_, blockUnits);
        bool got = false;
        try {
            ReservedMemory memory = allocate_(static_cast<std::size_t>(units));
            if (memory) {
                blocks_.push_back({std::move(memory), units});
                got = true;
            }
        } catch (...) {
            got = false;  // no memory for the block, or for its place in the list
        }
        if (!got) {
            shortOfMemory = true;
            break;
        }
        reservedUnits_ += units;
        reservedBytes_ += units;
    }
    {
        const std::lock_guard lock(mutex_);
        granted_ = reservedUnits_;
        // Only a run that waits for memory that cannot be had is refused; one that is ahead of
        // its need asks again at the next frame.
        if (shortOfMemory && wanted_ > granted_)
            short_ = true;
    }
    taken_.notify_all();
}

void RunOutbox::Release(std::uint64_t units) noexcept
{
    releasedUnits_ = units > UINT64_MAX - releasedUnits_ ? UINT64_MAX : releasedUnits_ + units;
    std::size_t gone = 0;
    while (gone < blocks_.size() && releasedUnits_ >= blocks_[gone].units) {
        releasedUnits_ -= blocks_[gone].units;
        reservedBytes_ -= blocks_[gone].units;
        ++gone;
    }
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(gone));
    if (blocks_.empty())
        releasedUnits_ = 0;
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
        stopped_ = true;
    }
    taken_.notify_all();
}

void RunOutbox::Fail(std::exception_ptr error) noexcept
{
    {
        const std::lock_guard lock(mutex_);
        if (!failed_)
            failed_ = std::move(error);
        stopped_ = true;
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

void RunOutbox::CheckStopped() const
{
    if (stopped_.load(std::memory_order_relaxed)) {
        const std::lock_guard lock(mutex_);
        ThrowIfStopped();
    }
}

void RunOutbox::Refuse(std::uint64_t lines) const
{
    // What the memo holds at this step: what it held, and every line of the run before it.
    const std::uint64_t held = room_.loneEmptyLine && appended_ > 0 ? appended_ : room_.lines + appended_;
    text::ThrowNoRoom(held, lines);
}

void RunOutbox::Claim(std::uint64_t units, std::uint64_t lines)
{
    if (units > room_.units)
        Refuse(lines);
    if (reserving_ && claimed_ + units > backed_)
        AwaitReserve(claimed_ + units, lines);
    room_.units -= units;
    claimed_ += units;
    staged_.units += units;
    appended_ += lines;
}

void RunOutbox::AwaitReserve(std::uint64_t need, std::uint64_t lines)
{
    std::unique_lock lock(mutex_);
    claimedShared_ = claimed_;
    if (granted_ < need && !short_) {
        wanted_ = need;
        lock.unlock();
        try {
            if (onWanted_)
                onWanted_();
        } catch (...) {
            // The window's next frame reserves all the same.
        }
        lock.lock();
        taken_.wait(lock, [&] { return abandoned_ || failed_ || short_ || granted_ >= need; });
    }
    ThrowIfStopped();
    backed_ = granted_;
    if (granted_ < need) {
        lock.unlock();
        Refuse(lines);
    }
}

void RunOutbox::Staged(std::size_t bytes, bool now)
{
    stagedBytes_ += bytes;
    // Handed over when it is large, and otherwise every millisecond or so: a clock read every
    // few writes, not a lock at every write.
    if (now || stagedBytes_ >= kStageBytes || (++sinceLook_ >= kWritesPerLook && Looked()))
        Publish();
}

bool RunOutbox::Looked()
{
    sinceLook_ = 0;
    return std::chrono::steady_clock::now() - published_ >= std::chrono::milliseconds(1);
}

void RunOutbox::AddOutputMark()
{
    OutputMark mark;
    mark.lines = output_->LinesGiven();
    mark.pieces = staged_.fragment.size();
    if (!staged_.fragment.empty() && !staged_.fragment.back().span) {
        mark.bytes = staged_.fragment.back().lines.size();
        mark.lineCount = staged_.fragment.back().lineCount;
    }
    for (std::size_t l = 0; l < staged_.captions.size(); ++l) {
        const auto& caption = staged_.captions[l];
        auto& marked = markedCaptions_[l];
        mark.captions[l] = -1;
        if (!caption)
            continue;
        // A caption is kept once for the marks in a row that saw it; what is kept counts as staged.
        if (marked.empty() || marked.back() != *caption) {
            marked.push_back(*caption);
            stagedBytes_ += caption->size() + sizeof(std::string);
        }
        mark.captions[l] = static_cast<std::ptrdiff_t>(marked.size()) - 1;
    }
    marks_.push_back(mark);
    stagedBytes_ += sizeof(OutputMark);
    markedLines_ = mark.lines;
}

void RunOutbox::KeepBeforeLine(std::uint64_t line)
{
    // The first mark at or past the line is the display as it stood when that count was given;
    // with none, nothing was staged after it.
    const auto mark = std::find_if(marks_.begin(), marks_.end(), [&](const OutputMark& m) { return m.lines >= line; });
    if (mark != marks_.end()) {
        staged_.fragment.resize(mark->pieces);
        if (!staged_.fragment.empty() && !staged_.fragment.back().span) {
            staged_.fragment.back().lines.resize(mark->bytes);
            staged_.fragment.back().lineCount = mark->lineCount;
        }
        for (std::size_t l = 0; l < staged_.captions.size(); ++l) {
            if (mark->captions[l] < 0)
                staged_.captions[l].reset();
            else
                staged_.captions[l] = std::move(markedCaptions_[l][static_cast<std::size_t>(mark->captions[l])]);
        }
    }
    staged_.message.reset();
    marks_.clear();
    for (auto& marked : markedCaptions_)
        marked.clear();
}

bool RunOutbox::HoldOutput(range::OutputFile* output) noexcept
{
    // The run lets go of its output only once every count given is written out, or a write failed.
    if (!output && output_ && output_->LinesWritten() < output_->LinesGiven())
        KeepBeforeLine(output_->LinesWritten() + 1);
    output_ = output;
    markedLines_ = output ? output->LinesGiven() : 0;
    marks_.clear();
    for (auto& marked : markedCaptions_)
        marked.clear();
    return true;
}

void RunOutbox::Publish()
{
    // The counts first: nothing is shown before the counts given ahead of it are in the file.
    std::exception_ptr unwritten;
    if (output_) {
        try {
            output_->WriteOut();
        } catch (...) {
            unwritten = std::current_exception();
            KeepBeforeLine(output_->LinesWritten() + 1);
        }
    }
    marks_.clear();
    for (auto& marked : markedCaptions_)
        marked.clear();
    PublishStaged();
    if (unwritten)
        std::rethrow_exception(unwritten);
}

void RunOutbox::PublishStaged()
{
    sinceLook_ = 0;
    published_ = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [&] {
        return abandoned_ || failed_ || pending_.fragment.empty() ||
               (pendingBytes_ + stagedBytes_ <= kMaxPendingBytes && pending_.fragment.size() + staged_.fragment.size() <= kMaxPendingPieces);
    });
    ThrowIfStopped();
    if (pending_.fragment.empty()) {
        std::swap(pending_.fragment, staged_.fragment);
    } else {
        std::size_t next = 0;
        if (!staged_.fragment.empty() && !staged_.fragment.front().span && !pending_.fragment.back().span) {
            // Lines in a row are one piece: the window appends them at once.
            Piece& joined = pending_.fragment.back();
            joined.lines += staged_.fragment.front().lines;
            joined.lineCount += staged_.fragment.front().lineCount;
            next = 1;
        }
        pending_.fragment.insert(pending_.fragment.end(), std::make_move_iterator(staged_.fragment.begin() + static_cast<std::ptrdiff_t>(next)),
                                 std::make_move_iterator(staged_.fragment.end()));
    }
    staged_.fragment.clear();
    for (std::size_t l = 0; l < staged_.captions.size(); ++l) {
        if (staged_.captions[l]) {
            std::swap(pending_.captions[l], staged_.captions[l]);
            staged_.captions[l].reset();
        }
    }
    if (staged_.message)
        pending_.message = std::move(staged_.message);
    staged_.message.reset();
    pendingBytes_ += stagedBytes_;
    stagedBytes_ = 0;
    pending_.units += staged_.units;
    staged_.units = 0;
    claimedShared_ = claimed_;
}

void RunOutbox::StageText(std::uint64_t lines, const auto& write)
{
    if (staged_.fragment.empty() || staged_.fragment.back().span)
        staged_.fragment.emplace_back();
    Piece& piece = staged_.fragment.back();
    const std::size_t before = piece.lines.size();
    try {
        write(piece.lines);
    } catch (...) {
        piece.lines.resize(before);
        if (piece.lines.empty())
            staged_.fragment.pop_back();
        throw;
    }
    piece.lineCount += lines;
}

void RunOutbox::StageCaption(range::Label label, std::string_view text)
{
    auto& caption = staged_.captions[static_cast<std::size_t>(label)];
    if (caption)
        caption->assign(text);
    else
        caption.emplace(text);
}

void RunOutbox::SetCaption(range::Label label, std::string_view text)
{
    CheckStopped();
    MarkOutput();
    StageCaption(label, text.substr(0, kMaxCaption));
    Staged(0, false);
}

void RunOutbox::AppendMemoLine(std::string_view text)
{
    CheckStopped();
    MarkOutput();
    const std::size_t bytes = text.size() + 1;
    Claim(LinesUnits(bytes, 1), 1);
    try {
        StageText(1, [&](std::string& lines) { lines.append(text).push_back('\n'); });
    } catch (...) {
        room_.units += LinesUnits(bytes, 1);
        claimed_ -= LinesUnits(bytes, 1);
        staged_.units -= LinesUnits(bytes, 1);
        --appended_;
        throw;
    }
    Staged(bytes, false);
}

void RunOutbox::AppendListed(std::shared_ptr<const range::ListedSpan> span)
{
    CheckStopped();
    MarkOutput();
    char last[range::ListedSpan::kMaxText];
    const std::string_view lastText(last, range::ListedSpan::Format(span->Last(), last));
    const std::uint64_t lines = span->Lines();
    const std::uint64_t units = SpanUnits(*span);
    // The memo's refusal comes before anything of the span is staged, and before its caption.
    Claim(units, lines);
    const bool asText = AsText(*span);
    const std::size_t bytes = asText ? static_cast<std::size_t>(span->Bytes()) : 0;
    try {
        if (asText)
            StageText(lines, [&](std::string& text) { span->AppendText(0, lines, text); });
        else
            staged_.fragment.push_back(Piece{{}, lines, std::move(span)});
    } catch (...) {
        room_.units += units;
        claimed_ -= units;
        staged_.units -= units;
        appended_ -= lines;
        throw;
    }
    StageCaption(range::Label::Label2, lastText);
    // A span kept whole is a large piece of work for the run: handed over at once.
    Staged(bytes, !asText);
}

void RunOutbox::ShowCompletionMessage(std::string_view text)
{
    CheckStopped();
    MarkOutput();
    staged_.message.emplace(text);
    Staged(0, true);
}

void RunOutbox::Finish(std::exception_ptr error) noexcept
{
    try {
        Publish();
    } catch (...) {
        // The window went away, or a write failed there: that failure stands for the run's.
    }
    staged_ = Pending();
    stagedBytes_ = 0;
    {
        const std::lock_guard lock(mutex_);
        pending_.ended = true;
        pending_.error = std::move(error);
    }
    try {
        if (ended_)
            ended_();
    } catch (...) {
        // The window's next frame finds the end all the same.
    }
}

}  // namespace window
