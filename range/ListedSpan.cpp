// Spans of listed numbers: their tables, and the lines found from them.
#include "ListedSpan.h"

#include "Thirteen.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <primesieve.hpp>

namespace range {

namespace {

// Builds spans of listed numbers and answers where a line's number and bytes lie without holding
// the text. A consecutive span needs arithmetic alone. A primes span is sieved once, leaving
// running totals per block and its last numbers in a tail. Lookups try the tail first, then search
// the totals for the block and sieve that block again through a per-thread cache. Both kinds must
// agree on one byte rule: a number's digits, its sign if any, and one '\n'.
constexpr std::int64_t kBlockSize = std::int64_t{1} << ListedSpan::kBlockBits;

int Digits(std::uint64_t magnitude) noexcept
{
    int digits = 1;
    // The test on digits comes first because ten to the nineteenth is the largest power of ten
    // that fits in 64 bits; a further bound would have wrapped round.
    for (std::uint64_t bound = 10; digits < 20 && magnitude >= bound; bound *= 10)
        ++digits;
    return digits;
}

// Bytes of the texts of the non-negative lo..hi, a '\n' after each.
std::uint64_t NonNegativeBytes(std::uint64_t lo, std::uint64_t hi) noexcept
{
    std::uint64_t bytes = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 9;
    // Each pass takes the numbers of one length: 0..9, 10..99 and so on, with 0 counted as one
    // digit. For 8..12 the first pass adds 2 * 2 and the second 3 * 3, 13 bytes in all.
    for (std::uint64_t digits = 1; start <= hi; ++digits) {
        const std::uint64_t from = std::max(lo, start);
        const std::uint64_t to = std::min(hi, end);
        if (from <= to)
            bytes += (to - from + 1) * (digits + 1);
        start = end + 1;
        end = end * 10 + 9;
    }
    return bytes;
}

// The last few blocks sieved on this thread, the most recent first.
struct BlockCache {
    static constexpr std::size_t kBlocks = 8;
    struct Entry {
        // An entry without primes is an unused one; its block number 0 means nothing until then.
        std::int64_t block = 0;
        std::shared_ptr<const std::vector<std::uint32_t>> primes;
    };
    std::array<Entry, kBlocks> entries{};
};

}  // namespace

// Writes no terminating zero, so callers must go by the returned length.
std::size_t ListedSpan::Format(std::int64_t n, char* out) noexcept
{
    return static_cast<std::size_t>(std::to_chars(out, out + kMaxText, n).ptr - out);
}

std::string ListedSpan::Text(std::int64_t n)
{
    char text[kMaxText + 9];
    return {text, Format(n, text)};
}

std::uint64_t ListedSpan::DecimalBytes(std::int64_t lo, std::int64_t hi) noexcept
{
    if (hi < lo)
        return 0;
    std::uint64_t bytes = 0;
    if (lo < 0) {
        // -a..-b: the magnitudes b..a, each text one byte longer for its sign.
        const std::int64_t negativeEnd = std::min<std::int64_t>(hi, -1);
        // For -12..3, a is 12 and b is 1: 27 bytes for the texts of 1..12 and 12 for the signs,
        // then 8 for 0..3, 47 in all.
        const auto a = static_cast<std::uint64_t>(-lo);
        const auto b = static_cast<std::uint64_t>(-negativeEnd);
        bytes += NonNegativeBytes(b, a) + (a - b + 1);
    }
    if (hi >= 0)
        bytes += NonNegativeBytes(static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0)), static_cast<std::uint64_t>(hi));
    return bytes;
}

// The list covers the whole block, whatever the span's own lo and hi, so users must skip primes
// before lo and stop by hi or by the line count.
std::shared_ptr<const std::vector<std::uint32_t>> ListedSpan::BlockPrimes(std::int64_t block)
{
    thread_local BlockCache cache;
    auto& entries = cache.entries;
    // The check for a list keeps an unused entry, whose block is 0 too, from passing for block 0.
    const auto held = std::find_if(entries.begin(), entries.end(),
                                   [block](const BlockCache::Entry& entry) { return entry.primes && entry.block == block; });
    if (held != entries.end()) {
        // Move it to the front: a screenful of lines asks for the same block again and again.
        std::rotate(entries.begin(), held, held + 1);
        return entries[0].primes;
    }
    auto primes = std::make_shared<std::vector<std::uint32_t>>();
    const auto start = static_cast<std::uint64_t>(block * kBlockSize);
    // Sieved before the entries shift, so a sieve that throws leaves the cache as it was.
    primesieve::generate_primes(start, start + kBlockSize - 1, primes.get());
    // The least recent goes, the new block comes first.
    std::rotate(entries.rbegin(), entries.rbegin() + 1, entries.rend());
    entries[0] = {block, std::move(primes)};
    return entries[0].primes;
}

// ForEach passes the number on its first line, itself a prime, so that number is the first one
// visited. The plain function pointer and context let the header's template hand over any callable
// while the sieve's type is only declared there.
void ListedSpan::SievePrimes(std::uint64_t first, std::uint64_t count, void (*visit)(void*, std::int64_t), void* context)
{
    primesieve::iterator primes(first);
    for (std::uint64_t i = 0; i < count; ++i)
        visit(context, static_cast<std::int64_t>(primes.next_prime()));
}

ListedSpan ListedSpan::Consecutive(std::int64_t lo, std::int64_t hi)
{
    ListedSpan span(SpanKind::Consecutive, lo, hi);
    // With hi below lo the span keeps its zero counts and has no lines.
    if (hi >= lo) {
        span.lines_ = static_cast<std::uint64_t>(hi - lo + 1);
        span.bytes_ = DecimalBytes(lo, hi);
        span.without13_ = CountWithout13(lo, hi);
    }
    return span;
}

ListedSpan ListedSpan::Primes(std::int64_t lo, std::int64_t hi)
{
    primesieve::iterator sieve;
    return Primes(lo, hi, sieve);
}

ListedSpan ListedSpan::Primes(std::int64_t lo, std::int64_t hi, primesieve::iterator& sieve)
{
    ListedSpan span(SpanKind::Primes, lo, hi);
    if (hi < lo)
        return span;
    span.firstBlock_ = lo / kBlockSize;
    const auto blocks = static_cast<std::size_t>(hi / kBlockSize - span.firstBlock_ + 1);
    // One slot more than there are blocks: slot 0 stays 0 and the last becomes the total.
    span.lineStart_.assign(blocks + 1, 0);
    span.byteStart_.assign(blocks + 1, 0);
    std::uint64_t* const lines = span.lineStart_.data();
    std::uint64_t* const bytes = span.byteStart_.data();
    // Counted per block first (in the slot after the block's), summed ahead at the end.
    const auto stop = static_cast<std::uint64_t>(hi);
    sieve.jump_to(static_cast<std::uint64_t>(lo), stop);
    std::uint64_t with13 = 0;
    AscendingThirteen thirteen;
    // Both carry over from buffer to buffer, which works because the primes only ascend: a prime
    // not yet counted and below nextPower takes bytesEach bytes.
    std::uint64_t nextPower = 10;
    std::uint64_t bytesEach = 2;  // digits and '\n'
    const auto firstBlock = static_cast<std::uint64_t>(span.firstBlock_);
    // The hottest part of a run goes a buffer of the sieve's at a time, and its tables a block
    // at a time: the buffer is sorted, so a block's lines are found by a search at its edges and
    // its bytes are its lines times their length, split where a power of ten falls in it.
    for (bool more = true; more;) {
        sieve.generate_next_primes();
        const std::uint64_t* const primes = sieve.primes_;
        std::size_t count = sieve.size_;
        if (primes[count - 1] >= stop) {
            more = false;
            // The sieve's buffer can run past hi, so it is cut here, with hi kept if it is prime.
            // A range such as 24..28 leaves a count of 0, and the steps below then add nothing.
            count = static_cast<std::size_t>(std::upper_bound(primes, primes + count, stop) - primes);
        }
        with13 += thirteen.Count(primes, count);
        for (std::size_t i = 0; i < count;) {
            const std::uint64_t block = primes[i] >> kBlockBits;
            const std::uint64_t end = (block + 1) << kBlockBits;
            const std::size_t blockEnd = primes[count - 1] < end ? count : static_cast<std::size_t>(std::lower_bound(primes + i, primes + count, end) - primes);
            const auto slot = static_cast<std::size_t>(block - firstBlock) + 1;
            // Added rather than set, since a block's primes may be spread over two buffers.
            lines[slot] += blockEnd - i;
            // With 97, 101, 103 and nextPower at 100, 97 adds 3 bytes here, and the other two add
            // 4 each after the loop. When lo is large, the first passes find nothing shorter and
            // just raise the power.
            for (; primes[blockEnd - 1] >= nextPower; nextPower *= 10, ++bytesEach) {
                const auto shorter = static_cast<std::size_t>(std::lower_bound(primes + i, primes + blockEnd, nextPower) - primes);
                bytes[slot] += (shorter - i) * bytesEach;
                i = shorter;
            }
            bytes[slot] += (blockEnd - i) * bytesEach;
            i = blockEnd;
        }
        // The last primes seen, for the tail.
        const std::size_t kept = std::min<std::size_t>(count, kTail);
        // Older numbers stay only where the new ones leave room: a full tail of 16 and a last
        // buffer of 3 keep the newest 13 of the old, moved to the front so the tail stays
        // ascending.
        const std::size_t stay = std::min<std::size_t>(span.tailCount_, kTail - kept);
        std::copy(span.tail_.begin() + (span.tailCount_ - stay), span.tail_.begin() + span.tailCount_, span.tail_.begin());
        for (std::size_t k = 0; k < kept; ++k)
            span.tail_[stay + k] = static_cast<std::uint32_t>(primes[count - kept + k]);
        span.tailCount_ = static_cast<std::uint32_t>(stay + kept);
    }
    // Counts of 3 and 5 sit in the slots as 0, 3, 5 and become 0, 3, 8: the lines before each
    // block, then the total.
    for (std::size_t b = 1; b <= blocks; ++b) {
        lines[b] += lines[b - 1];
        bytes[b] += bytes[b - 1];
    }
    span.lines_ = lines[blocks];
    span.bytes_ = bytes[blocks];
    span.without13_ = span.lines_ - with13;
    return span;
}

std::uint64_t ListedSpan::MemoryBytes() const noexcept
{
    return sizeof(*this) + (lineStart_.capacity() + byteStart_.capacity()) * sizeof(std::uint64_t);
}

std::size_t ListedSpan::FirstIndexIn(std::size_t block) const
{
    // Only the first block can hold primes below lo. For lo = 10 its list starts 2, 3, 5, 7, 11,
    // so the span starts at index 4.
    if (block != 0)
        return 0;
    const auto primes = BlockPrimes(firstBlock_);
    return static_cast<std::size_t>(std::lower_bound(primes->begin(), primes->end(), static_cast<std::uint64_t>(lo_)) - primes->begin());
}

ListedSpan::Place ListedSpan::PlaceOf(std::uint64_t line) const
{
    // The last block whose first line is at or before this one.
    const auto after = std::upper_bound(lineStart_.begin(), lineStart_.end() - 1, line);
    const auto block = static_cast<std::size_t>(after - lineStart_.begin()) - 1;
    return {block, FirstIndexIn(block) + static_cast<std::size_t>(line - lineStart_[block])};
}

std::int64_t ListedSpan::Number(std::uint64_t line) const
{
    if (kind_ == SpanKind::Consecutive)
        return lo_ + static_cast<std::int64_t>(line);
    if (line >= TailStart())
        return static_cast<std::int64_t>(tail_[line - TailStart()]);
    const Place place = PlaceOf(line);
    // The list is held until the end of this statement, and the number is copied out of it before
    // then.
    return static_cast<std::int64_t>((*BlockPrimes(firstBlock_ + static_cast<std::int64_t>(place.block)))[place.index]);
}

std::uint64_t ListedSpan::ByteOf(std::uint64_t line) const
{
    if (line == 0)
        return 0;
    if (kind_ == SpanKind::Consecutive)
        return DecimalBytes(lo_, lo_ + static_cast<std::int64_t>(line) - 1);
    // The end of the text is a valid question, but no block holds that line, so it must be
    // answered before the tables are searched.
    if (line >= lines_)
        return bytes_;
    if (line >= TailStart()) {
        std::uint64_t bytes = bytes_;
        for (std::uint64_t l = line; l < lines_; ++l)
            bytes -= static_cast<std::uint64_t>(Digits(tail_[l - TailStart()])) + 1;
        return bytes;
    }
    const Place place = PlaceOf(line);
    const auto primes = BlockPrimes(firstBlock_ + static_cast<std::int64_t>(place.block));
    std::uint64_t bytes = byteStart_[place.block];
    for (std::size_t i = FirstIndexIn(place.block); i < place.index; ++i)
        bytes += static_cast<std::uint64_t>(Digits((*primes)[i])) + 1;
    return bytes;
}

std::uint64_t ListedSpan::LineAt(std::uint64_t byte) const
{
    if (kind_ == SpanKind::Consecutive) {
        // The last line that starts at or before the byte; ByteOf grows with the line.
        std::uint64_t low = 0;
        std::uint64_t high = lines_ - 1;
        while (low < high) {
            const std::uint64_t middle = low + (high - low + 1) / 2;
            if (ByteOf(middle) <= byte)
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }
    const auto after = std::upper_bound(byteStart_.begin(), byteStart_.end() - 1, byte);
    const auto block = static_cast<std::size_t>(after - byteStart_.begin()) - 1;
    const auto primes = BlockPrimes(firstBlock_ + static_cast<std::int64_t>(block));
    std::uint64_t line = lineStart_[block];
    std::uint64_t start = byteStart_[block];
    // No bound on i is needed for a byte below Bytes(): it lies before the next block's start, so
    // the walk ends among this block's primes. A line's '\n' belongs to that line.
    for (std::size_t i = FirstIndexIn(block);; ++i, ++line) {
        const std::uint64_t next = start + static_cast<std::uint64_t>(Digits((*primes)[i])) + 1;
        if (byte < next || line + 1 == lines_)
            return line;
        start = next;
    }
}

void ListedSpan::AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const
{
    char text[kMaxText + 9];
    ForEach(from, to, [&](std::int64_t n) {
        // The buffer is longer than the longest text, which leaves room for the '\n' put after it.
        const std::size_t length = Format(n, text);
        text[length] = '\n';
        out.append(text, length + 1);
    });
}

}  // namespace range
