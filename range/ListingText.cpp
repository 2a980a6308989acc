// Formatting and sieving of listed numbers.
#include "ListingText.h"

#include "NumberTests.h"

#include <algorithm>
#include <cstring>
#include <primesieve.hpp>

namespace range {

namespace {

// Room for one more number's text ("-2147483648" and '\n').
constexpr std::size_t kSlack = 16;

// Decimal text of a value below 2^32, two digits at a time: the hottest work after sieving.
char* WriteDecimal(char* out, std::uint32_t value) noexcept
{
    // The two digits of v stand at v * 2. For 1305, "05" is copied from position 10, then "13"
    // from position 26, filling the text from its end backwards.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    int digits = 1;
    // bound is 64-bit because it reaches 10^10, beyond 32 bits, for a ten-digit value.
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

// The slack makes the capacity at least 32 even for 0 initial bytes, so doubling it once frees
// enough room for a number. The bytes start out unset; used_ marks how many hold text.
ListingText::ListingText(std::size_t initialBytes)
    : buffer_(std::make_unique_for_overwrite<char[]>(std::max(initialBytes, kSlack) + kSlack)),
      capacity_(std::max(initialBytes, kSlack) + kSlack)
{
}

void ListingText::Clear() noexcept
{
    used_ = 0;
    lines_ = 0;
    without13_ = 0;
}

void ListingText::Grow()
{
    const std::size_t capacity = capacity_ * 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    // Only the used bytes move, and the old buffer is then freed, so Add takes its pointer after
    // calling Grow.
    std::memcpy(bigger.get(), buffer_.get(), used_);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
}

void ListingText::Add(std::int64_t k)
{
    if (capacity_ - used_ < kSlack)
        Grow();
    char* const start = buffer_.get() + used_;
    char* digits = start;
    if (k < 0)
        *digits++ = '-';
    // Negated in 64 bits: -2147483648 becomes 2147483648, which fits an unsigned 32-bit value.
    char* const end = WriteDecimal(digits, static_cast<std::uint32_t>(k < 0 ? -k : k));
    if (!Contains13({start, static_cast<std::size_t>(end - start)}))
        ++without13_;
    *end = '\n';
    used_ = static_cast<std::size_t>(end + 1 - buffer_.get());
    ++lines_;
}

void ListSpan(std::int64_t lo, std::int64_t hi, ListingText& text, std::size_t limit, const std::function<void()>& full)
{
    // 64-bit loop variables, so a span ending at the largest 32-bit value ends.
    const std::int64_t lowEnd = std::min<std::int64_t>(hi, 2);
    for (std::int64_t k = lo; k <= lowEnd; ++k) {
        text.Add(k);
        // Tested after the number is added, so the text can pass limit by part of a line. If
        // `full` leaves the text as it is, it is called again after the next number.
        if (text.Bytes() >= limit)
            full();
    }
    if (hi < 3)
        return;
    const auto stop = static_cast<std::uint64_t>(hi);
    primesieve::iterator primes(static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 3)), stop);
    // A remainder below limit stays in the text without a call to `full`, for the caller to take.
    for (std::uint64_t p = primes.next_prime(); p <= stop; p = primes.next_prime()) {
        text.Add(static_cast<std::int64_t>(p));
        if (text.Bytes() >= limit)
            full();
    }
}

}  // namespace range
