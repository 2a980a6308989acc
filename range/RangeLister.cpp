// Range listing on the caller's thread, or split into chunks over worker threads.
#include "RangeLister.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

namespace range {

RangeLister::RangeLister(DisplayTargets& display) : RangeLister(display, Options{}) {}

RangeLister::RangeLister(DisplayTargets& display, Options options)
    : display_(display), options_(options), text_(kBlockBytes)
{
}

RangeLister::Tally RangeLister::List(std::int32_t first, std::int32_t last)
{
    if (last < first)
        return {};
    if (std::int64_t{last} - first + 1 < options_.parallelFrom)
        return ListHere(first, last);
    // Asked only for wide ranges: the system answers it from a file, slower than a short line.
    const unsigned threads = options_.threads != 0 ? options_.threads : std::max(1U, std::thread::hardware_concurrency());
    return threads > 1 ? ListInParallel(first, last, threads) : ListHere(first, last);
}

RangeLister::Tally RangeLister::ListHere(std::int64_t first, std::int64_t last)
{
    Tally tally;
    text_.Clear();
    const auto handOver = [&] {
        tally.listed += text_.Lines();
        tally.without13 += text_.Without13();
        const ListedBlock block = text_.Block();
        text_.Clear();
        display_.AppendListed(block);
    };
    ListSpan(first, last, text_, kBlockBytes, handOver);
    if (text_.Lines() > 0)
        handOver();
    return tally;
}

namespace {

struct Chunk {
    std::int64_t lo;
    std::int64_t hi;
};

// Splits first..last at 2/3 into chunks, so that each chunk is of one kind.
std::vector<Chunk> Chunks(std::int64_t first, std::int64_t last, std::int64_t lowChunk, std::int64_t primeChunk)
{
    std::vector<Chunk> chunks;
    for (std::int64_t lo = first; lo <= last;) {
        const std::int64_t width = lo <= 2 ? lowChunk : primeChunk;
        std::int64_t hi = std::min(last, lo + width - 1);
        if (lo <= 2)
            hi = std::min<std::int64_t>(hi, 2);
        chunks.push_back({lo, hi});
        lo = hi + 1;
    }
    return chunks;
}

// Room for a chunk's text, so that it is rarely copied to grow: every number at or below 2 is
// listed, above that about one in ln(n) around the chunk's middle, each text up to 11 digits and
// a '\n'.
std::size_t EstimatedBytes(const Chunk& chunk)
{
    const auto width = static_cast<double>(chunk.hi - chunk.lo + 1);
    if (chunk.hi <= 2)
        return static_cast<std::size_t>(width * 12);
    const double middle = static_cast<double>(chunk.lo) + width / 2;
    const double density = 1.1 / std::log(std::max(3.0, middle));
    return static_cast<std::size_t>(std::min(width, width * density + 64) * 11);
}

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

    void Put(std::size_t i, std::unique_ptr<ListingText> text, std::exception_ptr error)
    {
        {
            const std::lock_guard lock(mutex_);
            Slot& slot = slots_[i % window_];
            slot.text = std::move(text);
            slot.error = std::move(error);
            slot.ready = true;
        }
        ready_.notify_all();
    }

    // For the caller: waits for chunk i, in order, and frees its slot.
    std::unique_ptr<ListingText> Get(std::size_t i)
    {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[i % window_];
        ready_.wait(lock, [&] { return slot.ready; });
        slot.ready = false;
        ++handed_;
        space_.notify_all();
        if (slot.error)
            std::rethrow_exception(std::exchange(slot.error, nullptr));
        return std::move(slot.text);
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
        std::unique_ptr<ListingText> text;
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

RangeLister::Tally RangeLister::ListInParallel(std::int64_t first, std::int64_t last, unsigned threads)
{
    const std::vector<Chunk> chunks = Chunks(first, last, options_.lowChunk, options_.primeChunk);
    ChunkQueue queue(chunks.size(), 2 * std::size_t{threads});
    const auto work = [&] {
        while (const auto i = queue.Take()) {
            std::unique_ptr<ListingText> text;
            std::exception_ptr error;
            try {
                text = std::make_unique<ListingText>(EstimatedBytes(chunks[*i]));
                ListSpan(chunks[*i].lo, chunks[*i].hi, *text, SIZE_MAX, [] {});
            } catch (...) {
                error = std::current_exception();
            }
            queue.Put(*i, std::move(text), std::move(error));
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
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(work);

    Tally tally;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::unique_ptr<ListingText> text = queue.Get(i);
        if (text->Lines() == 0)
            continue;
        tally.listed += text->Lines();
        tally.without13 += text->Without13();
        display_.AppendListed(text->Block());
    }
    return tally;
}

}  // namespace range
