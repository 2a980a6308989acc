// The "13" count by digits and spans of listed numbers, held against the numbers written out.
#include "range/ListedSpan.h"
#include "range/Thirteen.h"

#include "Oracle.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

struct Window {
    const char* name;
    std::int64_t lo;
    std::int64_t hi;
};

// Windows that cross every power of ten, zero and both ends of the 32-bit range.
std::vector<Window> Windows()
{
    std::vector<Window> windows = {{"AroundZero", -3000, 3000}, {"Bottom", kMin, kMin + 30000}, {"Top", kMax - 30000, kMax}};
    static const char* const kNames[] = {"Ten1", "Ten2", "Ten3", "Ten4", "Ten5", "Ten6", "Ten7", "Ten8", "Ten9"};
    std::int64_t power = 10;
    for (const char* name : kNames) {
        windows.push_back({name, power - 3000, power + 3000});
        power *= 10;
    }
    windows.push_back({"NegativeTen9", -1000003000, -999997000});
    return windows;
}

class DigitCount : public ::testing::TestWithParam<Window> {};

TEST_P(DigitCount, MatchesTheTextOfEveryNumber)
{
    const Window& w = GetParam();
    std::uint64_t without = 0;
    std::uint64_t bytes = 0;
    for (std::int64_t hi = w.lo; hi <= w.hi; ++hi) {
        const std::string text = std::to_string(hi);
        ASSERT_EQ(range::HasThirteen(hi), oracle::HasThirteen(hi)) << hi;
        without += oracle::HasThirteen(hi) ? 0U : 1U;
        bytes += text.size() + 1;
        // Every prefix of the window, so each way a range may end is held.
        ASSERT_EQ(range::CountWithout13(w.lo, hi), without) << w.lo << ".." << hi;
        ASSERT_EQ(range::ListedSpan::DecimalBytes(w.lo, hi), bytes) << w.lo << ".." << hi;
    }
    // And every suffix.
    for (std::int64_t lo = w.lo; lo <= w.hi; lo += 61) {
        std::uint64_t want = 0;
        for (std::int64_t k = lo; k <= w.hi; ++k)
            want += oracle::HasThirteen(k) ? 0U : 1U;
        ASSERT_EQ(range::CountWithout13(lo, w.hi), want) << lo << ".." << w.hi;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DigitCount, ::testing::ValuesIn(Windows()), RowName());

TEST(DigitCount, SmallRangesAgainstTheLiteralDefinition)
{
    for (std::int64_t lo = -300; lo <= 300; lo += 3) {
        std::uint64_t want = 0;
        EXPECT_EQ(range::CountWithout13(lo, lo - 1), 0U);
        for (std::int64_t hi = lo; hi <= lo + 400; ++hi) {
            want += std::to_string(hi).find("13") == std::string::npos ? 1U : 0U;
            ASSERT_EQ(range::CountWithout13(lo, hi), want) << lo << ".." << hi;
        }
    }
}

TEST(DigitCount, WholeRanges)
{
    // Of 0..9999, those with "13": 13xx (100), x13x (100), xx13 (100), less 1313 counted twice.
    EXPECT_EQ(range::CountWithout13(0, 9999), 10000U - 299U);
    EXPECT_EQ(range::CountWithout13(kMin, kMax), range::CountWithout13(1, -kMin) + range::CountWithout13(0, kMax));
    EXPECT_EQ(range::ListedSpan::DecimalBytes(kMin, kMax), range::ListedSpan::DecimalBytes(kMin, -1) + range::ListedSpan::DecimalBytes(0, kMax));
}

TEST(DigitCount, RandomMagnitudes)
{
    std::mt19937 random(13);
    std::uniform_int_distribution<std::uint32_t> any;
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t n = any(random);
        ASSERT_EQ(range::HasThirteen(n), std::to_string(n).find("13") != std::string::npos) << n;
    }
}

TEST(DigitCount, AscendingNumbersInBuffers)
{
    // Steps small and large, so the cached upper digits are both kept and replaced, across
    // powers of ten and up to the largest magnitude; counted one number at a time, a few at a
    // time, and a sieve's buffer at a time, which spans many runs of 10,000.
    for (const std::uint32_t step : {1U, 7U, 9999U, 10001U, 1234567U}) {
        std::vector<std::uint64_t> numbers;
        std::vector<bool> holds;
        for (std::uint64_t n = 0; n <= 0xFFFFFFFFULL; n += n < 200000 ? 1 : step * 997ULL) {
            numbers.push_back(n);
            holds.push_back(std::to_string(n).find("13") != std::string::npos);
        }
        for (const std::size_t buffer : {std::size_t{1}, std::size_t{5}, std::size_t{984}}) {
            range::AscendingThirteen ascending;
            for (std::size_t i = 0; i < numbers.size(); i += buffer) {
                const std::size_t count = std::min(buffer, numbers.size() - i);
                const auto want = static_cast<std::uint64_t>(std::count(holds.begin() + static_cast<std::ptrdiff_t>(i), holds.begin() + static_cast<std::ptrdiff_t>(i + count), true));
                ASSERT_EQ(ascending.Count(numbers.data() + i, count), want) << "step " << step << ", " << count << " from " << numbers[i];
            }
        }
    }
}

struct SpanRow {
    const char* name;
    range::SpanKind kind;
    std::int64_t lo;
    std::int64_t hi;
};

// The span's numbers written out the plain way.
std::vector<std::int64_t> Numbers(const SpanRow& row)
{
    std::vector<std::int64_t> numbers;
    for (std::int64_t k = row.lo; k <= row.hi; ++k) {
        if (row.kind == range::SpanKind::Consecutive || (k >= 2 && oracle::SquareRootTrialDivision(k)))
            numbers.push_back(k);
    }
    return numbers;
}

range::ListedSpan Make(const SpanRow& row)
{
    return row.kind == range::SpanKind::Consecutive ? range::ListedSpan::Consecutive(row.lo, row.hi)
                                                    : range::ListedSpan::Primes(row.lo, row.hi);
}

class Span : public ::testing::TestWithParam<SpanRow> {};

TEST_P(Span, FindsEveryLineAndByteWithoutTheText)
{
    const SpanRow& row = GetParam();
    const range::ListedSpan span = Make(row);
    const std::vector<std::int64_t> numbers = Numbers(row);
    std::string text;
    std::vector<std::uint64_t> starts;
    std::uint64_t without13 = 0;
    for (const std::int64_t n : numbers) {
        starts.push_back(text.size());
        text += std::to_string(n) + '\n';
        without13 += oracle::HasThirteen(n) ? 0U : 1U;
    }
    ASSERT_EQ(span.Lines(), numbers.size());
    if (!numbers.empty()) {
        EXPECT_EQ(span.Last(), numbers.back());
    }
    EXPECT_EQ(span.Bytes(), text.size());
    EXPECT_EQ(span.Without13(), without13);
    std::string written;
    span.AppendText(0, span.Lines(), written);
    EXPECT_EQ(written, text);
    for (std::uint64_t line = 0; line < numbers.size(); ++line) {
        ASSERT_EQ(span.Number(line), numbers[line]) << line;
        ASSERT_EQ(span.ByteOf(line), starts[line]) << line;
    }
    EXPECT_EQ(span.ByteOf(span.Lines()), text.size());
    // Every byte of the first lines, then a stride that lands on every kind of place in a line.
    std::uint64_t line = 0;
    for (std::uint64_t byte = 0; byte < text.size(); byte += byte < 5000 ? 1 : 89) {
        while (line + 1 < starts.size() && byte >= starts[line + 1])
            ++line;
        ASSERT_EQ(span.LineAt(byte), line) << byte;
    }
    if (!text.empty()) {
        EXPECT_EQ(span.LineAt(text.size() - 1), numbers.size() - 1);
    }
    // A slice from the middle, as a memo asks for the lines it shows.
    if (numbers.size() > 10) {  // a third of the lines, from the end of the first third
        const std::uint64_t from = numbers.size() / 3;
        const std::uint64_t to = from + numbers.size() / 3;
        written.clear();
        span.AppendText(from, to, written);
        EXPECT_EQ(written, text.substr(starts[from], starts[to] - starts[from]));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Span, ::testing::Values(
    SpanRow{"ConsecutiveAcrossZero", range::SpanKind::Consecutive, -1050, 2},
    SpanRow{"ConsecutiveAtTheBottom", range::SpanKind::Consecutive, kMin, kMin + 3000},
    SpanRow{"ConsecutiveSingle", range::SpanKind::Consecutive, kMin, kMin},
    SpanRow{"PrimesOverManyBlocks", range::SpanKind::Primes, 3, 140000},
    SpanRow{"PrimesInOneBlock", range::SpanKind::Primes, 3, 30000},
    SpanRow{"PrimesAtABlockSeam", range::SpanKind::Primes, 65500, 65600},
    SpanRow{"PrimesAcrossAMillion", range::SpanKind::Primes, 990000, 1010000},
    SpanRow{"PrimesAtTheTop", range::SpanKind::Primes, kMax - 70000, kMax},
    SpanRow{"PrimesAcrossTen5", range::SpanKind::Primes, 95000, 105000},
    SpanRow{"PrimesAcrossTen7", range::SpanKind::Primes, 9990000, 10010000},
    SpanRow{"PrimesAcrossTen8", range::SpanKind::Primes, 99990000, 100010000},
    SpanRow{"PrimesAcrossTen9", range::SpanKind::Primes, 999990000, 1000010000},
    SpanRow{"PrimesOfOneWholeBlock", range::SpanKind::Primes, 65536, 131071},
    SpanRow{"PrimesToTheFirstNumberOfABlock", range::SpanKind::Primes, 100000, 131072},
    SpanRow{"PrimesFromTheLastNumberOfABlock", range::SpanKind::Primes, 131071, 140000},
    SpanRow{"PrimesFromTheSecondChunkOfARun", range::SpanKind::Primes, 4194307, 4260000},
    SpanRow{"PrimesToTheEndOfTheFirstChunkOfARun", range::SpanKind::Primes, 4130000, 4194306},
    SpanRow{"PrimesNone", range::SpanKind::Primes, 24, 28},
    SpanRow{"PrimeAlone", range::SpanKind::Primes, 7, 7}),
    RowName());

TEST(Span, LongStretchesOfLinesReadAsTheBlocksDo)
{
    // More lines than a block holds are read with one sieve; short stretches block by block.
    const range::ListedSpan span = range::ListedSpan::Primes(1000, 3000000);
    ASSERT_GT(span.Lines(), 200000U);
    std::string whole;
    span.AppendText(1, span.Lines(), whole);
    std::string pieces;
    for (std::uint64_t from = 1; from < span.Lines(); from += 30000)
        span.AppendText(from, std::min(span.Lines(), from + 30000), pieces);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole.size(), span.Bytes() - span.ByteOf(1));
    EXPECT_EQ(whole.substr(0, 10), "1013\n1019\n");
}

TEST(Span, MemoryDoesNotGrowWithTheLines)
{
    // A run of consecutive numbers holds no table at all; primes hold two numbers a block of
    // 65,536 numbers, a fraction of a byte per line.
    EXPECT_EQ(range::ListedSpan::Consecutive(-10, 2).MemoryBytes(), range::ListedSpan::Consecutive(kMin, 2).MemoryBytes());
    const range::ListedSpan primes = range::ListedSpan::Primes(3, 1 << 26);
    EXPECT_LE(primes.MemoryBytes(), 1024U + 16U * ((1U << 26) >> range::ListedSpan::kBlockBits) + 16U);
    EXPECT_GT(primes.Lines(), 3000000U);
    EXPECT_EQ(primes.Number(primes.Lines() - 1), 67108859);
    // A run of short lines makes a span a line, hundreds of thousands of them, each holding far
    // fewer bytes than the 18 KB of text it stands for: a few hundred bytes in all.
    EXPECT_LE(range::ListedSpan::Primes(3, 30000).MemoryBytes(), 256U);
}

}  // namespace
