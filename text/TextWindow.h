// The part of the document an accessibility interface with int offsets is shown.
#pragma once

#include "LineStore.h"

#include <cstdint>

namespace text {

// Offsets of an accessibility interface are `int` and each of its replies travels as one bus
// message, so a document of more UTF-16 units than kUnits (a listing of the full 32-bit range
// has about 25 thousand million) is shown a window of it: kUnits units that start at a multiple
// of kStep at or before the caret, or before the first line shown when that is close enough to
// the caret to fit too. The caret's line and the lines on screen near it are then inside. A
// smaller document is shown whole. A reply of the whole window is 4 MiB of UTF-16, far under
// the bus's message limit, and is made in a few milliseconds.
class TextWindow {
public:
    static constexpr std::uint64_t kUnits = std::uint64_t{1} << 21;
    static constexpr std::uint64_t kStep = kUnits / 2;

    TextWindow(const LineStore& store, TextPos caret, std::uint64_t topLine);

    int Offset(TextPos pos) const;  // clamped to the window
    TextPos Pos(int offset) const;  // clamped to the window
    int Length() const noexcept { return static_cast<int>(length_); }
    // Where the window starts in the whole text's UTF-16 units.
    std::uint64_t Start() const noexcept { return start_; }

private:
    const LineStore& store_;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace text
