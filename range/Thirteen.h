// The "13" test by digits: for one number, and counted over a run of consecutive integers.
#pragma once

#include <array>
#include <cstdint>

namespace range {

// True when the decimal text of the number with this magnitude holds "13". A minus sign never
// takes part in a "13", so a negative number's text holds it exactly when its magnitude's does.
bool HasThirteen(std::uint32_t magnitude) noexcept;

inline bool HasThirteen(std::int64_t n) noexcept
{
    return HasThirteen(static_cast<std::uint32_t>(n < 0 ? -n : n));
}

namespace detail {
// Flags of each zero-padded 4-digit group 0000..9999: 1 holds "13", 2 starts with '3', 4 ends
// with '1'.
extern const std::array<std::uint8_t, 10000> kGroupFlags;
}  // namespace detail

// The "13" test for numbers that come in increasing order, as a sieve gives primes: the digits
// above the last four are looked at only when they change, every 10,000 numbers at most.
class AscendingThirteen {
public:
    bool Has(std::uint32_t n) noexcept
    {
        if (n >= end_)
            Move(n);
        const std::uint8_t low = detail::kGroupFlags[n - base_];
        return upperHas_ || (low & 1) != 0 || (upperEndsWith1_ && (low & 2) != 0);
    }

private:
    void Move(std::uint32_t n) noexcept;

    std::uint32_t base_ = 0;
    std::uint64_t end_ = 0;
    bool upperHas_ = false;
    bool upperEndsWith1_ = false;
};

// How many integers of lo..hi (at most 32-bit values) have no "13" in their decimal text,
// found digit by digit without visiting each number. Zero when hi < lo.
std::uint64_t CountWithout13(std::int64_t lo, std::int64_t hi) noexcept;

}  // namespace range
