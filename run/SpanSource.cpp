// A listed span as lines of the memo's document.
#include "SpanSource.h"

#include <cstring>

namespace handover {

namespace {

// Writes lines straight into a string sized for them once, instead of appending line by line.
class LineWriter {
public:
    LineWriter(std::string& out, std::uint64_t bytes) : out_(out), start_(out.size())
    {
        out_.resize(start_ + static_cast<std::size_t>(bytes) + kRoom);
        at_ = start_;
    }
    ~LineWriter() { out_.resize(at_); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Room for one more line, the '\n' and a few bytes more for whole-word copies.
    char* Line()
    {
        if (out_.size() - at_ < kRoom)
            out_.resize(out_.size() + 4096);
        return out_.data() + at_;
    }
    void Done(std::size_t length)
    {
        out_[at_ + length] = '\n';
        at_ += length + 1;
    }

private:
    static constexpr std::size_t kRoom = range::ListedSpan::kMaxText + 8;
    std::string& out_;
    std::size_t start_;
    std::size_t at_;
};

}  // namespace

void SpanSource::AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const
{
    if (from >= to)
        return;
    if (to == from + 1) {
        // One line, as the memo reads them: formatted straight from its number.
        char text[range::ListedSpan::kMaxText + 1];
        const std::size_t length = range::ListedSpan::Format(span_->Number(from), text);
        text[length] = '\n';
        out.append(text, length + 1);
        return;
    }
    LineWriter writer(out, span_->ByteOf(to) - span_->ByteOf(from));
    // Lines in order mostly share all but their last three digits with the line before, so only
    // those are written anew; the rest of the text is the one before, copied as a whole word.
    char previous[16] = {};
    std::size_t length = 0;
    std::int64_t thousands = 0;  // n / 1000 of the number in `previous`, when it has 4 digits or more
    span_->ForEach(from, to, [&](std::int64_t n) {
        char* text = writer.Line();
        const std::int64_t high = n / 1000;
        if (length > 0 && high != 0 && high == thousands) {
            const auto low = static_cast<int>(n < 0 ? -(n % 1000) : n % 1000);
            previous[length - 3] = static_cast<char>('0' + low / 100);
            previous[length - 2] = static_cast<char>('0' + low / 10 % 10);
            previous[length - 1] = static_cast<char>('0' + low % 10);
        } else {
            length = range::ListedSpan::Format(n, previous);
            thousands = high;
        }
        std::memcpy(text, previous, sizeof previous);
        writer.Done(length);
    });
}

std::uint64_t SpanSource::MemoryBytes() const
{
    // The span with its tables, this adapter and their shared counts.
    return span_->MemoryBytes() + sizeof(SpanSource) + 32;
}

}  // namespace handover
