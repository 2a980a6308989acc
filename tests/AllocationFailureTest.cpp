// Each allocation of a run failed in turn: the run ends with std::bad_alloc or completes, keeps whole lines, leaks no descriptor.
#include "range/RangeFileRun.h"
#include "runtime/Exceptions.h"

#include "RowName.h"
#include "WorkDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The allocation that fails: counts down to 0, then that one fails; below 0, none does. Shared
// by every thread, as a run's workers allocate too.
std::atomic<long> allocationsBeforeFailure{-1};

void* Allocate(std::size_t size)
{
    if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

}  // namespace

// Replaced for the whole of this test program, which is why it is a program of its own.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

class Quiet : public range::DisplayTargets {
public:
    void SetCaption(range::Label, std::string_view) override {}
    void AppendMemoLine(std::string_view) override {}
    void AppendListed(std::shared_ptr<const range::ListedSpan>) override {}
    void ShowCompletionMessage(std::string_view) override { ++messages; }
    int messages = 0;
};

struct AllocationRow {
    const char* name;
    std::string input;
    std::string output;    // what a run that completes writes
    unsigned threads = 0;  // the run's workers at most
};

void PrintTo(const AllocationRow& row, std::ostream* out) { *out << row.name; }

class EveryAllocationFails : public ::testing::TestWithParam<AllocationRow> {
protected:
    WorkDir dir;
};

TEST_P(EveryAllocationFails, EndsCleanlyAtTheAllocationThatFails)
{
    const AllocationRow& row = GetParam();
    WorkDir::Write("input.txt", row.input);
    // The last runs complete: their allocations are fewer than the count before the failure.
    bool completed = false;
    for (long failing = 0; failing < 2000 && !completed; ++failing) {
        std::filesystem::remove("output.txt");
        const int descriptors = WorkDir::OpenDescriptors();
        Quiet display;
        bool refused = false;
        range::RunOptions options;
        options.threads = row.threads;
        allocationsBeforeFailure = failing;
        try {
            range::ProcessRangeFile(display, options);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        completed = allocationsBeforeFailure.exchange(-1) >= 0;
        ASSERT_EQ(WorkDir::OpenDescriptors(), descriptors) << "allocation " << failing << " failed and a file was left open";
        if (completed) {
            EXPECT_FALSE(refused);
        }
        if (!refused) {
            // The failure hit nothing the run needed (a worker's chunk is listed again elsewhere).
            EXPECT_EQ(display.messages, 1) << failing;
            EXPECT_EQ(WorkDir::Read("output.txt"), row.output) << failing;
        } else if (std::filesystem::exists("output.txt")) {
            const std::string kept = WorkDir::Read("output.txt");
            EXPECT_EQ(kept, row.output.substr(0, kept.size())) << failing;
            EXPECT_TRUE(kept.empty() || kept.ends_with("\r\n")) << failing;
        }
    }
    EXPECT_TRUE(completed) << "a run needed more allocations than the test tries";
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryAllocationFails, ::testing::Values(
    AllocationRow{"ShortLines", "10 20\r\n100 140\r\n-3 1\r\n", "3\r\n5\r\n5\r\n"},
    AllocationRow{"WideRangeOverWorkers", "1 9000000\r\n", "557288\r\n", 3}),
    RowName());

}  // namespace
