// A line of "input.txt" split at its first space as its bytes stream by, in bounded memory.
#pragma once

#include "runtime/IntText.h"
#include "runtime/TextReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace range {

// One text of a line: its value as an integer text, and of its bytes only what can be shown.
// A text of up to 2 × kKeepBytes bytes is kept whole; of a longer one its first and last
// kKeepBytes bytes, which is more than the labels and message boxes ever show.
class TextPart {
public:
    static constexpr std::size_t kKeepBytes = 64 * 1024;

    void Clear() noexcept;
    void Take(std::string_view piece);

    std::uint64_t Size() const noexcept { return size_; }
    bool Whole() const noexcept { return size_ <= 2 * kKeepBytes; }
    std::optional<std::int32_t> Value() const noexcept { return parser_.Value(); }
    // The text for a caption: the whole text, or at most its first kKeepBytes bytes.
    std::string_view Caption() const noexcept { return head_; }
    // The text for a message: the whole text, or its start and end with " … " between them.
    std::string Shown() const;

private:
    rtl::IntTextParser parser_;
    std::string head_;
    std::string tail_;       // a ring of the last kKeepBytes bytes past the head
    std::size_t tailStart_ = 0;
    std::uint64_t size_ = 0;
};

// Splits the line into the first text, everything before the first space, and the second
// text, everything after it.
class LineParts final : public rtl::TextReader::LineSink {
public:
    void Clear() noexcept;
    void Take(std::string_view piece) override;

    bool HasSpace() const noexcept { return spaceSeen_; }
    const TextPart& First() const noexcept { return first_; }
    const TextPart& Second() const noexcept { return second_; }

private:
    TextPart first_;
    TextPart second_;
    bool spaceSeen_ = false;
};

}  // namespace range
