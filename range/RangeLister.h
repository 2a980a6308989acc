// Lists every number of a range that passes the divisor test and counts those without "13".
#pragma once

#include "DisplayTargets.h"

#include <cstdint>
#include <functional>
#include <thread>

namespace range {

// Hands a range to the display as spans in increasing order, on the calling thread: the
// numbers of 2 or less (all listed) as one consecutive span, then the primes above 2 in chunks.
// The count without "13" comes from digits: by arithmetic over the consecutive span, and for
// each prime as it is sieved. A wide range's chunks are sieved by worker threads; memory stays
// bounded by the chunks in flight and their small tables, not by the width of the range. No more
// workers start than there are chunks; when the system gives fewer threads than asked, the
// range is listed by those that started, or by the calling thread alone; and when a worker
// finds no memory for its chunk, the calling thread lists the rest once the workers are gone.
class RangeLister {
public:
    struct Tally {
        std::uint64_t listed = 0;  // can exceed 32 bits: the full range lists 2,252,581,215
        std::uint64_t without13 = 0;
    };

    // Starts a worker thread; throws (std::system_error, std::bad_alloc) when the system gives none.
    using ThreadStart = std::function<std::jthread(std::function<void()> work)>;

    struct Options {
        unsigned threads = 0;                 // at most this many workers; 0: one per CPU the process may use
        std::int64_t primeChunk = 1 << 22;    // numbers per chunk above 2
        std::int64_t parallelFrom = 1 << 22;  // narrower prime parts are sieved on the caller's thread
        ThreadStart startThread;              // empty: a plain std::jthread
    };

    explicit RangeLister(DisplayTargets& display);
    RangeLister(DisplayTargets& display, Options options);

    // Lists first..last inclusive in increasing order (nothing when last < first).
    Tally List(std::int32_t first, std::int32_t last);

private:
    // Adds the span to the tally and hands it to the display.
    void CountAndShow(std::shared_ptr<const ListedSpan> span, Tally& tally);
    void ListPrimesHere(std::int64_t first, std::int64_t last, Tally& tally);
    void ListPrimesInParallel(std::int64_t first, std::int64_t last, unsigned threads, Tally& tally);

    DisplayTargets& display_;
    Options options_;
};

}  // namespace range
