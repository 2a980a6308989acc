// The "13" test by digits: for one number, and counted over a run of consecutive integers.
#pragma once

#include <cstdint>

namespace range {

// True when the decimal text of the number with this magnitude holds "13". A minus sign never
// takes part in a "13", so a negative number's text holds it exactly when its magnitude's does.
bool HasThirteen(std::uint32_t magnitude) noexcept;

inline bool HasThirteen(std::int64_t n) noexcept
{
    return HasThirteen(static_cast<std::uint32_t>(n < 0 ? -n : n));
}

// How many integers of lo..hi (at most 32-bit values) have no "13" in their decimal text,
// found digit by digit without visiting each number. Zero when hi < lo.
std::uint64_t CountWithout13(std::int64_t lo, std::int64_t hi) noexcept;

}  // namespace range
