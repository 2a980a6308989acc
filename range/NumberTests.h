// The two tests applied to every number of a range: the divisor test and the "13" test.
#pragma once

#include <cstdint>
#include <string_view>

namespace range {

// True when no integer from 2 up to n - 1 divides n: every n of 2 or less passes, and for n of 3
// or more exactly the primes do.
bool PassesTrialDivision(std::int32_t n) noexcept;

// True when the text holds the digit pair "13" anywhere.
inline bool Contains13(std::string_view text) noexcept
{
    for (std::size_t j = 1; j < text.size(); ++j) {
        if (text[j] == '3' && text[j - 1] == '1')
            return true;
    }
    return false;
}

}  // namespace range
