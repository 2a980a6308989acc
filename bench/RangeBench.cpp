// Benchmarks of the range file run against primesieve, a plain listing over it and the literal divisor test.
#include "range/NumberTests.h"
#include "range/RangeFileRun.h"
#include "range/RangeLister.h"
#include "range/Thirteen.h"

#include "Oracle.h"
#include "PeakMemory.h"
#include "WorkDir.h"

#include <benchmark/benchmark.h>
#include <primesieve.hpp>

#include "runtime/Exceptions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Takes every text the run writes and drops it.
class DroppingDisplay : public range::DisplayTargets {
public:
    // DoNotOptimize makes the compiler treat the text's address as used, so the work of making the
    // text cannot be dropped as dead code; nothing is copied or kept.
    void SetCaption(range::Label, std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
    void AppendMemoLine(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
    void ShowCompletionMessage(std::string_view) override {}
};

// Takes each block of listed numbers whole, as the window does.
class BlockDroppingDisplay : public DroppingDisplay {
public:
    // Only the block's line count is read, so this display makes no decimal text of the numbers
    // itself. The other calls still go to the dropping overrides it inherits.
    void AppendListed(std::shared_ptr<const range::ListedSpan> span) override { benchmark::DoNotOptimize(span->Lines()); }
};

// Display picks how the listed numbers are taken: line by line by default, or whole blocks with
// BlockDroppingDisplay. The input is written once, before the timing, and each iteration runs on
// that same file.
template <class Display = DroppingDisplay>
void RunOn(benchmark::State& state, const std::string& input)
{
    WorkDir dir;
    WorkDir::Write("input.txt", input + "\r\n");
    Display display;
    for (auto _ : state)
        range::ProcessRangeFile(display);
    // The peak is the whole process's and never falls, so in a process that runs several
    // benchmarks it also covers the rows before this one.
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
    // The last two characters, the line end, are cut from the label. With an output shorter than
    // that the subtraction wraps to a huge count, and substr then gives the text whole.
    state.SetLabel("output " + WorkDir::Read("output.txt").substr(0, WorkDir::Read("output.txt").size() - 2));
}

// A run on one line made of `fill` repeated to a gigabyte and then `rest`, written in pieces so
// that only the run's own memory shows in the peak.
void RunOnGigabyteLine(benchmark::State& state, char fill, const std::string& rest)
{
    WorkDir dir;
    {
        // The enclosing block closes the stream, which writes out what is still buffered before
        // the run opens the file.
        std::ofstream input("input.txt", std::ios::binary);
        // A piece is 1,048,576 characters; 1024 of them make 1,073,741,824, and the writer itself
        // never holds more than one piece.
        const std::string piece(1 << 20, fill);
        for (int i = 0; i < 1024; ++i)
            input << piece;
        input << rest << "\r\n";
    }
    DroppingDisplay display;
    std::string outcome;
    for (auto _ : state) {
        // An rtl::Exception counts as a result to show, not as a failed benchmark. The label gives
        // only the size of its message.
        try {
            range::ProcessRangeFile(display);
            outcome = "output " + WorkDir::Read("output.txt");
        } catch (const rtl::Exception& error) {
            outcome = "error of " + std::to_string(error.Message().size()) + " bytes";
        }
    }
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
    // Each iteration counts as 1024 MB and the library divides by the measured time: one iteration
    // of 2 s gives 512 MB/s.
    state.counters["MB_per_s"] = benchmark::Counter(1024.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Cuts an output at its first line end. An error outcome has no '\r', so find gives npos and
    // the text stays whole.
    state.SetLabel(outcome.substr(0, outcome.find('\r')));
}

// The lister alone, with a given number of threads (0: all), handing blocks to a dropping display.
void ListOn(benchmark::State& state, std::int32_t first, std::int32_t last, unsigned threads)
{
    // Display, options and lister are built outside the loop, so only List is timed. The label
    // shows the tally of the last iteration.
    BlockDroppingDisplay display;
    range::RangeLister::Options options;
    options.threads = threads;
    range::RangeLister lister(display, options);
    range::RangeLister::Tally tally;
    for (auto _ : state)
        tally = lister.List(first, last);
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
    state.counters["threads"] = threads != 0 ? threads : std::thread::hardware_concurrency();
    state.SetLabel("listed " + std::to_string(tally.listed) + ", count " + std::to_string(tally.without13));
}

void BM_Core_1_2147483647_OneThread(benchmark::State& state) { ListOn(state, 1, 2147483647, 1); }
void BM_Core_1_2147483647_AllThreads(benchmark::State& state) { ListOn(state, 1, 2147483647, 0); }
void BM_Core_1_2147483647_TwoThreads(benchmark::State& state) { ListOn(state, 1, 2147483647, 2); }
// The lowest 32-bit number is written as a subtraction because 2147483648 does not fit an int, so
// the minus sign would be applied to a wider type.
void BM_Core_FullRange_AllThreads(benchmark::State& state) { ListOn(state, -2147483647 - 1, 2147483647, 0); }
void BM_Core_FullRange_TwoThreads(benchmark::State& state) { ListOn(state, -2147483647 - 1, 2147483647, 2); }

// The floor for the core's count: primesieve counting the same primes, with as many threads.
void CountPrimesOn(benchmark::State& state, int threads)
{
    // This setting is global to primesieve and outlasts the benchmark, so code that counts with it
    // has to set it anew. The counter below reads back the number primesieve really took.
    primesieve::set_num_threads(threads);
    std::uint64_t primes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(primes = primesieve::count_primes(1, 2147483647));
    state.counters["threads"] = primesieve::get_num_threads();
    state.SetLabel("primes " + std::to_string(primes));
}
void BM_CountPrimes_1_2147483647_AllThreads(benchmark::State& state) { CountPrimesOn(state, static_cast<int>(std::thread::hardware_concurrency())); }
void BM_CountPrimes_1_2147483647_TwoThreads(benchmark::State& state) { CountPrimesOn(state, 2); }

// The CPUs this process may use, as the lister counts them for "all threads".
unsigned UsableCpus()
{
    // Counts the CPUs in the affinity mask, not those of the machine: pinned to 2 of 8 CPUs, the
    // process gets 2. If the mask cannot be read, for instance because the system's is larger than
    // cpu_set_t, the library's own figure stands in.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : std::thread::hardware_concurrency();
}

// A plain listing's speed, to hold the core against: primesieve's iterator over 2^24-number chunks
// on the same threads, and a "13" test from a table of the 10,000 four-digit groups with a mask
// for each run of 10,000 numbers. It knows nothing of the core but the count of the numbers of
// 2 or less, which are all listed.
namespace peer {

// Bit 0: the group holds "13"; bit 1: it starts with '3'; bit 2: always.
const std::array<std::uint8_t, 10000> kGroups = [] {
    std::array<std::uint8_t, 10000> groups{};
    for (unsigned g = 0; g < 10000; ++g) {
        // Adding 10,000 and dropping the first digit pads the group to four digits: 13 becomes
        // "10013", then "0013".
        const std::string text = std::to_string(10000 + g).substr(1);
        // Group 0013 gets 4 | 1 = 5, group 3100 gets 4 | 2 = 6, group 3130 gets 7 and group 0007
        // gets 4. MaskFor picks which of these bits rule a number out.
        groups[g] = static_cast<std::uint8_t>(4 | (text.find("13") != std::string::npos ? 1 : 0) | (text[0] == '3' ? 2 : 0));
    }
    return groups;
}();

// The mask for the numbers upper * 10,000 .. upper * 10,000 + 9,999.
std::uint8_t MaskFor(std::uint64_t upper)
{
    const std::string text = std::to_string(upper);
    // A "13" in the upper digits rules out all 10,000 numbers: mask 4 meets the bit that every
    // group has. For upper 13, that is 130,000 to 139,999.
    if (upper != 0 && text.find("13") != std::string::npos)
        return 4;
    // An upper part that ends in 1 makes a "13" across the join with a group that starts with 3.
    // For 213,100 the mask is 3 and group 3100 holds 6, so 6 & 3 = 2 rules it out; for 53,100 the
    // mask is 1 and 6 & 1 = 0 lets it through.
    return text.back() == '1' ? 3 : 1;
}

struct Tally {
    std::uint64_t listed = 0;
    std::uint64_t without13 = 0;
};

// Needs last to be 3 or more and not below first, as in the calls here: hi and hi - lo are
// unsigned. Numbers up to 2 are counted by arithmetic, the rest by threads that draw chunks from a
// shared counter.
Tally List(std::int32_t first, std::int32_t last, unsigned threads)
{
    Tally tally;
    if (first <= 2) {
        // The 64-bit operand keeps the difference from overflowing: from -2147483648 to 2 there
        // are 2,147,483,651 numbers, more than 32 signed bits hold. From 1 it gives 2 - 1 + 1 = 2.
        tally.listed = static_cast<std::uint64_t>(std::int64_t{std::min(last, 2)} - first + 1);
        tally.without13 = range::CountWithout13(first, std::min(last, 2));
    }
    const std::uint64_t lo = static_cast<std::uint64_t>(std::max(first, 3));
    const auto hi = static_cast<std::uint64_t>(last);
    constexpr std::uint64_t kChunk = std::uint64_t{1} << 24;
    // Rounds up to cover the last, partial chunk: for 3 to 2147483647 the quotient is 127, so
    // there are 128 chunks.
    const std::uint64_t chunks = (hi - lo) / kChunk + 1;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> listed{0};
    std::atomic<std::uint64_t> without13{0};
    const auto work = [&] {
        primesieve::iterator primes;
        std::uint64_t mine = 0;
        std::uint64_t mineWithout13 = 0;
        // Each fetch-and-add hands a chunk number to exactly one thread, and a thread that
        // finishes early simply draws the next. A number of chunks or more means that no work is
        // left.
        for (std::uint64_t c = next++; c < chunks; c = next++) {
            const std::uint64_t from = lo + c * kChunk;
            // Both ends are inclusive. Chunk 0 runs from 3 to 16,777,218 and chunk 1 starts at
            // 16,777,219; the cap at hi shortens the last one.
            const std::uint64_t to = std::min(hi, from + kChunk - 1);
            // The second argument is only a hint of how far to sieve. The iterator can deliver
            // primes beyond it, hence the test against to below.
            primes.jump_to(from, to);
            // With end at 0 the first prime of the chunk always enters the branch that sets base,
            // end and mask.
            std::uint64_t base = 0;
            std::uint64_t end = 0;
            std::uint8_t mask = 0;
            for (bool more = true; more;) {
                primes.generate_next_primes();
                // Walks primesieve's buffer directly, which spares a next_prime call for each
                // prime.
                for (std::size_t i = 0; i < primes.size_; ++i) {
                    const std::uint64_t p = primes.primes_[i];
                    // A prime past the chunk belongs to another thread's chunk or lies above hi.
                    // Counting it here would list it twice or out of range; clearing more also
                    // ends the outer loop.
                    if (p > to) {
                        more = false;
                        break;
                    }
                    // Primes come in ascending order, so the mask is worked out only when one
                    // leaves the current ten thousand. For 20,011 base becomes 20,000, end 30,000,
                    // and the mask is that of upper part 2.
                    if (p >= end) {
                        base = p / 10000 * 10000;
                        end = base + 10000;
                        mask = MaskFor(p / 10000);
                    }
                    ++mine;
                    mineWithout13 += (kGroups[p - base] & mask) == 0 ? 1U : 0U;
                }
            }
        }
        // Each thread adds its own sums once, at its end, so that the threads do not contend for
        // the shared atomics at every prime.
        listed += mine;
        without13 += mineWithout13;
    };
    {
        std::vector<std::jthread> workers;
        // Starts at 1 because the calling thread works too. No more threads are used than there
        // are chunks.
        for (unsigned t = 1; t < std::min<std::uint64_t>(threads, chunks); ++t)
            workers.emplace_back(work);
        work();
    }
    // The jthreads joined when their block ended, so every thread's sums are in, and the locals
    // that work refers to outlived them.
    tally.listed += listed;
    tally.without13 += without13;
    return tally;
}

}  // namespace peer

// The core's counts for a range, found once, to check the peer's against.
range::RangeLister::Tally CoreTally(std::int32_t first, std::int32_t last)
{
    // Kept for the life of the process, so the rows for the same range with other thread counts
    // share one run of the core. There is no lock: the benchmarks here are registered without
    // threads of their own.
    static std::map<std::pair<std::int32_t, std::int32_t>, range::RangeLister::Tally> known;
    const auto held = known.find({first, last});
    if (held != known.end())
        return held->second;
    BlockDroppingDisplay display;
    range::RangeLister lister(display);
    return known[{first, last}] = lister.List(first, last);
}

void PeerOn(benchmark::State& state, std::int32_t first, std::int32_t last, unsigned threads)
{
    // peer::List takes the number of threads literally, so 0 is turned into a real count here.
    const unsigned used = threads != 0 ? threads : UsableCpus();
    peer::Tally tally;
    for (auto _ : state)
        tally = peer::List(first, last, used);
    // Asked after the timing loop, so the core's run does not count in the peer's time.
    const range::RangeLister::Tally core = CoreTally(first, last);
    if (tally.listed != core.listed || tally.without13 != core.without13)
        state.SkipWithError("the peer's counts differ from the core's");
    state.counters["threads"] = used;
    state.SetLabel("listed " + std::to_string(tally.listed) + ", count " + std::to_string(tally.without13));
}

void BM_Peer_1_2147483647_AllThreads(benchmark::State& state) { PeerOn(state, 1, 2147483647, 0); }
void BM_Peer_1_2147483647_TwoThreads(benchmark::State& state) { PeerOn(state, 1, 2147483647, 2); }
void BM_Peer_FullRange_AllThreads(benchmark::State& state) { PeerOn(state, -2147483647 - 1, 2147483647, 0); }
void BM_Peer_FullRange_TwoThreads(benchmark::State& state) { PeerOn(state, -2147483647 - 1, 2147483647, 2); }

// The core, the peer and count_primes in turn, several rounds, so that a shared machine's load
// weighs on all three alike: the medians and their ratios.
void RatiosOn(benchmark::State& state, std::int32_t first, std::int32_t last, unsigned threads)
{
    const unsigned used = threads != 0 ? threads : UsableCpus();
    BlockDroppingDisplay display;
    range::RangeLister::Options options;
    options.threads = threads;
    range::RangeLister lister(display, options);
    std::vector<double> core;
    std::vector<double> plain;
    std::vector<double> count;
    // Wall-clock milliseconds of one call, from a clock that is never set back.
    const auto time = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    bool same = true;
    for (auto _ : state) {
        // Seven is odd, so after sorting the element at 7 / 2 = 3 has three times on either side.
        for (int round = 0; round < 7; ++round) {
            range::RangeLister::Tally listed;
            peer::Tally peerTally;
            core.push_back(time([&] { listed = lister.List(first, last); }));
            plain.push_back(time([&] { peerTally = peer::List(first, last, used); }));
            // Set in every round, outside the timed call, so the count uses as many threads as the
            // other two.
            primesieve::set_num_threads(static_cast<int>(used));
            // Always counts from 1: there are no primes below 2, so the count is the same for the
            // full range.
            count.push_back(time([&] { benchmark::DoNotOptimize(primesieve::count_primes(1, 2147483647)); }));
            same = same && listed.listed == peerTally.listed && listed.without13 == peerTally.without13;
        }
    }
    if (!same)
        state.SkipWithError("the peer's counts differ from the core's");
    // Takes its vector by value, so sorting leaves the recorded times in their order. It needs at
    // least one time.
    const auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    state.counters["core_ms"] = median(core);
    state.counters["peer_ms"] = median(plain);
    state.counters["count_primes_ms"] = median(count);
    // A ratio of the medians, not a median of the rounds' ratios. Below 1 the core was the faster.
    state.counters["core_over_peer"] = median(core) / median(plain);
    state.counters["core_over_count"] = median(core) / median(count);
    state.counters["threads"] = used;
}

void BM_Ratios_1_2147483647_AllThreads(benchmark::State& state) { RatiosOn(state, 1, 2147483647, 0); }
void BM_Ratios_1_2147483647_TwoThreads(benchmark::State& state) { RatiosOn(state, 1, 2147483647, 2); }
void BM_Ratios_FullRange_AllThreads(benchmark::State& state) { RatiosOn(state, -2147483647 - 1, 2147483647, 0); }
void BM_Ratios_FullRange_TwoThreads(benchmark::State& state) { RatiosOn(state, -2147483647 - 1, 2147483647, 2); }

void BM_Run_1_100000(benchmark::State& state) { RunOn(state, "1 100000"); }
void BM_Run_1_10000000(benchmark::State& state) { RunOn(state, "1 10000000"); }
void BM_Run_1_2147483647(benchmark::State& state) { RunOn(state, "1 2147483647"); }
// A million lines, each count written to the file at its own line.
void BM_Run_MillionShortLines(benchmark::State& state)
{
    // Five bytes a line make 5,000,000; the cut below leaves 4,999,998, and RunOn puts the last
    // line end back.
    std::string lines = WorkDir::Repeated("1 2\r\n", 1000000);
    lines.resize(lines.size() - 2);  // the input is written with a line end after it
    RunOn(state, lines);
    // RunOn has just set the label to the whole output, a million lines here, so it is cleared.
    state.SetLabel("");
    // The rate is inverted, which gives seconds per line: 3 iterations in 3 s are 3 / 3,000,000, a
    // microsecond.
    state.counters["us_per_line"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Run each on its own (--benchmark_filter=Gigabyte...) for a peak of its own.
void BM_Run_GigabyteValidLine(benchmark::State& state) { RunOnGigabyteLine(state, '0', "13 $D"); }
void BM_Run_GigabyteInvalidLine(benchmark::State& state) { RunOnGigabyteLine(state, 'A', " 20"); }
// The input is that of BM_Run_1_2147483647, so the two rows differ only in the display.
void BM_RunBlocks_1_2147483647(benchmark::State& state) { RunOn<BlockDroppingDisplay>(state, "1 2147483647"); }

// What listing the same primes costs at the least: primesieve's iterator, decimal text and a "13" scan.
void BM_Baseline_1_2147483647(benchmark::State& state)
{
    for (auto _ : state) {
        primesieve::iterator primes(1, 2147483647);
        std::uint64_t without13 = 0;
        char text[16];
        for (std::uint64_t p = primes.next_prime(); p <= 2147483647; p = primes.next_prime()) {
            // to_chars writes no closing zero, so the length comes from the end pointer. The
            // largest value has 10 digits, well within the 16 characters.
            const char* end = std::to_chars(text, text + sizeof text, p).ptr;
            benchmark::DoNotOptimize(text);
            if (!range::Contains13({text, static_cast<std::size_t>(end - text)}))
                ++without13;
        }
        benchmark::DoNotOptimize(without13 += 1);  // plus 1: the literal test also lists 1
        state.SetLabel("output " + std::to_string(without13));
    }
}

void BM_LiteralTrialDivision_1_20000(benchmark::State& state)
{
    for (auto _ : state) {
        int listed = 0;
        for (std::int32_t k = 1; k <= 20000; ++k)
            listed += oracle::LiteralTrialDivision(k);
        benchmark::DoNotOptimize(listed);
    }
}

// The same loop and bounds as the literal test above, so the two rows compare directly.
void BM_PassesTrialDivision_1_20000(benchmark::State& state)
{
    for (auto _ : state) {
        int listed = 0;
        for (std::int32_t k = 1; k <= 20000; ++k)
            listed += range::PassesTrialDivision(k);
        benchmark::DoNotOptimize(listed);
    }
}

// Decimal texts of the numbers the memo shows, of every length and sign.
constexpr std::int64_t kFormatFrom = -1000000;
// The bounds are 64-bit so that the step past 2147483647, which ends the loop, does not overflow.
constexpr std::int64_t kFormatTo = 2147483647;
constexpr std::int64_t kFormatStep = 211;  // a mix of all lengths, not a run of neighbours

void BM_Format_ListedSpan(benchmark::State& state)
{
    char text[range::ListedSpan::kMaxText + 9];
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (std::int64_t k = kFormatFrom; k <= kFormatTo; k += kFormatStep) {
            bytes += range::ListedSpan::Format(k, text);
            benchmark::DoNotOptimize(text);
        }
        benchmark::DoNotOptimize(bytes);
    }
    // The + 1 counts the starting number too: 2,148,483,647 / 211 is 10,182,386, so one pass
    // formats 10,182,387 numbers.
    state.SetItemsProcessed(state.iterations() * ((kFormatTo - kFormatFrom) / kFormatStep + 1));
}

}  // namespace

BENCHMARK(BM_Core_1_2147483647_OneThread)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Core_1_2147483647_AllThreads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Core_1_2147483647_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CountPrimes_1_2147483647_AllThreads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountPrimes_1_2147483647_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Core_FullRange_AllThreads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Core_FullRange_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Peer_1_2147483647_AllThreads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_1_2147483647_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Peer_FullRange_AllThreads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_FullRange_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
// The single iteration holds all seven rounds of three runs, so the row's own time is their sum;
// the medians are in the counters.
BENCHMARK(BM_Ratios_1_2147483647_AllThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ratios_1_2147483647_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ratios_FullRange_AllThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ratios_FullRange_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Run_1_100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run_1_10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run_1_2147483647)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Run_MillionShortLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Run_GigabyteValidLine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Run_GigabyteInvalidLine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunBlocks_1_2147483647)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Baseline_1_2147483647)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LiteralTrialDivision_1_20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassesTrialDivision_1_20000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Format_ListedSpan)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
