// The text of listed numbers: decimal lines in one growing buffer, with the count without "13".
#pragma once

#include "DisplayTargets.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace range {

class ListingText {
public:
    explicit ListingText(std::size_t initialBytes = 64 * 1024);

    // Appends k's decimal text and '\n'.
    void Add(std::int64_t k);

    std::size_t Bytes() const noexcept { return used_; }
    std::size_t Lines() const noexcept { return lines_; }
    std::uint64_t Without13() const noexcept { return without13_; }
    ListedBlock Block() const noexcept { return {{buffer_.get(), used_}, lines_}; }
    // Empties the text and its counts; the buffer is kept.
    void Clear() noexcept;

private:
    void Grow();

    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::size_t lines_ = 0;
    std::uint64_t without13_ = 0;
};

// Adds every number from lo to hi inclusive that passes the divisor test, in increasing order:
// all numbers of 2 or less, then the primes by primesieve's segmented sieve. Whenever the text
// reaches `limit` bytes, `full` is called and may empty it.
void ListSpan(std::int64_t lo, std::int64_t hi, ListingText& text, std::size_t limit, const std::function<void()>& full);

}  // namespace range
