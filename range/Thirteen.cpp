// Counting decimal texts without "13".
#include "Thirteen.h"

#include <array>

namespace range {

namespace {

// For each 4-digit group 0000..9999 (leading zeros shown): bit 0 when it holds "13", bit 1 when
// it starts with '3', bit 2 when it ends with '1'. Leading zeros never make a "13", so a number
// split into zero-padded groups holds "13" exactly when a group does or a '1' ends one group
// and a '3' starts the next.
constexpr std::array<std::uint8_t, 10000> MakeGroups()
{
    std::array<std::uint8_t, 10000> groups{};
    for (unsigned g = 0; g < 10000; ++g) {
        const unsigned d[4] = {g / 1000, g / 100 % 10, g / 10 % 10, g % 10};
        std::uint8_t flags = 0;
        for (int i = 0; i < 3; ++i) {
            if (d[i] == 1 && d[i + 1] == 3)
                flags |= 1;
        }
        if (d[0] == 3)
            flags |= 2;
        if (d[3] == 1)
            flags |= 4;
        groups[g] = flags;
    }
    return groups;
}

}  // namespace

namespace detail {
constexpr std::array<std::uint8_t, 10000> kGroupFlags = MakeGroups();
}  // namespace detail

namespace {

constexpr const std::array<std::uint8_t, 10000>& kGroups = detail::kGroupFlags;

bool Joins(std::uint8_t left, std::uint8_t right) noexcept
{
    return (left & 4) != 0 && (right & 2) != 0;
}

// Digit strings of each length (leading zeros allowed) with no "13": all of them, and those
// that start with '3'. A string c + s has no "13" when s has none and not (c = 1 and s starts
// with 3).
struct Free {
    std::array<std::uint64_t, 12> all{};
    std::array<std::uint64_t, 12> startingWith3{};
};

constexpr Free MakeFree()
{
    Free f;
    f.all[0] = 1;
    for (std::size_t r = 1; r < f.all.size(); ++r) {
        f.all[r] = 10 * f.all[r - 1] - f.startingWith3[r - 1];
        f.startingWith3[r] = f.all[r - 1];
    }
    return f;
}

constexpr Free kFree = MakeFree();

// How many of 0..n have no "13".
std::uint64_t UpTo(std::uint64_t n) noexcept
{
    unsigned digits[12];
    int length = 0;
    for (std::uint64_t m = n;; m /= 10) {
        digits[length++] = static_cast<unsigned>(m % 10);
        if (m < 10)
            break;
    }
    std::uint64_t count = 0;
    unsigned previous = 0;
    for (int i = length - 1; i >= 0; --i) {
        const auto rest = static_cast<std::size_t>(i);
        // Every string that agrees with n so far and has a smaller digit here, completed freely.
        for (unsigned c = 0; c < digits[i]; ++c) {
            if (previous == 1 && c == 3)
                continue;
            count += kFree.all[rest] - (c == 1 ? kFree.startingWith3[rest] : 0);
        }
        if (previous == 1 && digits[i] == 3)
            return count;  // n's own prefix holds "13", and so does everything that follows it
        previous = digits[i];
    }
    return count + 1;  // n itself
}

// How many of lo..hi (0 <= lo) have no "13".
std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) noexcept
{
    return UpTo(hi) - (lo == 0 ? 0 : UpTo(lo - 1));
}

}  // namespace

bool HasThirteen(std::uint32_t magnitude) noexcept
{
    const std::uint8_t low = kGroups[magnitude % 10000];
    if (magnitude < 10000)
        return (low & 1) != 0;
    const std::uint32_t upper = magnitude / 10000;
    const std::uint8_t middle = kGroups[upper % 10000];
    if ((low & 1) != 0 || (middle & 1) != 0 || Joins(middle, low))
        return true;
    if (upper < 10000)
        return false;
    const std::uint8_t top = kGroups[upper / 10000];
    return (top & 1) != 0 || Joins(top, middle);
}

void AscendingThirteen::Move(std::uint32_t n) noexcept
{
    const std::uint32_t upper = n / 10000;
    base_ = upper * 10000;
    end_ = std::uint64_t{base_} + 10000;
    // With no digits above the last four, the group is the whole number; its padding zeros
    // never make a "13".
    upperHas_ = upper != 0 && HasThirteen(upper);
    upperEndsWith1_ = upper % 10 == 1;
}

std::uint64_t CountWithout13(std::int64_t lo, std::int64_t hi) noexcept
{
    if (hi < lo)
        return 0;
    std::uint64_t count = 0;
    if (lo < 0) {
        // -a..-b has the magnitudes b..a.
        const std::int64_t negativeEnd = hi < 0 ? hi : -1;
        count += Between(static_cast<std::uint64_t>(-negativeEnd), static_cast<std::uint64_t>(-lo));
    }
    if (hi >= 0)
        count += Between(static_cast<std::uint64_t>(lo < 0 ? 0 : lo), static_cast<std::uint64_t>(hi));
    return count;
}

}  // namespace range
