// The run's outbox without a screen: what a run's writes hand over to the window, where the
// memo's room refuses them, its bound, its abandoning, and a whole run into a document.
#include "ChildProcess.h"
#include "RowName.h"
#include "RunThread.h"
#include "WorkDir.h"

#include "range/NumberTests.h"
#include "range/RangeFileRun.h"
#include "runtime/Exceptions.h"
#include "run/RunOutbox.h"
#include "run/SpanSource.h"
#include "text/MemoDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using handover::RunOutbox;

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

std::shared_ptr<const range::ListedSpan> SpanOf(const Write& w)
{
    return std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(w.lo, w.hi));
}

// Makes the writes as a run would, up to the first that throws; returns its index (or -1) and text.
std::pair<int, std::string> Make(RunOutbox& outbox, const std::vector<Write>& writes)
{
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        try {
            switch (w.kind) {
            case Write::Caption: outbox.SetCaption(w.label, w.text); break;
            case Write::Line: outbox.AppendMemoLine(w.text); break;
            case Write::Span: outbox.AppendListed(SpanOf(w)); break;
            case Write::Message: outbox.ShowCompletionMessage(w.text); break;
            }
        } catch (const rtl::Exception& refusal) {
            return {static_cast<int>(i), refusal.Message()};
        }
    }
    return {-1, {}};
}

// Counts the run's asking for a frame at once, and waits for it.
class FrameWanted {
public:
    std::function<void()> Callback()
    {
        return [this] {
            {
                const std::lock_guard lock(mutex_);
                ++calls_;
            }
            called_.notify_all();
        };
    }
    // Waits until the run has asked `calls` times in all, for at most `deadline`.
    bool WaitFor(int calls, std::chrono::milliseconds deadline)
    {
        std::unique_lock lock(mutex_);
        return called_.wait_for(lock, deadline, [&] { return calls_ >= calls; });
    }
    int Calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable called_;
    int calls_ = 0;
};

// What the window shows of a run, frame by frame until its end: the memo's lines in a row (also
// put in `document` when there is one), each label's latest caption, and the frames' own count of
// kept-whole spans.
struct Seen {
    std::string memo;
    std::array<std::optional<std::string>, 3> captions;
    std::size_t spansKeptWhole = 0;
    std::exception_ptr error;
    bool ended = false;
};

Seen ShowFrames(RunOutbox& outbox, FrameWanted& wanted, text::MemoDocument* document = nullptr)
{
    Seen seen;
    RunOutbox::Frame frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // As the window does: a frame every 10 ms, or at once when the run asks for one.
    for (int asked = 1; !frame.ended && std::chrono::steady_clock::now() < deadline; asked = wanted.Calls() + 1) {
        wanted.WaitFor(asked, std::chrono::milliseconds(10));
        outbox.Take(frame);
        frame.lines.AppendText(seen.memo);
        seen.spansKeptWhole += frame.lines.SourceChunks();
        if (document)
            document->AppendMade(frame.lines);
        for (std::size_t l = 0; l < 3; ++l) {
            if (frame.captions[l])
                seen.captions[l] = frame.captions[l];
        }
    }
    seen.ended = frame.ended;
    seen.error = frame.error;
    return seen;
}

// The memo as a row starts it, and its room: none (capacity left unbounded, roomFor -1), or
// exactly what its first `roomFor` memo writes take, less `less` bytes.
struct Memo {
    const char* text;  // "" for the lone empty line
    int roomFor = -1;
    std::uint64_t less = 0;
};

struct TableRow {
    const char* name;
    Memo memo;
    std::vector<Write> writes;
    std::string lines;
    std::size_t spansKeptWhole;
    std::array<const char*, 3> captions;  // nullptr: none handed over
    int refusedAt;                        // the write refused, or -1
    std::string refusal;
};

// The capacity that holds the row's first memo writes, by the document's own count, and the room
// appends leave to the user's edits.
std::uint64_t CapacityFor(const TableRow& row)
{
    if (row.memo.roomFor < 0)
        return UINT64_MAX;
    text::MemoDocument document;
    document.SetText(row.memo.text);
    text::LineStore::LineMaker maker(document.Store());
    int memoWrites = 0;
    for (const Write& w : row.writes) {
        if (memoWrites == row.memo.roomFor)
            break;
        if (w.kind == Write::Line) {
            maker.AddLines(w.text + "\n", 1);
            ++memoWrites;
        } else if (w.kind == Write::Span) {
            maker.AddSource(std::make_shared<const handover::SpanSource>(SpanOf(w)));
            ++memoWrites;
        }
    }
    return maker.StoreMemoryBytes() + text::LineStore::kEditRoom - row.memo.less;
}

class OutboxTable : public testing::TestWithParam<TableRow> {};

TEST_P(OutboxTable, HandsOverTheWritesBeforeTheRefusedOne)
{
    const TableRow& row = GetParam();
    text::MemoDocument document(CapacityFor(row));
    document.SetText(row.memo.text);
    const std::uint64_t before = document.LineCount();
    RunOutbox outbox;
    FrameWanted wanted;
    outbox.Open(&document.Store(), wanted.Callback());
    std::pair<int, std::string> refused;
    std::thread run([&] {
        refused = Make(outbox, row.writes);
        outbox.Finish(nullptr);  // as the run's thread does on its way out: what it staged is handed over
    });
    const Seen seen = ShowFrames(outbox, wanted, &document);
    run.join();
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(refused.first, row.refusedAt);
    EXPECT_EQ(refused.second, row.refusal);
    EXPECT_EQ(seen.memo, row.lines);
    EXPECT_EQ(seen.spansKeptWhole, row.spansKeptWhole);
    for (std::size_t l = 0; l < 3; ++l) {
        SCOPED_TRACE("Label" + std::to_string(l + 1));
        EXPECT_EQ(seen.captions[l].has_value(), row.captions[l] != nullptr);
        if (seen.captions[l] && row.captions[l]) {
            EXPECT_EQ(*seen.captions[l], row.captions[l]);
        }
    }
    // What the run passed went into the document as it was.
    const std::string memo = row.memo.text;
    const std::uint64_t made = static_cast<std::uint64_t>(std::count(row.lines.begin(), row.lines.end(), '\n'));
    EXPECT_EQ(document.LineCount(), (memo.empty() && made > 0 ? 0 : before) + made);
    EXPECT_EQ(document.Store().Text({0, 0}, document.End()),
              (memo.empty() || made == 0 ? memo : memo + "\n") + row.lines.substr(0, row.lines.empty() ? 0 : row.lines.size() - 1));
}

const std::string kCutCaption(RunOutbox::kMaxCaption, 'c');
const std::string kHundredText = [] {
    std::string text;
    range::ListedSpan::Consecutive(1000000, 1000099).AppendText(0, 100, text);
    return text;
}();
const std::string kFullSpanText = [] {
    std::string text;
    range::ListedSpan::Consecutive(-5000, 2).AppendText(0, 5003, text);
    return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, OutboxTable,
    testing::Values(
        TableRow{"TenToTwenty", {"Memo1"},
                 {Caption(range::Label::Label1, "10"), Caption(range::Label::Label2, "20"), Line("11"), Caption(range::Label::Label2, "11"),
                  Line("13"), Caption(range::Label::Label2, "13"), Caption(range::Label::Label3, "1"), Message("done")},
                 "11\n13\n", 0, {"10", "13", "1"}, -1, ""},
        TableRow{"LatestCaptionOfEachLabel", {"Memo1"},
                 {Caption(range::Label::Label1, "1"), Caption(range::Label::Label1, "2"), Caption(range::Label::Label3, "x"),
                  Caption(range::Label::Label1, "3")},
                 "", 0, {"3", nullptr, "x"}, -1, ""},
        TableRow{"ShortSpansJoinTheLinesAndGiveLabel2TheirLast", {"Memo1"},
                 {Line("a"), Span(1, 2), Span(5, 7)}, "a\n1\n2\n5\n6\n7\n", 0, {nullptr, "7", nullptr}, -1, ""},
        TableRow{"ALongSpanIsKeptWhole", {"Memo1"},
                 {Span(1, 2), Span(-5000, 2), Line("b")}, "1\n2\n" + kFullSpanText + "b\n", 1, {nullptr, "2", nullptr}, -1, ""},
        // A hundred lines of eight bytes: each such span takes more of the memo than the one before.
        TableRow{"RoomForExactlyTwoSpans", {"Memo1", 2},
                 {Caption(range::Label::Label1, "1"), Span(1000000, 1000099), Caption(range::Label::Label3, "2"),
                  Caption(range::Label::Label1, "3"), Span(1000000, 1000099), Caption(range::Label::Label3, "4"),
                  Caption(range::Label::Label1, "5"), Span(1000000, 1000099), Caption(range::Label::Label3, "6")},
                 kHundredText + kHundredText, 0, {"5", "1000099", "4"}, 7,
                 "Out of memory: the memo holds 201 lines and has no room for 100 more"},
        TableRow{"AByteShortRefusesTheSpanAndItsCaption", {"a\nb\nc", 1, 1},
                 {Caption(range::Label::Label2, "before"), Span(1, 2), Caption(range::Label::Label3, "never")},
                 "", 0, {nullptr, "before", nullptr}, 1, "Out of memory: the memo holds 3 lines and has no room for 2 more"},
        TableRow{"AnEmptyMemosLoneLineGivesWay", {"", 1},
                 {Span(1000000, 1000099), Line(std::string(1000, 'x'))}, kHundredText, 0, {nullptr, "1000099", nullptr}, 1,
                 "Out of memory: the memo holds 100 lines and has no room for 1 more"},
        TableRow{"ALongSpanPastTheRoom", {"Memo1", 1, 0},
                 {Line("a"), Span(-5000, 2)}, "a\n", 0, {nullptr, nullptr, nullptr}, 1,
                 "Out of memory: the memo holds 2 lines and has no room for 5003 more"},
        TableRow{"NoRoomAtAll", {"", 0}, {Line("x")}, "", 0, {nullptr, nullptr, nullptr}, 0,
                 "Out of memory: the memo holds 1 lines and has no room for 1 more"},
        TableRow{"ACaptionIsCutAtItsBound", {"Memo1"},
                 {Caption(range::Label::Label1, std::string(RunOutbox::kMaxCaption + 10, 'c'))}, "", 0,
                 {kCutCaption.c_str(), nullptr, nullptr}, -1, ""}),
    RowName());

TEST(RunOutbox, TheMessageAndTheEndDoNotWaitForTheWindow)
{
    RunOutbox outbox;
    outbox.Open(nullptr);
    outbox.ShowCompletionMessage("Перевірте файл output.txt");
    outbox.Finish(nullptr);
    RunOutbox::Frame frame;
    outbox.Take(frame);
    ASSERT_TRUE(frame.message);
    EXPECT_EQ(*frame.message, "Перевірте файл output.txt");
    EXPECT_TRUE(frame.ended);
    EXPECT_FALSE(frame.error);
    outbox.Take(frame);
    EXPECT_TRUE(frame.Empty());
}

// A run that is ahead of the window by the bound waits, and asks for a frame, until the window
// takes what it handed over; the window's going away ends that wait.
TEST(RunOutbox, ARunAheadWaitsAtTheBoundUntilTakenOrAbandoned)
{
    RunOutbox outbox;
    FrameWanted wanted;
    outbox.Open(nullptr, wanted.Callback());
    const std::string line(1023, 'x');  // a kibibyte with its '\n'
    constexpr int kFull = static_cast<int>(RunOutbox::kMaxFrameBytes / 1024);
    constexpr int kFrame = static_cast<int>(RunOutbox::kFrameBytes / 1024);
    std::atomic<int> made = 0;
    auto run = std::async(std::launch::async, [&] {
        try {
            for (int i = 0; i < 4 * kFull; ++i) {
                outbox.AppendMemoLine(line);
                ++made;
            }
        } catch (const RunOutbox::RunAbandoned&) {
            return std::string("abandoned");
        }
        return std::string("done");
    });
    // The first frame is handed over at 64 KiB or a millisecond; the run then goes on up to the
    // bound beside it, a frame's worth past it at most (it looks at the bound as it hands over).
    ASSERT_TRUE(wanted.WaitFor(1, std::chrono::seconds(10)));
    const int held = made.load();
    EXPECT_GE(held, kFull - 1);
    EXPECT_LE(held, kFull + 2 * kFrame + 1);
    RunOutbox::Frame frame;
    outbox.Take(frame);
    EXPECT_GE(frame.lines.Lines(), 1U);
    EXPECT_LE(frame.lines.Lines(), static_cast<std::uint64_t>(kFrame + 1));
    const std::uint64_t first = frame.lines.Lines();
    // Let go, it hands over what it held and is held again one bound later.
    ASSERT_TRUE(wanted.WaitFor(2, std::chrono::seconds(10)));
    EXPECT_GE(made.load(), held + kFull - 1);
    EXPECT_LE(made.load(), held + kFull + kFrame + 1);
    outbox.Take(frame);
    // What it held while it waited, the line whose write waited with it.
    EXPECT_EQ(frame.lines.Lines(), static_cast<std::uint64_t>(held) + 1 - first);
    outbox.Abandon();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(run.get(), "abandoned");
    EXPECT_THROW(outbox.SetCaption(range::Label::Label1, "late"), RunOutbox::RunAbandoned);
}

// Writes until the memo is full, with frames taken now and then and put in the document as the
// window does: every line the run passed goes in, and the refusal comes near the capacity.
TEST(RunOutbox, EveryLineTheRunPassedGoesIntoTheDocument)
{
    for (const std::uint64_t capacity : {std::uint64_t{20000}, std::uint64_t{64 * 1024}, std::uint64_t{300 * 1024 + 7},
                                         std::uint64_t{3 * 1024 * 1024 + 1}, std::uint64_t{12 << 20}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        text::MemoDocument document(capacity);
        document.SetText("Memo1");
        RunOutbox outbox;
        outbox.Open(&document.Store());
        RunOutbox::Frame frame;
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
            }
            if (i % 50 == 0 || refused) {
                outbox.Take(frame);
                lines += frame.lines.Lines();
                document.AppendMade(frame.lines);
            }
            if (refused) {
                // With the last frame taken, the run's end does not wait for the window.
                outbox.Finish(nullptr);
                outbox.Take(frame);
                lines += frame.lines.Lines();
                document.AppendMade(frame.lines);
            }
        }
        EXPECT_EQ(document.LineCount(), 1 + lines);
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
    FrameWanted wanted;
    outbox.Open(&document.Store(), wanted.Callback());
    std::thread run = RunInto(outbox);
    const Seen seen = ShowFrames(outbox, wanted, &document);
    std::string refusal;
    try {
        if (seen.error)
            std::rethrow_exception(seen.error);
    } catch (const rtl::Exception& e) {
        refusal = e.Message();
    }
    run.join();
    ASSERT_TRUE(seen.ended);
    const std::uint64_t lines = document.LineCount();
    EXPECT_EQ(refusal, "Out of memory: the memo holds " + std::to_string(lines) + " lines and has no room for 2 more");
    EXPECT_EQ(std::filesystem::file_size("output.txt"), 3 * ((lines - 1) / 2));
    EXPECT_EQ((lines - 1) % 2, 0U);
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
        FrameWanted wanted;
        outbox.Open(nullptr, wanted.Callback());
        std::string said;
        std::thread run([&] {
            try {
                range::ProcessRangeFile(outbox);
                said = "no failure";
            } catch (const rtl::Exception& e) {
                said = e.Message();
            }
            outbox.Finish(nullptr);
        });
        const Seen seen = ShowFrames(outbox, wanted);
        run.join();
        for (const auto& caption : seen.captions)
            said += "|" + caption.value_or("-");
        return said + "|" + seen.memo;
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
    outbox.Open(nullptr);
    std::thread run = RunInto(outbox);
    RunOutbox::Frame pending;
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
