// The run's outbox without a screen: what a run's writes leave pending for the window, where the
// room it holds refuses them, its bound, its abandoning, and a whole run into a document.
#include "ChildProcess.h"
#include "RowName.h"
#include "WorkDir.h"

#include "range/NumberTests.h"
#include "range/RangeFileRun.h"
#include "runtime/Exceptions.h"
#include "text/MemoDocument.h"
#include "run/RunOutbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using window::RunOutbox;

// One write of a run, as a row states it.
struct Write {
    enum Kind { Caption, Line, Span, Message } kind;
    range::Label label = range::Label::Label1;  // of a caption
    std::string text;                          // of a caption, a line or the message
    std::int64_t lo = 0;                       // of a span of consecutive numbers
    std::int64_t hi = 0;
};

Write Caption(range::Label label, std::string text) { return {Write::Caption, label, std::move(text)}; }
Write Line(std::string text) { return {Write::Line, range::Label::Label1, std::move(text)}; }
Write Span(std::int64_t lo, std::int64_t hi) { return {Write::Span, range::Label::Label1, {}, lo, hi}; }
Write Message(std::string text) { return {Write::Message, range::Label::Label1, std::move(text)}; }

// Makes the writes as a run would, up to the first that throws; returns its index (or -1) and text.
std::pair<int, std::string> Make(RunOutbox& outbox, const std::vector<Write>& writes)
{
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        try {
            switch (w.kind) {
            case Write::Caption: outbox.SetCaption(w.label, w.text); break;
            case Write::Line: outbox.AppendMemoLine(w.text); break;
            case Write::Span:
                outbox.AppendListed(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(w.lo, w.hi)));
                break;
            case Write::Message: outbox.ShowCompletionMessage(w.text); break;
            }
        } catch (const rtl::Exception& refusal) {
            return {static_cast<int>(i), refusal.Message()};
        }
    }
    return {-1, {}};
}

// The fragment as the memo would show it, a span kept whole marked as such.
std::string Shown(const RunOutbox::Pending& pending)
{
    std::string text;
    for (const RunOutbox::Piece& piece : pending.fragment) {
        if (piece.span) {
            text += "<span>";
            piece.span->AppendText(0, piece.span->Lines(), text);
        } else {
            text += piece.lines;
        }
    }
    return text;
}

struct TableRow {
    const char* name;
    RunOutbox::Room room;
    std::vector<Write> writes;
    std::string fragment;
    std::array<const char*, 3> captions;  // nullptr: none pending
    int refusedAt;                        // the write refused, or -1
    std::string refusal;
};

class OutboxTable : public testing::TestWithParam<TableRow> {};

TEST_P(OutboxTable, LeavesTheWritesBeforeTheRefusedOnePending)
{
    const TableRow& row = GetParam();
    RunOutbox outbox;
    outbox.Open(row.room);
    const auto [refusedAt, refusal] = Make(outbox, row.writes);
    outbox.Finish(nullptr);  // as the run's thread does on its way out: what it staged is handed over
    RunOutbox::Pending pending;
    outbox.Take(pending);
    EXPECT_TRUE(pending.ended);
    EXPECT_EQ(refusedAt, row.refusedAt);
    EXPECT_EQ(refusal, row.refusal);
    EXPECT_EQ(Shown(pending), row.fragment);
    for (std::size_t l = 0; l < 3; ++l) {
        SCOPED_TRACE("Label" + std::to_string(l + 1));
        EXPECT_EQ(pending.captions[l].has_value(), row.captions[l] != nullptr);
        if (pending.captions[l] && row.captions[l]) {
            EXPECT_EQ(*pending.captions[l], row.captions[l]);
        }
    }
}

constexpr std::uint64_t kAll = UINT64_MAX;
// "1\n2\n": four bytes and two index entries.
constexpr std::uint64_t kOneTwo = 4 + 2 * 4;
const std::string kCutCaption(RunOutbox::kMaxCaption, 'c');
const std::string kFullSpanText = [] {
    std::string text;
    range::ListedSpan::Consecutive(-5000, 2).AppendText(0, 5003, text);
    return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, OutboxTable,
    testing::Values(
        TableRow{"TenToTwenty", {1, false, kAll},
                 {Caption(range::Label::Label1, "10"), Caption(range::Label::Label2, "20"), Line("11"), Caption(range::Label::Label2, "11"),
                  Line("13"), Caption(range::Label::Label2, "13"), Caption(range::Label::Label3, "1"), Message("done")},
                 "11\n13\n", {"10", "13", "1"}, -1, ""},
        TableRow{"LatestCaptionOfEachLabel", {1, false, kAll},
                 {Caption(range::Label::Label1, "1"), Caption(range::Label::Label1, "2"), Caption(range::Label::Label3, "x"),
                  Caption(range::Label::Label1, "3")},
                 "", {"3", nullptr, "x"}, -1, ""},
        TableRow{"ShortSpansJoinTheLinesAndGiveLabel2TheirLast", {1, false, kAll},
                 {Line("a"), Span(1, 2), Span(5, 7)}, "a\n1\n2\n5\n6\n7\n", {nullptr, "7", nullptr}, -1, ""},
        TableRow{"ALongSpanIsKeptWhole", {1, false, kAll},
                 {Span(1, 2), Span(-5000, 2), Line("b")}, "1\n2\n<span>" + kFullSpanText + "b\n", {nullptr, "2", nullptr}, -1, ""},
        TableRow{"RoomForExactlyTwoSpans", {1, false, 2 * kOneTwo},
                 {Caption(range::Label::Label1, "1"), Span(1, 2), Caption(range::Label::Label3, "2"), Caption(range::Label::Label1, "1"),
                  Span(1, 2), Caption(range::Label::Label3, "2"), Caption(range::Label::Label1, "1"), Span(1, 2),
                  Caption(range::Label::Label3, "2")},
                 "1\n2\n1\n2\n", {"1", "2", "2"}, 7, "Out of memory: the memo holds 5 lines and has no room for 2 more"},
        TableRow{"OneUnitShortRefusesTheSpanAndItsCaption", {3, false, kOneTwo - 1},
                 {Caption(range::Label::Label2, "before"), Span(1, 2), Caption(range::Label::Label3, "never")},
                 "", {nullptr, "before", nullptr}, 1, "Out of memory: the memo holds 3 lines and has no room for 2 more"},
        TableRow{"AnEmptyMemosLoneLineGivesWay", {1, true, kOneTwo + 3},
                 {Span(1, 2), Line("x")}, "1\n2\n", {nullptr, "2", nullptr}, 1,
                 "Out of memory: the memo holds 2 lines and has no room for 1 more"},
        TableRow{"NoRoomAtAll", {1, true, 0}, {Line("x")}, "", {nullptr, nullptr, nullptr}, 0,
                 "Out of memory: the memo holds 1 lines and has no room for 1 more"},
        TableRow{"ACaptionIsCutAtItsBound", {1, false, kAll},
                 {Caption(range::Label::Label1, std::string(RunOutbox::kMaxCaption + 10, 'c'))}, "",
                 {kCutCaption.c_str(), nullptr, nullptr}, -1, ""}),
    RowName());

TEST(RunOutbox, TheMessageAndTheEndDoNotWaitForTheWindow)
{
    RunOutbox outbox;
    outbox.Open({});
    outbox.ShowCompletionMessage("Перевірте файл output.txt");
    outbox.Finish(nullptr);
    RunOutbox::Pending pending;
    outbox.Take(pending);
    ASSERT_TRUE(pending.message);
    EXPECT_EQ(*pending.message, "Перевірте файл output.txt");
    EXPECT_TRUE(pending.ended);
    EXPECT_FALSE(pending.error);
    outbox.Take(pending);
    EXPECT_TRUE(pending.Empty());
}

// A run that is ahead of the window waits at the bound until the window takes what is pending,
// and the window's going away ends that wait.
TEST(RunOutbox, ARunAheadWaitsAtTheBoundUntilTakenOrAbandoned)
{
    RunOutbox outbox;
    outbox.Open({});
    const std::string line(1023, 'x');  // a kibibyte with its '\n'
    constexpr int kFull = static_cast<int>(RunOutbox::kMaxPendingBytes / 1024);
    std::atomic<int> made = 0;
    auto run = std::async(std::launch::async, [&] {
        try {
            for (int i = 0; i < 3 * kFull; ++i) {
                outbox.AppendMemoLine(line);
                ++made;
            }
        } catch (const RunOutbox::RunAbandoned&) {
            return std::string("abandoned");
        }
        return std::string("done");
    });
    // What the run stages beside what is pending: a little more than the bound, never much.
    constexpr int kStaged = static_cast<int>(RunOutbox::kStageBytes / 1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (made < kFull - kStaged && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int held = made.load();
    EXPECT_GE(held, kFull - kStaged);  // held at the bound
    EXPECT_LE(held, kFull + kStaged);
    RunOutbox::Pending pending;
    outbox.Take(pending);
    EXPECT_EQ(pending.fragment.size(), 1U);
    EXPECT_LE(pending.fragment[0].lineCount, static_cast<std::uint64_t>(kFull));
    EXPECT_GE(pending.fragment[0].lineCount, static_cast<std::uint64_t>(kFull - kStaged));
    while (made < held + kFull - kStaged && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(made.load(), held + kFull + kStaged);  // and again, once the window took it
    outbox.Abandon();
    ASSERT_EQ(run.wait_until(deadline), std::future_status::ready);
    EXPECT_EQ(run.get(), "abandoned");
    EXPECT_THROW(outbox.SetCaption(range::Label::Label1, "late"), RunOutbox::RunAbandoned);
}

// A write the window could not apply after all is the run's failure: the run meets it at its
// next write, and it stands whatever the run met after it.
TEST(RunOutbox, AWriteThatFailedInTheWindowIsTheRunsFailure)
{
    RunOutbox outbox;
    outbox.Open({});
    outbox.AppendMemoLine("1");
    outbox.Fail(std::make_exception_ptr(rtl::Exception("applied too late")));
    try {
        outbox.AppendMemoLine("2");
        ADD_FAILURE() << "the write after the failure went on";
    } catch (const rtl::Exception& failure) {
        EXPECT_EQ(failure.Message(), "applied too late");
    }
    EXPECT_THROW(outbox.SetCaption(range::Label::Label3, "1"), rtl::Exception);
    EXPECT_THROW(outbox.ShowCompletionMessage("done"), rtl::Exception);
    ASSERT_TRUE(outbox.Failure());
    outbox.Fail(std::make_exception_ptr(rtl::Exception("a later one")));
    try {
        std::rethrow_exception(outbox.Failure());
    } catch (const rtl::Exception& failure) {
        EXPECT_EQ(failure.Message(), "applied too late");
    }
    outbox.Open({});  // the next run starts clean
    EXPECT_FALSE(outbox.Failure());
    EXPECT_NO_THROW(outbox.AppendMemoLine("3"));
}

// Memory for the run's appends is had ahead, a step at a time, by the window; the run goes no
// further than it, and the write that waits for a step the window gets no memory for is refused
// right there, with the memo's refusal, the writes before it pending and none after it.
TEST(RunOutbox, AStepOfReserveThatCannotBeHadRefusesTheWriteThatWaitsForIt)
{
    RunOutbox outbox;
    std::vector<std::size_t> given;
    int calls = 0;
    const auto sixBlocks = [&](std::size_t bytes) -> RunOutbox::ReservedMemory {
        if (++calls > 6)
            return {};
        given.push_back(bytes);
        return RunOutbox::ReservedMemory::Map(bytes);
    };
    RunOutbox::Room room;
    room.units = 1 << 20;
    // The window's part is done as the run asks for it, on the run's thread, so the order is fixed.
    outbox.Open(room, {}, sixBlocks, [&] { outbox.Reserve(); });
    const std::uint64_t lineUnits = RunOutbox::LinesUnits(2, 1);  // "7" and its '\n'
    std::uint64_t written = 0;
    std::string refusal;
    try {
        for (; written < room.units / lineUnits; ++written)
            outbox.AppendMemoLine("7");
    } catch (const rtl::Exception& refused) {
        refusal = refused.Message();
    }
    ASSERT_EQ(given.size(), 6U);
    const std::uint64_t reserved = std::accumulate(given.begin(), given.end(), std::uint64_t{0});
    EXPECT_EQ(written, reserved / lineUnits);
    EXPECT_EQ(refusal, "Out of memory: the memo holds " + std::to_string(written) + " lines and has no room for 1 more");
    EXPECT_EQ(outbox.Reserved(), reserved);
    outbox.ShowCompletionMessage("not shown");
    RunOutbox::Pending pending;
    outbox.Take(pending);
    ASSERT_EQ(pending.fragment.size(), 1U);
    EXPECT_EQ(pending.fragment[0].lineCount, written);
    EXPECT_EQ(pending.units, written * lineUnits);
    // Taken and about to be appended: its reserve is let go of, but for the block it ends in.
    outbox.Release(pending.units);
    EXPECT_EQ(outbox.Reserved(), given.back());
    outbox.Release(UINT64_MAX);
    EXPECT_EQ(outbox.Reserved(), 0U);
}

// A window that keeps its reserve a step ahead never makes the run wait, and holds no more than
// a step and a block (a quarter step) beyond what the run claimed and the window has not yet
// appended.
TEST(RunOutbox, TheReserveKeepsAStepAheadOfTheRun)
{
    RunOutbox outbox;
    RunOutbox::Room room;
    room.units = 64 << 20;
    std::atomic<int> waits = 0;
    outbox.Open(room, {}, &RunOutbox::ReservedMemory::Map, [&] { ++waits; outbox.Reserve(); });
    outbox.Reserve();  // the window's first frame, before the run writes
    RunOutbox::Pending pending;
    std::uint64_t appended = 0;
    for (int frame = 0; frame < 40; ++frame) {
        for (int line = 0; line < 10000; ++line)
            outbox.AppendMemoLine("2147483647");
        outbox.ShowCompletionMessage("frame");  // hands what is staged over
        outbox.Take(pending);
        outbox.Release(pending.units);
        appended += pending.units;
        outbox.Reserve();
        EXPECT_LE(outbox.Reserved(), (8U << 20) + (2U << 20)) << "frame " << frame;
    }
    EXPECT_EQ(waits.load(), 0);
    EXPECT_EQ(appended, 40U * 10000U * RunOutbox::LinesUnits(11, 1));
}

// The room a document gives is never less than it can take: every append within it is applied.
TEST(RunOutbox, TheRoomGivenIsWhatTheDocumentTakes)
{
    for (const std::uint64_t capacity : {std::uint64_t{20000}, std::uint64_t{64 * 1024}, std::uint64_t{300 * 1024 + 7},
                                         std::uint64_t{3 * 1024 * 1024 + 1}, std::uint64_t{12 << 20}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        text::MemoDocument document(capacity);
        document.SetText("Memo1");
        RunOutbox outbox;
        outbox.Open(RunOutbox::RoomIn(document.Store()));
        RunOutbox::Pending pending;
        bool refused = false;
        std::uint64_t lines = 0;
        for (int i = 0; !refused; ++i) {
            try {
                // Short spans, longer ones, a line, and now and then a span kept whole.
                if (i % 97 == 0)
                    outbox.AppendListed(std::make_shared<const range::ListedSpan>(range::ListedSpan::Primes(3, 200000)));
                else
                    outbox.AppendListed(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(1, 1 + i % 300)));
                outbox.AppendMemoLine(std::to_string(i));
            } catch (const rtl::Exception&) {
                refused = true;
                outbox.Finish(nullptr);
            }
            if (i % 50 == 0 || refused) {
                outbox.Take(pending);
                for (const RunOutbox::Piece& piece : pending.fragment)
                    lines += piece.lineCount;
                ASSERT_NO_THROW(RunOutbox::AppendFragment(pending.fragment, document));
            }
        }
        EXPECT_EQ(document.LineCount(), 1 + lines);
        EXPECT_LE(document.Store().MemoryBytes(), capacity);
        // Most of the room is used: the refusal does not come far below the limit.
        EXPECT_GT(document.Store().MemoryBytes(), capacity / 3);
    }
}

// A whole run into a document whose room it fills: the run ends at the line whose listing was
// refused, and "output.txt" holds the count of every line before it and of no other.
class FilledByARun : public testing::TestWithParam<std::uint64_t> {};

TEST_P(FilledByARun, OutputHoldsExactlyTheLinesTheMemoTook)
{
    const std::uint64_t capacity = GetParam();
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", static_cast<int>(capacity / 10));
    text::MemoDocument document(capacity);
    document.SetText("Memo1");
    RunOutbox outbox;
    outbox.Open(RunOutbox::RoomIn(document.Store()));
    std::thread run([&] {
        std::exception_ptr error;
        try {
            range::ProcessRangeFile(outbox);
        } catch (...) {
            error = std::current_exception();
        }
        outbox.Finish(error);
    });
    RunOutbox::Pending pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string refusal;
    while (std::chrono::steady_clock::now() < deadline) {
        outbox.Take(pending);
        // As the window does: a write that fails as it is applied is the run's failure.
        try {
            RunOutbox::AppendFragment(pending.fragment, document);
        } catch (...) {
            outbox.Fail(std::current_exception());
        }
        if (pending.ended) {
            try {
                if (const std::exception_ptr error = outbox.Failure() ? outbox.Failure() : pending.error)
                    std::rethrow_exception(error);
            } catch (const rtl::Exception& e) {
                refusal = e.Message();
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.join();
    ASSERT_TRUE(pending.ended);
    const std::uint64_t lines = document.LineCount();
    EXPECT_EQ(refusal, "Out of memory: the memo holds " + std::to_string(lines) + " lines and has no room for 2 more");
    EXPECT_EQ(std::filesystem::file_size("output.txt"), 3 * ((lines - 1) / 2));
    EXPECT_EQ((lines - 1) % 2, 0U);
    EXPECT_LE(document.Store().MemoryBytes(), capacity);
}

INSTANTIATE_TEST_SUITE_P(Limits, FilledByARun, testing::Values(64 * 1024, 300 * 1024 + 7, 3 * 1024 * 1024 + 1, 12 << 20));

// Lines "j j" for j from 1: Label1 shows j, and each count ("0" or "1") takes three bytes.
std::string NumberedLines(int lines)
{
    std::string text;
    for (int j = 1; j <= lines; ++j)
        text += std::to_string(j) + " " + std::to_string(j) + "\n";
    return text;
}

// A write of "output.txt" that comes up short in the middle of a batch (a file-size limit after
// 33 lines and a byte): the window is handed what came before line 34's count, Label3 the count
// of line 33, and nothing after it; the file keeps 33 whole lines.
TEST(RunOutbox, AShortWriteShowsWhatCameBeforeItsLine)
{
    WorkDir dir;
    WorkDir::Write("input.txt", NumberedLines(100));
    const ChildResult child = RunAsProgram([] {
        RunOutbox outbox;
        outbox.Open(RunOutbox::Room{});
        std::string said;
        try {
            range::ProcessRangeFile(outbox);
            said = "no failure";
        } catch (const rtl::Exception& e) {
            said = e.Message();
        }
        outbox.Finish(nullptr);
        RunOutbox::Pending pending;
        outbox.Take(pending);
        for (const auto& caption : pending.captions)
            said += "|" + caption.value_or("-");
        return said + "|" + Shown(pending);
    }, RLIMIT_FSIZE, 100);
    ASSERT_TRUE(child.exited) << child.How();
    std::string memo;
    std::string counts;
    for (int j = 1; j <= 34; ++j) {
        const bool listed = range::PassesTrialDivision(j);
        if (listed)
            memo += std::to_string(j) + "\n";
        if (j <= 33)
            counts += listed && std::to_string(j).find("13") == std::string::npos ? "1\r\n" : "0\r\n";
    }
    EXPECT_EQ(child.payload, "Disk full|34|34|0|" + memo);
    EXPECT_EQ(WorkDir::Read("output.txt"), counts);
}

// What the window is handed is never ahead of the file: at every frame of a long run, the counts
// of the lines before the one Label1 shows are in "output.txt".
TEST(RunOutbox, NothingIsShownBeforeTheCountsBeforeItAreInTheFile)
{
    WorkDir dir;
    constexpr int kLines = 150000;
    WorkDir::Write("input.txt", NumberedLines(kLines));
    RunOutbox outbox;
    outbox.Open(RunOutbox::Room{});
    std::thread run([&] {
        std::exception_ptr error;
        try {
            range::ProcessRangeFile(outbox);
        } catch (...) {
            error = std::current_exception();
        }
        outbox.Finish(error);
    });
    RunOutbox::Pending pending;
    int frames = 0;
    int ahead = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pending.ended && std::chrono::steady_clock::now() < deadline) {
        outbox.Take(pending);
        const auto& label1 = pending.captions[static_cast<std::size_t>(range::Label::Label1)];
        if (!label1)
            continue;
        ++frames;
        const std::uint64_t inFile = std::filesystem::file_size("output.txt") / 3;
        if (inFile + 1 < std::stoull(*label1))
            ++ahead;
    }
    run.join();
    ASSERT_TRUE(pending.ended);
    EXPECT_FALSE(pending.error);
    EXPECT_GT(frames, 1);
    EXPECT_EQ(ahead, 0) << "of " << frames << " frames";
    EXPECT_EQ(std::filesystem::file_size("output.txt"), 3U * kLines);
}

}  // namespace
