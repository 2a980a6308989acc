// Lists every number of a range that passes the divisor test and counts those without "13".
#pragma once

#include "DisplayTargets.h"
#include "ListingText.h"

#include <cstdint>

namespace range {

// Visits a range a block at a time, in memory bounded by the blocks in flight, not by the width
// of the range. A wide range is split into chunks that worker threads sieve and format; the
// display still gets every block in increasing order, on the calling thread.
class RangeLister {
public:
    struct Tally {
        std::uint64_t listed = 0;  // can exceed 32 bits: the full range lists 2,252,581,215
        std::uint64_t without13 = 0;
    };

    struct Options {
        unsigned threads = 0;                       // 0: one per hardware thread
        std::int64_t lowChunk = 1 << 18;            // numbers per chunk at or below 2 (all listed)
        std::int64_t primeChunk = 1 << 22;          // numbers per chunk above 2 (primes only)
        std::int64_t parallelFrom = 1 << 22;        // narrower ranges are listed on the caller's thread
    };

    explicit RangeLister(DisplayTargets& display);
    RangeLister(DisplayTargets& display, Options options);

    // Lists first..last inclusive in increasing order (nothing when last < first).
    Tally List(std::int32_t first, std::int32_t last);

    static constexpr std::size_t kBlockBytes = 64 * 1024;

private:
    Tally ListHere(std::int64_t first, std::int64_t last);
    Tally ListInParallel(std::int64_t first, std::int64_t last, unsigned threads);

    DisplayTargets& display_;
    Options options_;
    ListingText text_;
};

}  // namespace range
