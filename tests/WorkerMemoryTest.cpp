// What a wide range's sieve workers leave behind in the address space once they are gone.
#include "ChildProcess.h"

#include "range/RangeLister.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps nothing, so that what is mapped after the listing is what the workers left.
class DiscardingDisplay : public range::DisplayTargets {
public:
    void SetCaption(range::Label, std::string_view) override {}
    void AppendMemoLine(std::string_view) override {}
    void AppendListed(std::shared_ptr<const range::ListedSpan>) override {}
    void ShowCompletionMessage(std::string_view) override {}
};

}  // namespace

TEST(WorkerMemory, WorkersLeaveNoArenasBehind)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps no arenas of the C library's to bound";
#else
    // More workers than the allocator's default would give arenas to on a small machine, each of
    // which would keep 64 MiB of address space reserved after its thread has ended.
    constexpr unsigned kWorkers = 24;
    const ChildResult child = RunAsProgram([] {
        DiscardingDisplay display;
        range::RangeLister::Options options;
        options.threads = kWorkers;
        options.primeChunk = 1 << 16;
        options.parallelFrom = 1;
        range::RangeLister lister(display, options);
        lister.List(1, 3 << 16);  // warms up what any listing maps once: the sieve's tables
        const rlim_t before = MappedBytes();
        const range::RangeLister::Tally tally = lister.List(1, kWorkers * 4 << 16);
        const rlim_t after = MappedBytes();
        return std::to_string(tally.listed) + " " + std::to_string(after > before ? (after - before) >> 20 : 0);
    });
    ASSERT_TRUE(child.exited) << child.How();
    const std::size_t space = child.payload.find(' ');
    ASSERT_NE(space, std::string::npos) << child.payload;
    EXPECT_EQ(child.payload.substr(0, space), "431503");  // 1 and the primes up to 6,291,456
    const unsigned long grown = std::stoul(child.payload.substr(space + 1));
    EXPECT_LT(grown, 64U) << "MiB more mapped after " << kWorkers << " workers listed and ended";
#endif
}
