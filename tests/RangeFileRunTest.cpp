// The range file run: what it writes where and in which order, and how failures end it.
#include "range/RangeFileRun.h"
#include "runtime/Exceptions.h"

#include "RecordingDisplay.h"
#include "WorkDir.h"

#include "RowName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace {

using range::Label;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Taken from the run's own constant, so these tests check that the message is shown and when, not
// how it is worded.
const std::string kMessage(range::kCompletionMessage);

// A new fixture is built for each test, so the display starts with no events, while two runs
// inside one test add to the same record.
class RangeFileRun : public ::testing::Test {
protected:
    WorkDir dir;
    RecordingDisplay display;
};

TEST_F(RangeFileRun, WritesTheTargetsInTheirOrder)
{
    WorkDir::Write("input.txt", "10 20\r\n");
    range::ProcessRangeFile(display);
    // The whole event list is compared, so an extra or misplaced update fails too. Label2 first
    // shows the upper bound, 20, then each listed number right after it enters the memo. Label3
    // comes once the range is done: of 11, 13, 17 and 19 it counts the three without "13" in their
    // digits.
    EXPECT_THAT(display.events,
                ElementsAre("Label1=10", "Label2=20", "Memo+11", "Label2=11", "Memo+13", "Label2=13", "Memo+17",
                            "Label2=17", "Memo+19", "Label2=19", "Label3=3", "Message=" + kMessage));
    EXPECT_EQ(WorkDir::Read("output.txt"), "3\r\n");
}

// The labels hold the captions left at the end. label2 is therefore the last number listed, or the
// second text of the line if nothing was listed, as "20 10" leaves "10".
struct RunRow {
    const char* name;
    std::string input;
    std::string output;
    std::vector<std::string> memo;
    std::string label1, label2, label3;
};

class RunTable : public ::testing::TestWithParam<RunRow> {
protected:
    WorkDir dir;
};

TEST_P(RunTable, TurnsInputIntoOutput)
{
    const RunRow& row = GetParam();
    WorkDir::Write("input.txt", row.input);
    RecordingDisplay display;
    range::ProcessRangeFile(display);
    EXPECT_EQ(WorkDir::Read("output.txt"), row.output);
    EXPECT_THAT(display.memo, ElementsAreArray(row.memo));
    EXPECT_EQ(display.Caption(Label::Label1), row.label1);
    EXPECT_EQ(display.Caption(Label::Label2), row.label2);
    EXPECT_EQ(display.Caption(Label::Label3), row.label3);
    // Holds for the empty file as well: the message ends a run that had no line to process.
    EXPECT_EQ(display.events.back(), "Message=" + kMessage);
}

// The memo lists more than the file counts: 100 to 140 lists nine numbers, but 113, 131, 137 and
// 139 contain "13", which leaves 5. Numbers below 3 have no divisor to try, so -3 to 1 are all
// listed. Label1 keeps the text as typed, "$A" and not 10. The literal after \x1A is split because
// the hex escape would otherwise take in the 3 that follows.
INSTANTIATE_TEST_SUITE_P(Table, RunTable, ::testing::Values(
    RunRow{"EmptyFile", "", "", {}, "", "", ""},
    RunRow{"TenToTwenty", "10 20", "3\r\n", {"11", "13", "17", "19"}, "10", "19", "3"},
    RunRow{"HundredTo140", "100 140\n", "5\r\n",
           {"101", "103", "107", "109", "113", "127", "131", "137", "139"}, "100", "139", "5"},
    RunRow{"Reversed", "20 10\n", "0\r\n", {}, "20", "10", "0"},
    RunRow{"OneTo13", "1 13\n", "6\r\n", {"1", "2", "3", "5", "7", "11", "13"}, "1", "13", "6"},
    RunRow{"Negatives", "-3 1\n", "5\r\n", {"-3", "-2", "-1", "0", "1"}, "-3", "1", "5"},
    RunRow{"ThirteenAlone", "13 13\n", "0\r\n", {"13"}, "13", "13", "0"},
    RunRow{"TwoSpaces", "5  9\n", "2\r\n", {"5", "7"}, "5", "7", "2"},
    RunRow{"Hex", "$A $14\n", "3\r\n", {"11", "13", "17", "19"}, "$A", "19", "3"},
    RunRow{"SeveralLines", "10 20\r\n1 2\n20 10", "3\r\n2\r\n0\r\n", {"11", "13", "17", "19", "1", "2"}, "20", "10", "0"},
    RunRow{"CtrlZEndsInput", "1 2\n\x1A" "3 5\n", "2\r\n", {"1", "2"}, "1", "2", "2"},
    RunRow{"TopOfRange", "2147483640 2147483647\n", "1\r\n", {"2147483647"}, "2147483640", "2147483647", "1"},
    RunRow{"BottomOfRange", "-2147483648 -2147483647\n", "2\r\n", {"-2147483648", "-2147483647"},
           "-2147483648", "-2147483647", "2"}),
    RowName());

TEST_F(RangeFileRun, SecondRunStartsOverTheFileAndAppendsToTheMemo)
{
    WorkDir::Write("input.txt", "10 20\n");
    range::ProcessRangeFile(display);
    WorkDir::Write("input.txt", "1 3\n");
    range::ProcessRangeFile(display);
    // Only the second run's count is left, so the output file is rewritten and not extended.
    EXPECT_EQ(WorkDir::Read("output.txt"), "3\r\n");
    EXPECT_THAT(display.memo, ElementsAre("11", "13", "17", "19", "1", "2", "3"));
}

// lastEvents is just the tail of the recorded events, so a row need not repeat what earlier good
// lines produced.
struct FailRow {
    const char* name;
    std::string input;
    std::string error;
    std::string output;  // what stays in "output.txt"
    std::vector<std::string> lastEvents;
};

class FailureTable : public ::testing::TestWithParam<FailRow> {
protected:
    WorkDir dir;
};

TEST_P(FailureTable, EndsTheRunKeepingEarlierCounts)
{
    const FailRow& row = GetParam();
    WorkDir::Write("input.txt", row.input);
    RecordingDisplay display;
    // Counted before the run and again after the exception, so a file left open on the failure
    // path shows up as a difference.
    const int fdsBefore = WorkDir::OpenDescriptors();
    EXPECT_THAT([&] { range::ProcessRangeFile(display); }, ThrowsMessage<rtl::EConvertError>(StrEq(row.error)));
    EXPECT_EQ(WorkDir::OpenDescriptors(), fdsBefore);
    EXPECT_EQ(WorkDir::Read("output.txt"), row.output);
    // Must stop the test here, since the subtraction below would otherwise step before the start
    // of events.
    ASSERT_GE(display.events.size(), row.lastEvents.size());
    EXPECT_THAT(std::vector(display.events.end() - static_cast<std::ptrdiff_t>(row.lastEvents.size()), display.events.end()),
                ElementsAreArray(row.lastEvents));
}

// Both labels are set before either text is converted, so they show the bad line too. The overflow
// rows lie one past each end of the 32-bit range.
INSTANTIATE_TEST_SUITE_P(Table, FailureTable, ::testing::Values(
    // The second text is no integer either, but the first one's failure comes first.
    FailRow{"BadFirstText", "1 2\nab cd\n", "'ab' is not a valid integer value", "2\r\n", {"Label3=2", "Label1=ab", "Label2=cd"}},
    FailRow{"BadSecondText", "1 2\n5 x\n", "'x' is not a valid integer value", "2\r\n", {"Label1=5", "Label2=x"}},
    FailRow{"TrailingSpace", "10 20 \n", "'20 ' is not a valid integer value", "", {"Label1=10", "Label2=20 "}},
    FailRow{"FirstOverflows", "2147483648 1\n", "'2147483648' is not a valid integer value", "", {"Label1=2147483648", "Label2=1"}},
    FailRow{"SecondUnderflows", "1 -2147483649\n", "'-2147483649' is not a valid integer value", "", {"Label2=-2147483649"}}),
    RowName());

}  // namespace
