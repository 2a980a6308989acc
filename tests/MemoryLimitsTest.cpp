// The memo's room reckoned from the limits as they are, with what the memo holds already.
#include "RowName.h"

#include "runtime/MemoryLimits.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t G = 1ULL << 30;

struct HeldRow {
    const char* name;
    rtl::MemoryLimits limits;
    std::uint64_t held;
    std::uint64_t capacity;
};

class HeldRows : public testing::TestWithParam<HeldRow> {};

// The tightest limit bounds the memo's room. What the memo holds is among what the limits count
// as used: its room is what it holds and a share of what is left, never less than what it holds,
// and never more than half the machine.
TEST_P(HeldRows, CapacityCountsWhatTheMemoHolds)
{
    EXPECT_EQ(rtl::MemoCapacity(GetParam().limits, GetParam().held), GetParam().capacity);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldRows,
                         testing::Values(HeldRow{"PhysicalOnly", {16 * G, {}, {}, {}}, 0, 8 * G},
                                         HeldRow{"LittleFree", {16 * G, 5 * G, {}, {}}, 0, 4 * G},
                                         HeldRow{"Cgroup", {16 * G, 12 * G, {}, 5 * G}, 0, 4 * G},
                                         HeldRow{"AddressSpace", {16 * G, 12 * G, 4 * G, 10 * G}, 0, 2 * G},
                                         HeldRow{"NothingLeft", {16 * G, 12 * G, 0, {}}, 0, 0},
                                         HeldRow{"AddressSpaceLeftOverAFullMemo", {16 * G, 12 * G, 2 * G, {}}, 3 * G, 4 * G},
                                         HeldRow{"NothingLeftKeepsWhatIsHeld", {16 * G, 12 * G, 0, 0}, 1 * G, 1 * G},
                                         HeldRow{"CgroupLeft", {16 * G, 12 * G, {}, 5 * G}, 1 * G, 5 * G},
                                         HeldRow{"HalfTheMachineAtMost", {16 * G, 12 * G, {}, {}}, 7 * G, 8 * G}),
                         RowName());

}  // namespace
