// The "13" test by digits: for one number, counted over increasing numbers, and counted over a run
// of consecutive integers.
#pragma once

#include <array>
#include <cstddef>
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
// Flags of each zero-padded 4-digit group 0000..9999.
enum GroupFlag : std::uint8_t {
    kHolds13 = 1,
    kStartsWith3 = 2,
    kEndsWith1 = 4,
    kAlways = 8,  // set in every group, so that one mask can say "every number holds it"
};
extern const std::array<std::uint8_t, 10000> kGroupFlags;
// Which flags of the last four digits make a "13" in a number whose digits above them are those
// of `upper`: kHolds13, with kStartsWith3 too when `upper` ends with '1', or kAlways when
// `upper` holds "13" itself. Leading zeros never make a "13", so a padded group needs no care.
std::uint8_t MaskAbove(std::uint32_t upper) noexcept;
}  // namespace detail

// The "13" test for numbers that come in increasing order, as a sieve gives primes: the digits
// above the last four are looked at only when they change, every 10,000 numbers at most, and
// each number then costs one table look-up and no branch.
class AscendingThirteen {
public:
    // How many of these numbers hold "13"; they increase, and lie above those of earlier calls.
    std::uint64_t Count(const std::uint64_t* numbers, std::size_t count) noexcept;

private:
    std::uint64_t upper_ = ~std::uint64_t{0};
    std::uint8_t mask_ = 0;
};

// How many integers of lo..hi (at most 32-bit values) have no "13" in their decimal text,
// found digit by digit without visiting each number. Zero when hi < lo.
std::uint64_t CountWithout13(std::int64_t lo, std::int64_t hi) noexcept;

}  // namespace range
