// Range listing on the caller's thread, or split into chunks over worker threads.
#include "RangeLister.h"

#include "runtime/Process.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <primesieve.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace range {

RangeLister::RangeLister(DisplayTargets& display) : RangeLister(display, Options{}) {}

RangeLister::RangeLister(DisplayTargets& display, Options options) : display_(display), options_(std::move(options)) {}

RangeLister::Tally RangeLister::List(std::int32_t first, std::int32_t last)
{
    Tally tally;
    if (last < first)
        return tally;
    if (first <= 2)
        CountAndShow(std::make_shared<const ListedSpan>(ListedSpan::Consecutive(first, std::min(last, 2))), tally);
    if (last < 3)
        return tally;
    const std::int64_t lo = std::max(first, 3);
    const std::int64_t chunks = (std::int64_t{last} - lo) / options_.primeChunk + 1;
    const unsigned threads = std::int64_t{last} - lo + 1 < options_.parallelFrom ? 1U
        // Asked only for wide ranges: a system call, slower than a short line.
        : static_cast<unsigned>(std::min<std::int64_t>(chunks, options_.threads != 0 ? options_.threads : rtl::UsableCpus()));
    if (threads > 1)
        ListPrimesInParallel(lo, last, threads, tally);
    else
        ListPrimesHere(lo, last, tally);
    return tally;
}

void RangeLister::ListPrimesHere(std::int64_t first, std::int64_t last, Tally& tally)
{
    primesieve::iterator sieve;
    for (std::int64_t chunk = first; chunk <= last; chunk += options_.primeChunk)
        CountAndShow(std::make_shared<const ListedSpan>(ListedSpan::Primes(chunk, std::min<std::int64_t>(last, chunk + options_.primeChunk - 1), sieve)), tally);
}

void RangeLister::CountAndShow(std::shared_ptr<const ListedSpan> span, Tally& tally)
{
    if (span->Lines() == 0)
        return;
    tally.listed += span->Lines();
    tally.without13 += span->Without13();
    display_.AppendListed(std::move(span));
}

namespace {

// Chunks listed by the workers and not yet handed to the display, in a ring of `window` slots.
class ChunkQueue {
public:
    ChunkQueue(std::size_t count, std::size_t window) : count_(count), window_(window), slots_(window) {}

    // For a worker: the next chunk index to list, or nothing when all are taken or the run stops.
    std::optional<std::size_t> Take()
    {
        const std::size_t i = next_.fetch_add(1);
        if (i >= count_)
            return std::nullopt;
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stopped_ || i < handed_ + window_; });
        if (stopped_)
            return std::nullopt;
        return i;
    }

    void Put(std::size_t i, std::shared_ptr<const ListedSpan> span, std::exception_ptr error)
    {
        {
            const std::lock_guard lock(mutex_);
            Slot& slot = slots_[i % window_];
            slot.span = std::move(span);
            slot.error = std::move(error);
            slot.ready = true;
        }
        ready_.notify_all();
    }

    // For the caller: waits for chunk i, in order, and frees its slot.
    std::shared_ptr<const ListedSpan> Get(std::size_t i)
    {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[i % window_];
        ready_.wait(lock, [&] { return slot.ready; });
        slot.ready = false;
        ++handed_;
        space_.notify_all();
        if (slot.error)
            std::rethrow_exception(std::exchange(slot.error, nullptr));
        return std::move(slot.span);
    }

    void Stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        space_.notify_all();
    }

private:
    struct Slot {
        std::shared_ptr<const ListedSpan> span;
        std::exception_ptr error;
        bool ready = false;
    };

    const std::size_t count_;
    const std::size_t window_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable space_;
    std::condition_variable ready_;
    std::vector<Slot> slots_;
    std::size_t handed_ = 0;
    bool stopped_ = false;
};

}  // namespace

void RangeLister::ListPrimesInParallel(std::int64_t first, std::int64_t last, unsigned threads, Tally& tally)
{
    const auto chunks = static_cast<std::size_t>((last - first) / options_.primeChunk + 1);
    // Eight chunks a worker may run ahead of the hand-over, under 2 KB each: on a busy
    // machine the system pauses a worker for milliseconds at a time, and with less room the
    // others soon stand waiting for its chunk (a fifth slower on all threads at a load of 8).
    ChunkQueue queue(chunks, 8 * std::size_t{threads});
    const auto work = [&] {
        primesieve::iterator sieve;  // one a worker, for all its chunks
        while (const auto i = queue.Take()) {
            std::shared_ptr<const ListedSpan> span;
            std::exception_ptr error;
            try {
                const std::int64_t lo = first + static_cast<std::int64_t>(*i) * options_.primeChunk;
                span = std::make_shared<const ListedSpan>(ListedSpan::Primes(lo, std::min(last, lo + options_.primeChunk - 1), sieve));
            } catch (...) {
                error = std::current_exception();
            }
            const bool failed = error != nullptr;
            queue.Put(*i, std::move(span), std::move(error));
            // A sieve that ran out of memory midway is left half made (its next use divides by
            // zero): this worker stops, and its chunk and those after it are listed afresh.
            if (failed)
                return;
        }
    };
    std::vector<std::jthread> workers;
    // However this ends, the workers stop taking chunks and are joined before the queue goes.
    struct StopAndJoin {
        ChunkQueue& queue;
        std::vector<std::jthread>& workers;
        ~StopAndJoin()
        {
            queue.Stop();
            workers.clear();
        }
    } stopAndJoin{queue, workers};
    // A thread the system cannot give is not a failure of the run: it goes on with the workers
    // that started, or here alone when none did.
    try {
        workers.reserve(threads);
        for (unsigned t = 0; t < threads; ++t)
            workers.push_back(options_.startThread ? options_.startThread(work) : std::jthread(work));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (workers.empty()) {
        ListPrimesHere(first, last, tally);
        return;
    }
    for (std::size_t i = 0; i < chunks; ++i) {
        std::shared_ptr<const ListedSpan> span;
        try {
            span = queue.Get(i);
        } catch (const std::bad_alloc&) {
            // Under an address-space limit the workers' stacks can take the memory a sieve
            // needs: with them gone, the rest is listed here, and fails only if one thread
            // cannot list it either.
            queue.Stop();
            workers.clear();
            ListPrimesHere(first + static_cast<std::int64_t>(i) * options_.primeChunk, last, tally);
            return;
        }
        CountAndShow(std::move(span), tally);
    }
}

}  // namespace range
