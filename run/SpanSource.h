// A listed span as lines of the memo's document.
#pragma once

#include "range/ListedSpan.h"
#include "text/LineSource.h"

#include <memory>

namespace handover {

// The lines of a listed span, made from its tables when the memo reads them.
class SpanSource final : public text::LineSource {
public:
    explicit SpanSource(std::shared_ptr<const range::ListedSpan> span) : span_(std::move(span)) {}

    std::uint64_t Lines() const override { return span_->Lines(); }
    std::uint64_t Bytes() const override { return span_->Bytes(); }
    std::uint64_t ByteOf(std::uint64_t line) const override { return span_->ByteOf(line); }
    std::uint64_t LineAt(std::uint64_t byte) const override { return span_->LineAt(byte); }
    void AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const override;
    std::uint64_t MemoryBytes() const override;

    const range::ListedSpan& Span() const noexcept { return *span_; }

private:
    std::shared_ptr<const range::ListedSpan> span_;
};

}  // namespace handover
