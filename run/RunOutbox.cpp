// The run's outbox: the memo's lines it makes, the frames it hands over, and the window's taking them.
#include "RunOutbox.h"

#include "SpanSource.h"

#include <algorithm>
#include <new>
#include <utility>

namespace handover {

bool RunOutbox::Frame::Empty() const noexcept
{
    return lines.Empty() && !message && !ended &&
           std::none_of(captions.begin(), captions.end(), [](const auto& caption) { return caption.has_value(); });
}

RunOutbox::RunOutbox() : maker_(std::make_unique<text::LineStore::LineMaker>()) {}

RunOutbox::~RunOutbox() = default;

void RunOutbox::Open(const text::LineStore* memo, std::function<void()> wanted)
{
    auto maker = memo ? std::make_unique<text::LineStore::LineMaker>(*memo) : std::make_unique<text::LineStore::LineMaker>();
    const std::lock_guard lock(mutex_);
    maker_ = std::move(maker);
    wanted_ = std::move(wanted);
    pending_ = Frame();
    abandoned_ = false;
    staged_ = Frame();
    stagedBytes_ = 0;
    handOverAt_ = kFrameBytes;
    sinceClockRead_ = 0;
    handedOver_ = std::chrono::steady_clock::now();
    output_ = nullptr;
    ForgetMarks();
}

void RunOutbox::Take(Frame& into)
{
    into = Frame();
    {
        const std::lock_guard lock(mutex_);
        std::swap(into, pending_);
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

void RunOutbox::CheckAbandoned() const
{
    if (abandoned_.load(std::memory_order_relaxed))
        throw RunAbandoned{};
}

void RunOutbox::AddOutputMark()
{
    OutputMark mark;
    mark.lines = output_->LinesGiven();
    mark.made = maker_->Here();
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
        maker_->BackTo(mark->made);
        for (std::size_t l = 0; l < staged_.captions.size(); ++l) {
            if (mark->captions[l] < 0)
                staged_.captions[l].reset();
            else
                staged_.captions[l] = std::move(markedCaptions_[l][static_cast<std::size_t>(mark->captions[l])]);
        }
    }
    staged_.message.reset();
    ForgetMarks();
}

void RunOutbox::ForgetMarks() noexcept
{
    markedLines_ = output_ ? output_->LinesGiven() : 0;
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
    ForgetMarks();
    return true;
}

void RunOutbox::HandOverWhenDue(std::size_t bytes, bool now)
{
    stagedBytes_ += bytes;
    // Handed over when it is large, and otherwise every millisecond or so: a clock read every
    // few writes, not a lock at every write.
    if (now || stagedBytes_ >= handOverAt_ || ++sinceClockRead_ >= kWritesPerClockRead) {
        sinceClockRead_ = 0;
        if (now || stagedBytes_ >= handOverAt_ || std::chrono::steady_clock::now() - handedOver_ >= std::chrono::milliseconds(1))
            HandOver(stagedBytes_ >= kMaxFrameBytes);
    }
}

void RunOutbox::HandOver(bool wait)
{
    handedOver_ = std::chrono::steady_clock::now();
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
    ForgetMarks();
    const text::LineStore::LineMaker::Place made = maker_->Here();
    const bool nothing = staged_.Empty() && made.chunks == 0 && made.bytes == 0;
    std::unique_lock lock(mutex_);
    if (!abandoned_ && !pending_.Empty() && wait && !nothing) {
        lock.unlock();
        if (wanted_)
            wanted_();
        lock.lock();
        taken_.wait(lock, [&] { return abandoned_ || pending_.Empty(); });
    }
    if (abandoned_)
        throw RunAbandoned{};
    // While the window has not taken the last frame, this one grows, to be handed over a frame's
    // worth of writes later.
    if (pending_.Empty()) {
        staged_.lines = maker_->Take();
        std::swap(pending_, staged_);
        staged_ = Frame();
        stagedBytes_ = 0;
    }
    handOverAt_ = stagedBytes_ + kFrameBytes;
    lock.unlock();
    if (unwritten)
        std::rethrow_exception(unwritten);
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
    CheckAbandoned();
    MarkOutput();
    StageCaption(label, text.substr(0, kMaxCaption));
    HandOverWhenDue(0, false);
}

void RunOutbox::AppendMemoLine(std::string_view text)
{
    CheckAbandoned();
    MarkOutput();
    line_.assign(text).push_back('\n');
    maker_->AddLines(line_, 1);
    HandOverWhenDue(line_.size(), false);
}

void RunOutbox::AppendListed(std::shared_ptr<const range::ListedSpan> span)
{
    CheckAbandoned();
    MarkOutput();
    char last[range::ListedSpan::kMaxText];
    const std::string_view lastText(last, range::ListedSpan::Format(span->Last(), last));
    const std::uint64_t lines = span->Lines();
    // A short span is made as its text, as the document would keep it; a long one is kept whole.
    const bool whole = span->Bytes() > text::LineStore::kSourceAsBytes;
    const auto bytes = static_cast<std::size_t>(whole ? 0 : span->Bytes());
    std::shared_ptr<const SpanSource> source;
    try {
        source = std::make_shared<const SpanSource>(std::move(span));
    } catch (const std::bad_alloc&) {
        text::ThrowNoRoom(maker_->StoreLines(), lines);
    }
    // The memo's refusal comes before anything of the span is staged, and before its caption.
    maker_->AddSource(std::move(source));
    StageCaption(range::Label::Label2, lastText);
    // A span kept whole is a large piece of work for the run: handed over at once.
    HandOverWhenDue(bytes, whole);
}

void RunOutbox::ShowCompletionMessage(std::string_view text)
{
    CheckAbandoned();
    MarkOutput();
    staged_.message.emplace(text);
    HandOver(true);
}

void RunOutbox::Finish(std::exception_ptr error) noexcept
{
    try {
        HandOver(true);
    } catch (...) {
        // The window went away: nothing more is shown.
    }
    staged_ = Frame();
    stagedBytes_ = 0;
    {
        const std::lock_guard lock(mutex_);
        pending_.ended = true;
        pending_.error = std::move(error);
    }
    try {
        if (wanted_)
            wanted_();
    } catch (...) {
        // The window's next frame finds the end all the same.
    }
}

}  // namespace handover
