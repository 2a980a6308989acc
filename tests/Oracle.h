// Independent checks that the fast number tests are held against.
#pragma once

#include <cstdint>
#include <string>

namespace oracle {

// The divisor test exactly as defined: every d from 2 to n - 1, no early exit, no bound.
inline bool LiteralTrialDivision(std::int32_t n)
{
    bool divisible = false;
    for (std::int32_t d = 2; d < n; ++d) {
        if (n % d == 0)
            divisible = true;
    }
    return !divisible;
}

// The same answer by trial division up to the square root, fast enough near 2^31.
inline bool SquareRootTrialDivision(std::int64_t n)
{
    if (n <= 2)
        return true;
    for (std::int64_t d = 2; d * d <= n; ++d) {
        if (n % d == 0)
            return false;
    }
    return true;
}

inline bool HasThirteen(std::int64_t n)
{
    return std::to_string(n).find("13") != std::string::npos;
}

}  // namespace oracle
