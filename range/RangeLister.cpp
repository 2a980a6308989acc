// Range listing: a sequential walk below 3 and primesieve's segmented sieve from 3 on.
#include "RangeLister.h"

#include "NumberTests.h"

#include <algorithm>
#include <charconv>
#include <primesieve.hpp>

namespace range {

namespace {

// Room after the block limit for one more number's text ("-2147483648" and '\n').
constexpr std::size_t kSlack = 16;

}  // namespace

RangeLister::RangeLister(DisplayTargets& display)
    : display_(display), buffer_(std::make_unique<char[]>(kBlockBytes + kSlack))
{
}

RangeLister::~RangeLister() = default;

inline void RangeLister::Add(std::int64_t k)
{
    char* const start = buffer_.get() + used_;
    char* const end = std::to_chars(start, start + kSlack, k).ptr;
    if (!Contains13({start, static_cast<std::size_t>(end - start)}))
        ++tally_.without13;
    *end = '\n';
    used_ = static_cast<std::size_t>(end + 1 - buffer_.get());
    ++lines_;
    if (used_ >= kBlockBytes)
        Flush();
}

void RangeLister::Flush()
{
    if (lines_ == 0)
        return;
    const ListedBlock block{{buffer_.get(), used_}, lines_};
    tally_.listed += lines_;
    used_ = 0;
    lines_ = 0;
    display_.AppendListed(block);
}

RangeLister::Tally RangeLister::List(std::int32_t first, std::int32_t last)
{
    tally_ = {};
    used_ = 0;
    lines_ = 0;
    // 64-bit loop variables, so a range ending at the largest 32-bit value ends.
    const std::int64_t lowEnd = std::min<std::int64_t>(last, 2);
    for (std::int64_t k = first; k <= lowEnd; ++k)
        Add(k);
    if (last >= 3) {
        const auto stop = static_cast<std::uint64_t>(last);
        primesieve::iterator primes(static_cast<std::uint64_t>(std::max<std::int32_t>(first, 3)), stop);
        for (std::uint64_t p = primes.next_prime(); p <= stop; p = primes.next_prime())
            Add(static_cast<std::int64_t>(p));
    }
    Flush();
    return tally_;
}

}  // namespace range
