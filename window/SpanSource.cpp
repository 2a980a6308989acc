// A listed span as lines of the memo's document.
#include "SpanSource.h"

namespace window {

void SpanSource::AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const
{
    if (to == from + 1) {
        // One line, as the memo reads them: formatted straight from its number.
        char text[range::ListedSpan::kMaxText + 1];
        const std::size_t length = range::ListedSpan::Format(span_->Number(from), text);
        text[length] = '\n';
        out.append(text, length + 1);
        return;
    }
    span_->AppendText(from, to, out);
}

std::uint64_t SpanSource::MemoryBytes() const
{
    // The span with its tables, this adapter and their shared counts.
    return span_->MemoryBytes() + sizeof(SpanSource) + 32;
}

}  // namespace window
