// Where the wrapped rows of a long line start, kept a row at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace text {

// The byte where each row starts and, for a line that is not ASCII, its UTF-16 index too (for an
// ASCII line a byte is a unit, and `units` stays empty). The first row starts at 0. A row is
// added in amortised constant time however the line is encoded, and one for which there is no
// memory is not added at all: both lists always hold the same rows.
struct RowStarts {
    bool ascii = true;
    std::vector<std::size_t> bytes;
    std::vector<int> units;

    int Known() const noexcept { return static_cast<int>(bytes.size()); }
    int Unit(std::size_t row) const noexcept { return ascii ? static_cast<int>(bytes[row]) : units[row]; }
    // Back to the first row alone, for a line of that encoding.
    void Begin(bool asciiLine);
    void Add(std::size_t byte, int unit);
    void KeepFirst(std::size_t rows) noexcept;
};

}  // namespace text
