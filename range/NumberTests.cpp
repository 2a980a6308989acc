// The divisor test, answered by a deterministic primality test instead of n - 2 divisions.
#include "NumberTests.h"

namespace range {

namespace {

std::uint64_t PowMod(std::uint64_t base, std::uint64_t exponent, std::uint64_t modulus) noexcept
{
    std::uint64_t result = 1;
    base %= modulus;
    while (exponent > 0) {
        if (exponent & 1)
            result = result * base % modulus;  // both below 2^32, so the product fits 64 bits
        base = base * base % modulus;
        exponent >>= 1;
    }
    return result;
}

// One Miller-Rabin round: false when the base proves n composite.
bool StrongProbablePrime(std::uint64_t n, std::uint64_t base) noexcept
{
    std::uint64_t d = n - 1;
    int s = 0;
    while ((d & 1) == 0) {
        d >>= 1;
        ++s;
    }
    std::uint64_t x = PowMod(base, d, n);
    if (x == 1 || x == n - 1)
        return true;
    for (int r = 1; r < s; ++r) {
        x = x * x % n;
        if (x == n - 1)
            return true;
    }
    return false;
}

}  // namespace

bool PassesTrialDivision(std::int32_t n) noexcept
{
    if (n <= 2)
        return true;  // no divisor is tried at all
    const auto m = static_cast<std::uint64_t>(n);
    for (const std::uint64_t p : {2U, 3U, 5U, 7U, 11U, 13U, 17U, 19U, 23U, 29U, 31U, 37U}) {
        if (m % p == 0)
            return m == p;
    }
    if (m < 41 * 41)
        return true;
    // The bases 2, 7 and 61 decide primality for every n below 4,759,123,141.
    for (const std::uint64_t base : {2U, 7U, 61U}) {
        if (base % m != 0 && !StrongProbablePrime(m, base))
            return false;
    }
    return true;
}

}  // namespace range
