// The part of the document an accessibility interface with int offsets is shown, and where it stays.
#pragma once

#include "LineStore.h"

#include <cstdint>

namespace text {

// Offsets of an accessibility interface are `int` and each of its replies travels as one bus
// message, so a document of more UTF-16 units than kUnits (a listing of the full 32-bit range
// has about 25 thousand million) is shown a window of it; a smaller document is shown whole.
// What a client of the interface may rely on:
// - The lines inside the window are whole: it starts at a line's start and ends after a line's
//   '\n' or at the text's end, unless a line longer than the window leaves no line boundary in
//   reach (then it starts or ends inside that line).
// - Its length is never 0 while the document holds text.
// - It stays where it is while the places that matter to the client stay inside it, so that an
//   offset the client sets reads back as set. It moves (Reach) only when the caret or the view
//   leaves it, to lie around the place that left, and an edit moves it only with its first line.
// A reply of the whole window is 1 MiB of UTF-16, far under the bus's message limit, and asking
// where each of its characters shows, as a client's range query does, is half a million short
// calls: a few milliseconds.
class TextWindow {
public:
    static constexpr std::uint64_t kUnits = std::uint64_t{1} << 19;

    explicit TextWindow(const LineStore& store) noexcept : store_(&store) {}

    // A window onto another document, placed at its start.
    void View(const LineStore& store) noexcept;

    // Where the window starts in the whole text's UTF-16 units, and how many it holds.
    std::uint64_t Start() const;
    int Length() const;
    int Offset(TextPos pos) const;  // clamped to the window
    TextPos Pos(int offset) const;  // clamped to the window

    // Whether a place is inside, its end included (an offset of Length() reads back as set).
    bool Holds(TextPos pos) const;
    // Places the window around a place that is not inside; false when it was inside already.
    bool Reach(TextPos pos);
    // After a change of the text: the window keeps to its first line.
    void TextReplaced(const TextChange& change) noexcept;

private:
    void Refresh() const;
    std::uint64_t EndFrom(std::uint64_t start, std::uint64_t total) const;

    const LineStore* store_;
    // The window starts `unit` UTF-16 units into this line (0 but for a line longer than it).
    std::uint64_t line_ = 0;
    std::uint64_t unit_ = 0;
    // The extent, for the store's version and the place above it was worked out for.
    mutable std::uint64_t version_ = UINT64_MAX;
    mutable std::uint64_t start_ = 0;
    mutable std::uint64_t length_ = 0;
};

}  // namespace text
