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

// What the window keeps for its boxes and repaints, and a run on one CPU for its two threads.
constexpr std::uint64_t W = rtl::kWindowRoom;
constexpr std::uint64_t R = 2 * rtl::kRunThreadRoom;

// The tightest limit bounds the memo's room. What the memo holds is among what the limits count
// as used: its room is what it holds and a share of what is left beside the window's room (and,
// in the address space, a run's threads), never less than what it holds, and never more than half
// the machine.
TEST_P(HeldRows, CapacityCountsWhatTheMemoHolds)
{
    EXPECT_EQ(rtl::MemoCapacity(GetParam().limits, GetParam().held), GetParam().capacity);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldRows,
                         testing::Values(HeldRow{"PhysicalOnly", {16 * G, {}, {}, {}}, 0, 8 * G},
                                         HeldRow{"LittleFree", {16 * G, 5 * G, {}, {}}, 0, 4 * G},
                                         HeldRow{"Cgroup", {16 * G, 12 * G, {}, 5 * G}, 0, (5 * G - W) / 5 * 4},
                                         HeldRow{"AddressSpace", {16 * G, 12 * G, 4 * G, 10 * G}, 0, (4 * G - W - R) / 2},
                                         HeldRow{"NothingLeft", {16 * G, 12 * G, 0, {}}, 0, 0},
                                         HeldRow{"OnlyTheWindowsRoomLeft", {16 * G, 12 * G, W + R, W}, 0, 0},
                                         HeldRow{"AddressSpaceLeftOverAFullMemo", {16 * G, 12 * G, 2 * G, {}}, 3 * G, 3 * G + (2 * G - W - R) / 2},
                                         HeldRow{"NothingLeftKeepsWhatIsHeld", {16 * G, 12 * G, 0, 0}, 1 * G, 1 * G},
                                         HeldRow{"CgroupLeft", {16 * G, 12 * G, {}, 5 * G}, 1 * G, 1 * G + (5 * G - W) / 5 * 4},
                                         HeldRow{"AThreadForEachCpu", {16 * G, 12 * G, 1 * G, {}, 63}, 0, (1 * G - W - 64 * rtl::kRunThreadRoom) / 2},
                                         HeldRow{"HalfTheMachineAtMost", {16 * G, 12 * G, {}, {}}, 7 * G, 8 * G}),
                         RowName());

struct RoomRow {
    const char* name;
    rtl::MemoryLimits limits;
    bool forARun;
    std::uint64_t unmet;
};

class RoomRows : public testing::TestWithParam<RoomRow> {};

// The window goes on only where a box and a repaint, and a run's threads to come, still fit;
// where they do not, what the short limit must leave free is what the program says it needs.
TEST_P(RoomRows, WindowRoomIsLeftOrNamed)
{
    EXPECT_EQ(rtl::UnmetWindowRoom(GetParam().limits, GetParam().forARun), GetParam().unmet);
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomRows,
                         testing::Values(RoomRow{"NoLimits", {16 * G, 12 * G, {}, {}}, true, 0},
                                         RoomRow{"AddressSpaceJustEnough", {16 * G, 12 * G, W + R, {}}, true, 0},
                                         RoomRow{"AddressSpaceAByteShort", {16 * G, 12 * G, W + R - 1, {}}, true, W + R},
                                         RoomRow{"MoreCpusMoreThreads", {16 * G, 12 * G, W + R, {}, 2}, true, W + R + rtl::kRunThreadRoom},
                                         RoomRow{"RunUnderWayHoldsItsThreads", {16 * G, 12 * G, W, {}}, false, 0},
                                         RoomRow{"RunUnderWayAByteShort", {16 * G, 12 * G, W - 1, {}}, false, W},
                                         RoomRow{"CgroupJustEnough", {16 * G, 12 * G, {}, W}, true, 0},
                                         RoomRow{"CgroupAByteShort", {16 * G, 12 * G, 4 * G, W - 1}, true, W}),
                         RowName());

}  // namespace
