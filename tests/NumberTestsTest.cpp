// The divisor and "13" tests, and range listing, held against the literal definitions.
#include "range/NumberTests.h"
#include "range/RangeLister.h"

#include "Oracle.h"
#include "RecordingDisplay.h"

#include "RowName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(PassesTrialDivision, EdgeValues)
{
    for (const std::int32_t n : {2, 3, 1, 0, -1, -7, kMin, kMax, 2147483629, 65521, 1000003})
        EXPECT_TRUE(range::PassesTrialDivision(n)) << n;
    // Composites include squares of primes, Carmichael numbers and strong pseudoprimes to base 2.
    for (const std::int32_t n : {4, 9, 15, 25, 1681, 561, 2047, 1373653, 25326001, 2147483646, 2147483645, 46337 * 46337})
        EXPECT_FALSE(range::PassesTrialDivision(n)) << n;
}

TEST(PassesTrialDivision, MatchesTheLiteralTestOnSmallNumbers)
{
    for (std::int32_t n = -1000; n <= 20000; ++n)
        ASSERT_EQ(range::PassesTrialDivision(n), oracle::LiteralTrialDivision(n)) << n;
}

TEST(PassesTrialDivision, MatchesSquareRootTrialDivisionAtBothEnds)
{
    for (std::int64_t n = kMax - 20000; n <= kMax; ++n)
        ASSERT_EQ(range::PassesTrialDivision(static_cast<std::int32_t>(n)), oracle::SquareRootTrialDivision(n)) << n;
    for (std::int64_t n = kMin; n <= kMin + 20000; ++n)
        ASSERT_TRUE(range::PassesTrialDivision(static_cast<std::int32_t>(n))) << n;
}

TEST(Contains13, Table)
{
    for (const char* text : {"13", "113", "131", "213", "-13", "-113", "1313", "2147483613"})
        EXPECT_TRUE(range::Contains13(text)) << text;
    for (const char* text : {"31", "103", "1", "3", "", "-1", "-3", "1-3", "1 3"})
        EXPECT_FALSE(range::Contains13(text)) << text;
}

// Lists a range through the lister and returns the listed texts and the count.
struct Listing {
    std::vector<std::string> listed;
    std::uint64_t without13 = 0;
};

Listing List(std::int32_t first, std::int32_t last, range::RangeLister::Options options = {})
{
    RecordingDisplay display;
    range::RangeLister lister(display, options);
    const auto tally = lister.List(first, last);
    EXPECT_EQ(tally.listed, display.memo.size());
    return {display.memo, tally.without13};
}

Listing OracleList(std::int64_t first, std::int64_t last, bool (*passes)(std::int64_t))
{
    Listing result;
    for (std::int64_t k = first; k <= last; ++k) {
        if (!passes(k))
            continue;
        result.listed.push_back(std::to_string(k));
        if (!oracle::HasThirteen(k))
            ++result.without13;
    }
    return result;
}

bool Literal(std::int64_t k) { return oracle::LiteralTrialDivision(static_cast<std::int32_t>(k)); }

struct RangeRow {
    const char* name;
    std::int32_t first;
    std::int32_t last;
    bool literal;  // the literal test is affordable for this range
};

class RangeListing : public ::testing::TestWithParam<RangeRow> {};

TEST_P(RangeListing, MatchesTheOracle)
{
    const RangeRow& row = GetParam();
    const Listing got = List(row.first, row.last);
    const Listing want = OracleList(row.first, row.last, row.literal ? Literal : oracle::SquareRootTrialDivision);
    EXPECT_EQ(got.listed, want.listed);
    EXPECT_EQ(got.without13, want.without13);
}

INSTANTIATE_TEST_SUITE_P(Table, RangeListing, ::testing::Values(
    RangeRow{"AroundZero", -50, 50, true},
    RangeRow{"Small", 1, 5000, true},
    RangeRow{"SingleComposite", 4, 4, true},
    RangeRow{"SinglePrime", 13, 13, true},
    RangeRow{"Reversed", 20, 10, true},
    RangeRow{"TopWindow", kMax - 100000, kMax, false},
    RangeRow{"BottomWindow", kMin, kMin + 100000, false},
    RangeRow{"LargestAlone", kMax, kMax, false},
    RangeRow{"SmallestAlone", kMin, kMin, false}),
    RowName());

TEST(RangeLister, HandsBlocksThatStandForEachNumberInTurn)
{
    // Wider than one block, so the split into blocks must not lose or repeat a number.
    const Listing got = List(-200000, 200000);
    ASSERT_EQ(got.listed.size(), 200003U + 17983U);
    EXPECT_EQ(got.listed.front(), "-200000");
    EXPECT_EQ(got.listed.back(), "199999");
    EXPECT_EQ(got.listed, OracleList(-200000, 200000, oracle::SquareRootTrialDivision).listed);
}

// Tiny chunks over a few threads, so the split, the ring of chunks in flight and the order of
// hand-over are all exercised on ranges the oracle can check.
range::RangeLister::Options Parallel(unsigned threads)
{
    range::RangeLister::Options options;
    options.threads = threads;
    options.primeChunk = 1000;
    options.parallelFrom = 1;
    return options;
}

struct ParallelRow {
    const char* name;
    std::int32_t first;
    std::int32_t last;
    unsigned threads;
};

class ParallelListing : public ::testing::TestWithParam<ParallelRow> {};

TEST_P(ParallelListing, MatchesTheOracleInOrder)
{
    const ParallelRow& row = GetParam();
    const Listing got = List(row.first, row.last, Parallel(row.threads));
    const Listing want = OracleList(row.first, row.last, oracle::SquareRootTrialDivision);
    EXPECT_EQ(got.listed, want.listed);
    EXPECT_EQ(got.without13, want.without13);
}

INSTANTIATE_TEST_SUITE_P(Table, ParallelListing, ::testing::Values(
    ParallelRow{"AcrossZero", -5000, 60000, 4},
    ParallelRow{"TwoThreads", 1, 100000, 2},
    ParallelRow{"ManyThreadsFewChunks", 0, 1500, 16},
    ParallelRow{"OnlyLow", -10000, -1, 3},
    ParallelRow{"Top", kMax - 50000, kMax, 5},
    ParallelRow{"Bottom", kMin, kMin + 5000, 3},
    ParallelRow{"SingleNumber", 7, 7, 4}),
    RowName());

// Chunks of one block of the span's tables, so that chunk edges fall on block edges, inside
// blocks and on powers of ten, where a line's length changes.
class ChunkEdges : public ::testing::TestWithParam<ParallelRow> {};

TEST_P(ChunkEdges, MatchTheOracle)
{
    const ParallelRow& row = GetParam();
    range::RangeLister::Options options = Parallel(row.threads);
    options.primeChunk = 1 << 16;
    const Listing got = List(row.first, row.last, options);
    const Listing want = OracleList(row.first, row.last, oracle::SquareRootTrialDivision);
    EXPECT_EQ(got.listed, want.listed);
    EXPECT_EQ(got.without13, want.without13);
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkEdges, ::testing::Values(
    ParallelRow{"OnBlockEdges", 15 << 16, 18 << 16, 3},
    ParallelRow{"InsideBlocksAcrossTen6", 900000, 1100000, 3},
    ParallelRow{"EndingOnTen7", 10000000 - (2 << 16) + 1, 10000000 + (1 << 16), 2},
    ParallelRow{"AcrossTen9", 999940000, 1000060000, 4},
    ParallelRow{"AcrossTen9WithThirteens", 1312990000, 1313070000, 3},
    ParallelRow{"AtTheTop", kMax - (2 << 16), kMax, 3}),
    RowName());

// A display that fails on its n-th span, as a memo that runs out of room would.
class FailingDisplay : public RecordingDisplay {
public:
    explicit FailingDisplay(int failAt) : failAt_(failAt) {}
    void AppendListed(std::shared_ptr<const range::ListedSpan> span) override
    {
        if (++spans_ == failAt_)
            throw std::runtime_error("display full");
        RecordingDisplay::AppendListed(std::move(span));
    }

private:
    int failAt_;
    int spans_ = 0;
};

TEST(RangeLister, DisplayFailureStopsTheWorkersAndLeaves)
{
    FailingDisplay display(5);
    range::RangeLister lister(display, Parallel(4));
    EXPECT_THROW(lister.List(-100000, 1000000), std::runtime_error);
    // The numbers up to 2, then the primes of the first three chunks of 1000; nothing after.
    const Listing want = OracleList(-100000, 3002, oracle::SquareRootTrialDivision);
    EXPECT_EQ(display.memo, want.listed);
    // The lister works again afterwards.
    EXPECT_EQ(lister.List(10, 20).without13, 3U);
}

// Fails the start of thread `failAt` (counting from 0) as the system does when it has no room
// for one, and counts the starts asked for.
struct StartThatFails {
    unsigned failAt;
    bool outOfMemory;
    unsigned asked = 0;

    range::RangeLister::ThreadStart Hook()
    {
        return [this](std::function<void()> work) {
            if (asked++ == failAt) {
                if (outOfMemory)
                    throw std::bad_alloc();
                throw std::system_error(EAGAIN, std::generic_category());
            }
            return std::jthread(std::move(work));
        };
    }
};

TEST(RangeLister, CompletesWithTheThreadsTheSystemGives)
{
    const Listing want = OracleList(-10, 30000, oracle::SquareRootTrialDivision);
    for (const bool outOfMemory : {false, true}) {
        for (unsigned k = 0; k <= 4; ++k) {
            StartThatFails start{k, outOfMemory};
            auto options = Parallel(4);
            options.startThread = start.Hook();
            const Listing got = List(-10, 30000, options);
            EXPECT_EQ(got.listed, want.listed) << "start " << k << " failed";
            EXPECT_EQ(got.without13, want.without13) << "start " << k << " failed";
            EXPECT_EQ(start.asked, std::min(k + 1, 4U)) << "no start is asked for after one fails";
        }
    }
}

TEST(RangeLister, StartsNoMoreThreadsThanThereAreChunks)
{
    StartThatFails start{~0U, false};
    auto options = Parallel(16);
    options.startThread = start.Hook();
    // 3..3002 in chunks of 1000: three chunks.
    EXPECT_EQ(List(0, 3002, options).listed, OracleList(0, 3002, oracle::SquareRootTrialDivision).listed);
    EXPECT_EQ(start.asked, 3U);
}

TEST(RangeLister, KnownTotals)
{
    // Sieved and counted, never written out: a display that takes spans whole.
    class Totals : public RecordingDisplay {
    public:
        void AppendListed(std::shared_ptr<const range::ListedSpan> span) override { last = span->Last(); }
        std::int64_t last = 0;
    } display;
    range::RangeLister lister(display);
    const auto positive = lister.List(1, kMax);
    EXPECT_EQ(positive.listed, 105097566U);
    EXPECT_EQ(positive.without13, 90637161U);
    EXPECT_EQ(display.last, 2147483647);
    const auto full = lister.List(kMin, kMax);
    EXPECT_EQ(full.listed, 2252581215U);
    EXPECT_EQ(full.without13, 1969089225U);
}

}  // namespace
