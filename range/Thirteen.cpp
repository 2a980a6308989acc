// Counting decimal texts without "13".
#include "Thirteen.h"

#include <algorithm>
#include <array>

namespace range {

namespace {

// For each 4-digit group 0000..9999 (leading zeros shown), its flags. Leading zeros never make a
// "13", so a number split into zero-padded groups holds "13" exactly when a group does or a '1'
// ends one group and a '3' starts the next.
constexpr std::array<std::uint8_t, 10000> MakeGroups()
{
    std::array<std::uint8_t, 10000> groups{};
    for (unsigned g = 0; g < 10000; ++g) {
        const unsigned d[4] = {g / 1000, g / 100 % 10, g / 10 % 10, g % 10};
        std::uint8_t flags = detail::kAlways;
        for (int i = 0; i < 3; ++i) {
            if (d[i] == 1 && d[i + 1] == 3)
                flags |= detail::kHolds13;
        }
        if (d[0] == 3)
            flags |= detail::kStartsWith3;
        if (d[3] == 1)
            flags |= detail::kEndsWith1;
        groups[g] = flags;
    }
    return groups;
}

}  // namespace

namespace detail {

constexpr std::array<std::uint8_t, 10000> kGroupFlags = MakeGroups();

std::uint8_t MaskAbove(std::uint32_t upper) noexcept
{
    const std::uint8_t group = kGroupFlags[upper % 10000];
    // With no digits above this group (upper < 10000) its padding zeros hold nothing.
    const std::uint8_t holds = upper < 10000 ? group & kHolds13 : group & MaskAbove(upper / 10000);
    if (holds != 0)
        return kAlways;
    return (group & kEndsWith1) != 0 ? kHolds13 | kStartsWith3 : kHolds13;
}

}  // namespace detail

namespace {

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
    return (detail::kGroupFlags[magnitude % 10000] & detail::MaskAbove(magnitude / 10000)) != 0;
}

namespace {

// For each 4-digit group, 1 when it makes a "13": of its own ([0]), or also with a '1' before it
// ([1]). Bytes rather than bits, so that the count is a plain sum.
constexpr std::array<std::array<std::uint8_t, 10000>, 2> kMakes13 = [] {
    std::array<std::array<std::uint8_t, 10000>, 2> makes{};
    for (std::size_t g = 0; g < 10000; ++g) {
        makes[0][g] = (detail::kGroupFlags[g] & detail::kHolds13) != 0 ? 1 : 0;
        makes[1][g] = (detail::kGroupFlags[g] & (detail::kHolds13 | detail::kStartsWith3)) != 0 ? 1 : 0;
    }
    return makes;
}();

}  // namespace

std::uint64_t AscendingThirteen::Count(const std::uint64_t* numbers, std::size_t count) noexcept
{
    std::uint64_t holding = 0;
    for (std::size_t i = 0; i < count;) {
        const std::uint64_t upper = numbers[i] / 10000;
        if (upper != upper_) {
            upper_ = upper;
            mask_ = detail::MaskAbove(static_cast<std::uint32_t>(upper));
        }
        // The numbers that share these upper digits, found once; then the hottest loop of a run,
        // with no branch in it but its own end.
        const std::uint64_t end = upper * 10000 + 10000;
        const std::size_t stop = numbers[count - 1] < end ? count : static_cast<std::size_t>(std::lower_bound(numbers + i, numbers + count, end) - numbers);
        if (mask_ == detail::kAlways) {
            holding += stop - i;
            i = stop;
            continue;
        }
        const std::uint64_t base = upper * 10000;
        const std::uint8_t* const makes = kMakes13[(mask_ & detail::kStartsWith3) != 0 ? 1 : 0].data();
        std::uint64_t other = 0;
        for (; i + 2 <= stop; i += 2) {
            holding += makes[numbers[i] - base];
            other += makes[numbers[i + 1] - base];
        }
        if (i < stop)
            holding += makes[numbers[i++] - base];
        holding += other;
    }
    return holding;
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
