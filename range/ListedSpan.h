// Listed numbers held as what they are, not as text: a run of consecutive integers or the primes
// of a range, with small tables that find any line's number and byte offset without the text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace primesieve {
struct iterator;
}

namespace range {

enum class SpanKind {
    Consecutive,  // every integer of lo..hi: line i is lo + i
    Primes,       // the primes of lo..hi
};

// The lines of a listing: each listed number's decimal text followed by '\n'. Line numbers,
// byte offsets and counts are 64-bit, as the full 32-bit range lists more than 2^31 numbers.
// A primes span keeps, for each block of 2^16 numbers it touches, how many lines and bytes
// come before the block; a line's number is then found by sieving that one block (a few
// microseconds), and the last few blocks sieved are kept for each thread.
class ListedSpan {
public:
    static constexpr int kBlockBits = 16;
    // Longest text of a 32-bit value: "-2147483648".
    static constexpr std::size_t kMaxText = 11;

    static ListedSpan Consecutive(std::int64_t lo, std::int64_t hi);
    // Sieves lo..hi once (lo >= 0) to fill the tables and the count without "13".
    static ListedSpan Primes(std::int64_t lo, std::int64_t hi);
    // The same with a sieve of the caller's, moved to lo: one kept from span to span on a thread
    // keeps its memory, which saves about a tenth of the time of a chunk of 2^22 numbers.
    static ListedSpan Primes(std::int64_t lo, std::int64_t hi, primesieve::iterator& sieve);

    SpanKind Kind() const noexcept { return kind_; }
    std::int64_t Lo() const noexcept { return lo_; }
    std::int64_t Hi() const noexcept { return hi_; }
    std::uint64_t Lines() const noexcept { return lines_; }
    // Bytes of the text, a '\n' counted after every line.
    std::uint64_t Bytes() const noexcept { return bytes_; }
    std::uint64_t Without13() const noexcept { return without13_; }
    // Memory the span holds for its tables.
    std::uint64_t MemoryBytes() const noexcept;

    // The number on a line (line < Lines()).
    std::int64_t Number(std::uint64_t line) const;
    std::int64_t First() const { return Number(0); }
    std::int64_t Last() const { return Number(lines_ - 1); }
    // Bytes before a line (line <= Lines()).
    std::uint64_t ByteOf(std::uint64_t line) const;
    // The line that holds a byte offset (byte < Bytes()).
    std::uint64_t LineAt(std::uint64_t byte) const;
    // Appends the texts of lines from..to-1, each followed by '\n'.
    void AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const;

    // Calls visit(number) for lines from..to-1 in order.
    template <class Visit>
    void ForEach(std::uint64_t from, std::uint64_t to, Visit&& visit) const;

    // Writes the decimal text of n, a 32-bit value, to out (room for kMaxText) and returns its length.
    static std::size_t Format(std::int64_t n, char* out) noexcept;
    static std::string Text(std::int64_t n);
    // Bytes of the texts of lo..hi, a '\n' after each.
    static std::uint64_t DecimalBytes(std::int64_t lo, std::int64_t hi) noexcept;
    // The primes of block b (numbers b * 2^16 .. b * 2^16 + 2^16 - 1), from a per-thread cache.
    // Shared, so that a later call that drops it from the cache leaves a caller's copy whole.
    static std::shared_ptr<const std::vector<std::uint32_t>> BlockPrimes(std::int64_t block);

private:
    ListedSpan(SpanKind kind, std::int64_t lo, std::int64_t hi) : kind_(kind), lo_(lo), hi_(hi) {}

    // Visits `count` primes from `first` on with one sieve, for long stretches of lines.
    static void SievePrimes(std::uint64_t first, std::uint64_t count, void (*visit)(void*, std::int64_t), void* context);

    // For a primes span: the block holding a line, and where that line's prime is in the
    // block's list.
    struct Place {
        std::size_t block;   // index into the tables
        std::size_t index;   // index into BlockPrimes
    };
    Place PlaceOf(std::uint64_t line) const;
    std::size_t FirstIndexIn(std::size_t block) const;

    SpanKind kind_;
    std::int64_t lo_;
    std::int64_t hi_;
    std::uint64_t lines_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t without13_ = 0;
    // A primes span's last numbers, which a memo that follows the end shows at every append: had
    // without finding their block again (tail_[tailCount_ - 1] is the last). A run of short lines
    // makes a span a line, hundreds of thousands of them, so only a screenful's worth is kept.
    static constexpr std::size_t kTail = 16;
    std::array<std::uint32_t, kTail> tail_{};
    std::uint32_t tailCount_ = 0;
    std::uint64_t TailStart() const noexcept { return lines_ - tailCount_; }
    std::int64_t firstBlock_ = 0;
    std::vector<std::uint64_t> lineStart_;  // lines before each block touched, and the total
    std::vector<std::uint64_t> byteStart_;  // bytes before each block touched, and the total
};

template <class Visit>
void ListedSpan::ForEach(std::uint64_t from, std::uint64_t to, Visit&& visit) const
{
    if (from >= to)
        return;
    if (kind_ == SpanKind::Consecutive) {
        for (std::uint64_t line = from; line < to; ++line)
            visit(lo_ + static_cast<std::int64_t>(line));
        return;
    }
    if (from >= TailStart()) {
        for (std::uint64_t line = from; line < to; ++line)
            visit(static_cast<std::int64_t>(tail_[line - TailStart()]));
        return;
    }
    if (to - from > (std::uint64_t{1} << kBlockBits)) {
        // Many lines: one sieve through them rather than one per block.
        SievePrimes(static_cast<std::uint64_t>(Number(from)), to - from,
                    [](void* context, std::int64_t n) { (*static_cast<Visit*>(context))(n); }, &visit);
        return;
    }
    Place place = PlaceOf(from);
    for (std::uint64_t line = from; line < to;) {
        const auto held = BlockPrimes(firstBlock_ + static_cast<std::int64_t>(place.block));
        const std::vector<std::uint32_t>& primes = *held;
        for (; place.index < primes.size() && line < to && primes[place.index] <= hi_; ++place.index, ++line)
            visit(static_cast<std::int64_t>(primes[place.index]));
        ++place.block;
        place.index = 0;
    }
}

}  // namespace range
