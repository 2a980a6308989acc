// Lists every number of a range that passes the divisor test and counts those without "13".
#pragma once

#include "DisplayTargets.h"

#include <cstdint>

namespace range {

// Hands a range to the display as spans in increasing order, on the calling thread: the
// numbers of 2 or less (all listed) as one consecutive span, then the primes above 2 in chunks.
// The count without "13" comes from digits: by arithmetic over the consecutive span, and for
// each prime as it is sieved. A wide range's chunks are sieved by worker threads; memory stays
// bounded by the chunks in flight and their small tables, not by the width of the range.
class RangeLister {
public:
    struct Tally {
        std::uint64_t listed = 0;  // can exceed 32 bits: the full range lists 2,252,581,215
        std::uint64_t without13 = 0;
    };

    struct Options {
        unsigned threads = 0;                 // 0: one per hardware thread
        std::int64_t primeChunk = 1 << 22;    // numbers per chunk above 2
        std::int64_t parallelFrom = 1 << 22;  // narrower prime parts are sieved on the caller's thread
    };

    explicit RangeLister(DisplayTargets& display);
    RangeLister(DisplayTargets& display, Options options);

    // The threads a lister made without options uses (0: one per hardware thread), so that a
    // benchmark can stand for a machine with fewer cores.
    static void SetDefaultThreads(unsigned threads) noexcept;

    // Lists first..last inclusive in increasing order (nothing when last < first).
    Tally List(std::int32_t first, std::int32_t last);

private:
    void Hand(std::shared_ptr<const ListedSpan> span, Tally& tally);
    void ListPrimesInParallel(std::int64_t first, std::int64_t last, unsigned threads, Tally& tally);

    DisplayTargets& display_;
    Options options_;
};

}  // namespace range
