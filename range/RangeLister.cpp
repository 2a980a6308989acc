// Range listing: a sequential walk below 3 and primesieve's segmented sieve from 3 on.
#include "RangeLister.h"

#include "NumberTests.h"

#include <algorithm>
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

namespace {

// Decimal text of a value below 2^32, two digits at a time: the run's hottest work after sieving.
char* WriteDecimal(char* out, std::uint32_t value) noexcept
{
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    int digits = 1;
    for (std::uint64_t bound = 10; digits < 10 && value >= bound; bound *= 10)
        ++digits;
    char* const end = out + digits;
    char* p = end;
    while (value >= 100) {
        const std::uint32_t pair = (value % 100) * 2;
        value /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (value >= 10) {
        *--p = kPairs[value * 2 + 1];
        *--p = kPairs[value * 2];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    return end;
}

}  // namespace

inline void RangeLister::Add(std::int64_t k)
{
    char* const start = buffer_.get() + used_;
    char* digits = start;
    if (k < 0)
        *digits++ = '-';
    char* const end = WriteDecimal(digits, static_cast<std::uint32_t>(k < 0 ? -k : k));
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
