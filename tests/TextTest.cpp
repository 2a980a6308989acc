// The memo's document held against a plain string: edits at chunk seams, sources, undo and redo,
// refusals that leave it as it was, notifications and lines that stay valid.
#include "runtime/Exceptions.h"
#include "text/CaretMoves.h"
#include "text/LineStore.h"
#include "text/RowStarts.h"
#include "text/TextWindow.h"
#include "text/UndoHistory.h"

#include "PlainText.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <new>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FailingNew.h"

namespace {

using text::LineStore;
using text::TextPos;

// The consecutive numbers first..first+lines-1, one a line, as a source of lines.
class CountingSource final : public text::LineSource {
public:
    CountingSource(std::int64_t first, std::uint64_t lines) : first_(first), lines_(lines) {}
    std::uint64_t Lines() const override { return lines_; }
    std::uint64_t Bytes() const override { return ByteOf(lines_); }
    std::uint64_t ByteOf(std::uint64_t line) const override
    {
        std::uint64_t bytes = 0;
        for (std::uint64_t l = 0; l < line; ++l)
            bytes += Text(l).size() + 1;
        return bytes;
    }
    std::uint64_t LineAt(std::uint64_t byte) const override
    {
        std::uint64_t line = 0;
        for (std::uint64_t at = 0; (at += Text(line).size() + 1) <= byte;)
            ++line;
        return line;
    }
    void AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const override
    {
        for (std::uint64_t l = from; l < to; ++l)
            out.append(Text(l)).push_back('\n');
    }
    std::uint64_t MemoryBytes() const override { return sizeof(*this); }

private:
    std::string Text(std::uint64_t line) const { return std::to_string(first_ + static_cast<std::int64_t>(line)); }
    std::int64_t first_;
    std::uint64_t lines_;
};

// Lines of `width` bytes each, '\n' included, the digit of the line's last place repeated:
// found without counting.
class FixedSource final : public text::LineSource {
public:
    FixedSource(std::uint64_t lines, std::uint64_t width) : lines_(lines), width_(width) {}
    std::uint64_t Lines() const override { return lines_; }
    std::uint64_t Bytes() const override { return width_ * lines_; }
    std::uint64_t ByteOf(std::uint64_t line) const override { return width_ * line; }
    std::uint64_t LineAt(std::uint64_t byte) const override { return byte / width_; }
    void AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const override
    {
        for (std::uint64_t l = from; l < to; ++l)
            out.append(width_ - 1, static_cast<char>('0' + l % 10)).push_back('\n');
    }
    std::uint64_t MemoryBytes() const override { return sizeof(*this); }

private:
    std::uint64_t lines_;
    std::uint64_t width_;
};

std::shared_ptr<const CountingSource> Source(std::int64_t first, std::uint64_t lines)
{
    return std::make_shared<const CountingSource>(first, lines);
}

std::string SourceText(const CountingSource& source)
{
    std::string text;
    source.AppendText(0, source.Lines(), text);
    return text;
}


void ExpectSame(const LineStore& store, const PlainText& plain)
{
    const auto lines = plain.Lines();
    ASSERT_EQ(store.LineCount(), lines.size());
    for (std::uint64_t l = 0; l < lines.size(); ++l) {
        ASSERT_EQ(store.Line(l).Copy(), lines[l]) << "line " << l;
        ASSERT_EQ(store.LineSize(l), lines[l].size()) << "line " << l;
    }
    ASSERT_EQ(store.Text({0, 0}, store.End()), plain.text);
    ASSERT_EQ(store.Bytes(), plain.text.size());
    ASSERT_EQ(store.Utf16Length(), Units(plain.text));
}

struct EditRow {
    const char* name;
    std::size_t chunkBytes;
    unsigned seed;
};

class RandomEdits : public testing::TestWithParam<EditRow> {};

// Inserts, removals, appends of bytes and of sources, take and put back, undo and redo, all at
// random places, so that edits fall on chunk seams, inside slices and across both.
TEST_P(RandomEdits, MatchAPlainString)
{
    std::mt19937 random(GetParam().seed);
    LineStore store(GetParam().chunkBytes, 0);
    text::UndoHistory history;
    PlainText plain;
    std::vector<std::string> undone;  // the plain texts before each undo step
    std::vector<std::string> states;  // the plain texts before each step
    const std::vector<std::string> pieces = {"a", "12\n", "\n", "xyz", "é", "Перевірте\n", "𝄞", "\n\n7", "13 17 19\n"};
    auto piece = [&] { return pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)]; };
    for (int step = 0; step < 700; ++step) {
        const int kind = std::uniform_int_distribution<int>(0, 8)(random);
        if (kind == 0) {
            const std::string text = piece() + piece();
            const TextPos at = RandomPos(plain, random);
            states.push_back(plain.text);
            const TextPos after = history.Replace(store, at, at, text);
            plain.text.insert(plain.Offset(at), text);
            ASSERT_EQ(plain.Offset(after), plain.Offset(at) + text.size());
        } else if (kind == 1 || kind == 2) {
            TextPos from = RandomPos(plain, random), to = RandomPos(plain, random);
            if (to < from)
                std::swap(from, to);
            const std::size_t a = plain.Offset(from), b = plain.Offset(to);
            ASSERT_EQ(store.Text(from, to), plain.text.substr(a, b - a));
            if (kind == 2 && b - a > 300 && step % 5 != 0)
                continue;  // mostly short removals, so that slices stay to be cut into
            const std::string text = kind == 1 ? piece() : "";
            states.push_back(plain.text);
            history.Replace(store, from, to, text);
            plain.text.replace(a, b - a, text);
        } else if (kind == 3) {
            const std::string lines = "101\n103\n" + piece() + "\n";
            store.AppendLines(lines, static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n')));
            plain.Append(lines);
            history.Clear();
            states.clear();
        } else if (kind == 4) {
            const auto source = Source(std::uniform_int_distribution<int>(-50, 500)(random), std::uniform_int_distribution<std::uint64_t>(1, 40)(random));
            store.AppendSource(source);
            plain.Append(SourceText(*source));
            history.Clear();
            states.clear();
        } else if (kind == 5 && history.CanUndo()) {
            const text::UndoHistory::Selection selection = history.Undo(store);
            undone.push_back(plain.text);
            plain.text = states.back();
            states.pop_back();
            ASSERT_LE(plain.Offset(selection.anchor), plain.Offset(selection.cursor));
        } else if (kind == 6 && history.CanRedo()) {
            history.Redo(store);
            states.push_back(plain.text);
            plain.text = undone.back();
            undone.pop_back();
        } else if (kind == 7) {
            // Taken out and put back elsewhere, slices and all.
            TextPos from = RandomPos(plain, random), to = RandomPos(plain, random);
            if (to < from)
                std::swap(from, to);
            const std::size_t a = plain.Offset(from), b = plain.Offset(to);
            const LineStore::Fragment taken = store.Take(from, to);
            const std::string moved = plain.text.substr(a, b - a);
            plain.text.erase(a, b - a);
            const TextPos at = RandomPos(plain, random);
            const TextPos after = store.Put(at, taken);
            ASSERT_EQ(after, taken.After(at));
            plain.text.insert(plain.Offset(at), moved);
            history.Clear();
            states.clear();
        } else {
            const TextPos at = RandomPos(plain, random);
            const std::uint64_t offset = store.Utf16Offset(at);
            ASSERT_EQ(offset, Units(std::string_view(plain.text).substr(0, plain.Offset(at))));
            ASSERT_EQ(store.FromUtf16Offset(offset), at);
            ASSERT_EQ(store.Utf16Length(), Units(plain.text));
        }
        if (kind != 5 && kind != 6 && kind != 8)
            undone.clear();
        ExpectSame(store, plain);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after step " << step << " of kind " << kind;
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, RandomEdits,
                         testing::Values(EditRow{"TinyChunks", 8, 1}, EditRow{"SmallChunks", 64, 2}, EditRow{"SmallChunksAgain", 64, 5},
                                         EditRow{"DefaultChunks", LineStore::kDefaultChunkBytes, 3}),
                         RowName());

}  // namespace

namespace {

// Replaces "\n" by "|" so that a failing row's text reads on one line.
std::string Shown(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}

std::string Numbers(int from, int to)
{
    std::string lines;
    for (int n = from; n < to; ++n)
        lines += std::to_string(n) + "\n";
    return lines;
}

// A document of bytes and slices across several small chunks, the same every time.
void Fill(LineStore& store)
{
    store.SetText("Memo1");
    store.AppendLines(Numbers(0, 40), 40);
    store.AppendSource(Source(1000, 30));
    store.AppendLines("é\n𝄞\n", 2);
    store.AppendSource(Source(-20, 25));
}

// Inputs made before any allocation is set to fail.
const std::string kNumbers100 = Numbers(0, 100);
const std::string kNumbers200 = Numbers(0, 200);
const std::string kNumbers30 = Numbers(0, 30);
const std::shared_ptr<const CountingSource> kSource50 = Source(5, 50);

// The document as it was before the edit that fails, taken again by an edit that first does
// something else.
std::string gBefore;
std::uint64_t gLinesBefore = 0;
void Baseline(const LineStore& store)
{
    gBefore = store.Text({0, 0}, store.End());
    gLinesBefore = store.LineCount();
}

struct FailRow {
    const char* name;
    void (*edit)(LineStore&, text::UndoHistory&);
};

class FailingEdit : public testing::TestWithParam<FailRow> {};

// Each allocation the edit makes fails in turn: every failure is the memo-full refusal and leaves
// the document exactly as it was, and once nothing fails the edit is done.
TEST_P(FailingEdit, IsRefusedWholeAtEveryAllocation)
{
    for (long k = 1;; ++k) {
        LineStore store(64, 0);
        text::UndoHistory history;
        Fill(store);
        Baseline(store);
        bool refused = false;
        gAllocations = 0;
        gFailAt = k;
        try {
            GetParam().edit(store, history);
        } catch (const rtl::Exception& error) {
            gFailAt = 0;
            refused = true;
            EXPECT_EQ(std::string(error.what()).rfind("Out of memory: the memo holds " + std::to_string(gLinesBefore) + " lines and has no room for ", 0), 0U)
                << error.what();
        } catch (const std::bad_alloc&) {
            gFailAt = 0;
            FAIL() << "allocation " << k << " escaped as std::bad_alloc";
        }
        const bool failed = gAllocations >= k;
        gFailAt = 0;
        if (!failed) {
            EXPECT_FALSE(refused);
            return;  // no allocation failed: the edit went through
        }
        ASSERT_TRUE(refused) << "allocation " << k << " failed without a refusal";
        ASSERT_EQ(Shown(store.Text({0, 0}, store.End())), Shown(gBefore)) << "allocation " << k;
        ASSERT_EQ(store.LineCount(), gLinesBefore);
        ASSERT_EQ(store.Utf16Length(), Units(gBefore));
        // And it goes on working.
        store.Insert({0, 0}, "x");
        ASSERT_EQ(store.Line(0).Copy(), "xMemo1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, FailingEdit,
    testing::Values(
        FailRow{"TypingInALine", [](LineStore& s, text::UndoHistory& h) { h.Replace(s, {3, 1}, {3, 1}, "z", true); }},
        FailRow{"PasteOfManyLines", [](LineStore& s, text::UndoHistory& h) { h.Replace(s, {5, 1}, {5, 1}, kNumbers200); }},
        FailRow{"ReplaceAcrossChunksAndSlices", [](LineStore& s, text::UndoHistory& h) { h.Replace(s, {2, 1}, {60, 2}, "a\nb"); }},
        FailRow{"RemoveInsideASlice", [](LineStore& s, text::UndoHistory& h) { h.Replace(s, {45, 1}, {50, 2}, {}); }},
        FailRow{"AppendLines", [](LineStore& s, text::UndoHistory&) { s.AppendLines(kNumbers100, 100); }},
        FailRow{"AppendSource", [](LineStore& s, text::UndoHistory&) { s.AppendSource(kSource50); }},
        FailRow{"PutBackASlice", [](LineStore& s, text::UndoHistory&) {
            const long failAt = gFailAt;
            gFailAt = 0;
            const LineStore::Fragment taken = s.Copy({44, 1}, {60, 1});
            gAllocations = 0;
            gFailAt = failAt;
            s.Put({3, 1}, taken);
        }},
        FailRow{"SetText", [](LineStore& s, text::UndoHistory&) { s.SetText(kNumbers30); }},
        FailRow{"UndoOfARemoval", [](LineStore& s, text::UndoHistory& h) {
            const long failAt = gFailAt;
            gFailAt = 0;
            h.Replace(s, {2, 0}, {70, 0}, {});
            h.Redo(s);  // nothing to redo
            // Undo's allocations counted from here, on a document back as it was.
            h.Undo(s);
            h.Redo(s);
            Baseline(s);
            gAllocations = 0;
            gFailAt = failAt;
            h.Undo(s);
            gFailAt = 0;
            h.Redo(s);
            h.Undo(s);
        }}),
    RowName());

struct RoomRow {
    const char* name;
    std::uint64_t spare;  // capacity beyond what the document holds
    void (*edit)(LineStore&);
    const char* error;
};

class Room : public testing::TestWithParam<RoomRow> {};

// What an edit would hold beyond the capacity is refused with the memo-full text, and the
// document stays as it was; typed and pasted bytes count as appended ones do.
TEST_P(Room, RefusesWhatDoesNotFit)
{
    LineStore store(256, 0);
    Fill(store);
    const std::string before = store.Text({0, 0}, store.End());
    store.SetCapacity(store.MemoryBytes() + GetParam().spare);
    try {
        GetParam().edit(store);
        FAIL() << "no refusal";
    } catch (const rtl::Exception& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
    EXPECT_EQ(Shown(store.Text({0, 0}, store.End())), Shown(before));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, Room,
    testing::Values(
        RoomRow{"AppendedLine", 100, [](LineStore& s) { s.AppendLines(std::string(200, '7') + "\n", 1); },
                "Out of memory: the memo holds 98 lines and has no room for 1 more"},
        RoomRow{"PastedLines", 1000, [](LineStore& s) { s.Insert({1, 1}, Numbers(0, 500)); },
                "Out of memory: the memo holds 98 lines and has no room for 500 more"},
        RoomRow{"TypedCharacterIntoAFullChunk", 0, [](LineStore& s) { s.Insert({10, 0}, std::string(300, 'x')); },
                "Out of memory: the memo holds 98 lines and has no room for 1 more"},
        RoomRow{"AppendedSource", 0, [](LineStore& s) { s.AppendSource(Source(0, 1000)); },
                "Out of memory: the memo holds 98 lines and has no room for 1000 more"}),
    RowName());

// Many short appends alternating with sources, as a run of ranges that each list a little text
// and then a span: each pair costs a few hundred bytes, not a chunk's full size.
TEST(Growth, ShortBytesBetweenSourcesCostWhatTheyHold)
{
    LineStore store;
    const auto source = std::make_shared<const FixedSource>(5000, 8);
    for (int i = 0; i < 20000; ++i) {
        store.AppendLines("1\n2\n", 2);
        store.AppendSource(source);
    }
    EXPECT_EQ(store.LineCount(), 20000U * 5002U);
    EXPECT_LT(store.MemoryBytes(), 20000U * 600U) << store.MemoryBytes() / 20000 << " bytes a pair";
}

namespace {

// What the heap holds now, allocator's headers and mapped blocks included, as the C library
// counts it.
std::size_t HeapInUse()
{
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

// What the heap gives a store of a million 8-byte lines beyond their text, filled by `fill`. The
// store's own count may miss the allocator's headers (a hundredth), no more: the memo's limit
// would let it hold more than it says.
void ExpectFewBytesALine(const std::function<void(LineStore&)>& fill, double most)
{
    const std::size_t before = HeapInUse();
    LineStore store;
    fill(store);
    ASSERT_EQ(store.LineCount(), 1000000U);
    const std::size_t heap = HeapInUse() - before;
    if (heap == 0)
        GTEST_SKIP() << "the heap is not the C library's (a sanitizer's allocator): it cannot be counted";
    const double overhead = (static_cast<double>(heap) - static_cast<double>(store.Bytes())) / 1e6;
    EXPECT_LE(overhead, most) << overhead << " bytes a line";
    EXPECT_GE(store.MemoryBytes(), heap - heap / 100) << "the store counts " << store.MemoryBytes() << " bytes, the heap gave it " << heap;
}

}  // namespace

TEST(Growth, IndexCostsFewBytesALine)
{
    std::string block;
    for (int i = 0; i < 100000; ++i)
        block += "1234567\n";
    ExpectFewBytesALine([&block](LineStore& store) {
        for (int i = 0; i < 10; ++i)
            store.AppendLines(block, 100000);
    }, 16);
    // A line at a time, as a run appends them: the chunks left behind keep no growth room.
    ExpectFewBytesALine([](LineStore& store) {
        for (int i = 0; i < 1000000; ++i)
            store.AppendLines("1234567\n", 1);
    }, 6);
}

// Under an address-space limit the system refuses the memory a paste needs although the store's
// own capacity would allow it: the paste is the memo-full refusal and the text stays. In a child
// process, so that the limit holds the child alone.
TEST(Room, AnAddressSpaceLimitRefusesAPasteWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot be set under it";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LineStore store;
        Fill(store);
        const std::string before = store.Text({0, 0}, store.End());
        const std::string paste(256 << 20, 'x');
        std::ifstream status("/proc/self/status");
        std::string field;
        std::uint64_t mappedKiB = 0;
        while (status >> field)
            if (field == "VmSize:" && status >> mappedKiB)
                break;
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, mappedKiB * 1024 + (64 << 20));
        if (mappedKiB == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(2);
        int result = 3;
        try {
            store.Insert({1, 1}, paste);
        } catch (const rtl::Exception& error) {
            const bool named = std::string(error.what()) == "Out of memory: the memo holds 98 lines and has no room for 1 more";
            result = named && store.Text({0, 0}, store.End()) == before ? 0 : 4;
        } catch (...) {
            result = 5;
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: the paste was taken, 4: wrong refusal or text, 5: another exception";
#endif
}

TEST(Append, TheLoneEmptyLineGivesWay)
{
    LineStore store;
    ASSERT_EQ(store.LineCount(), 1U);
    store.AppendLines("11\n13\n", 2);
    EXPECT_EQ(store.Text({0, 0}, store.End()), "11\n13");
    store.SetText("Memo1");
    store.AppendLines("17\n", 1);
    store.AppendSource(Source(5, 2));
    EXPECT_EQ(store.Text({0, 0}, store.End()), "Memo1\n17\n5\n6");
}

// Lines made apart from the store and put in whole: the same text as appends would leave, and
// counted as the store counts its memory, tables grown on the maker's side included.
TEST(MadeLines, GoInAsAppendsWouldAndAreCountedAsTheStoreCounts)
{
    LineStore appended(64, 0);
    LineStore made(64, 0);
    appended.SetText("Memo1");
    made.SetText("Memo1");
    LineStore::LineMaker maker(made);
    for (int i = 0; i < 400; ++i) {
        const std::string lines = Numbers(i, i + i % 7 + 1);
        appended.AppendLines(lines, static_cast<std::uint64_t>(i % 7 + 1));
        maker.AddLines(lines, static_cast<std::uint64_t>(i % 7 + 1));
        if (i % 9 == 0) {
            appended.AppendSource(Source(i, 5));
            maker.AddSource(Source(i, 5));
        }
        if (i % 13 == 0) {
            LineStore::MadeLines batch = maker.Take();
            made.AppendMade(batch);
            ASSERT_EQ(made.MemoryBytes(), maker.StoreMemoryBytes()) << "after write " << i;
            ASSERT_EQ(made.LineCount(), maker.StoreLines());
        }
    }
    LineStore::MadeLines rest = maker.Take();
    made.AppendMade(rest);
    EXPECT_EQ(made.MemoryBytes(), maker.StoreMemoryBytes());
    EXPECT_EQ(made.Text({0, 0}, made.End()), appended.Text({0, 0}, appended.End()));
    EXPECT_EQ(made.Utf16Length(), appended.Utf16Length());
    EXPECT_GT(made.SourceChunks(), 40U);
    EXPECT_EQ(made.Line(1000).Copy(), appended.Line(1000).Copy());
}

// A write that would take the store past its capacity, or that finds no memory at any of its
// allocations, is refused with the memo's text and leaves what was made as it was.
TEST(MadeLines, ARefusedWriteLeavesWhatWasMade)
{
    for (long k = 1;; ++k) {
        LineStore store(64, 0);
        store.SetText("Memo1");
        LineStore::LineMaker maker(store);
        maker.AddLines(Numbers(0, 30), 30);
        const std::string lines = Numbers(30, 60);
        const auto source = Source(5, 3);
        std::string refusal;
        refusal.reserve(100);
        gAllocations = 0;
        gFailAt = k;
        try {
            maker.AddLines(lines, 30);
            maker.AddSource(source);
        } catch (const rtl::Exception& error) {
            gFailAt = 0;
            refusal = error.what();
        }
        const bool failed = gAllocations >= k;
        gFailAt = 0;
        if (!failed)
            break;
        SCOPED_TRACE("allocation " + std::to_string(k));
        // Refused at the lines or at the source, with all that came before made and nothing after.
        const bool atTheLines = maker.StoreLines() == 31;
        EXPECT_EQ(refusal, atTheLines ? "Out of memory: the memo holds 31 lines and has no room for 30 more"
                                      : "Out of memory: the memo holds 61 lines and has no room for 3 more");
        LineStore::MadeLines made = maker.Take();
        store.AppendMade(made);
        EXPECT_EQ(store.MemoryBytes(), maker.StoreMemoryBytes());
        EXPECT_EQ(store.Text({0, 0}, store.End()) + "\n", "Memo1\n" + Numbers(0, atTheLines ? 30 : 60));
    }
    // Past the capacity.
    LineStore store(64, 0);
    store.SetText("Memo1");
    LineStore::LineMaker sizer(store);
    sizer.AddLines(Numbers(0, 30), 30);
    // Appends leave the edits' room.
    store.SetCapacity(sizer.StoreMemoryBytes() + LineStore::kEditRoom);
    LineStore::LineMaker maker(store);
    maker.AddLines(Numbers(0, 30), 30);
    EXPECT_EQ(maker.StoreMemoryBytes() + LineStore::kEditRoom, store.Capacity());
    try {
        maker.AddLines("12345678901234567890\n", 1);
        ADD_FAILURE() << "a line past the capacity was made";
    } catch (const rtl::Exception& error) {
        EXPECT_STREQ(error.what(), "Out of memory: the memo holds 31 lines and has no room for 1 more");
    }
    LineStore::MadeLines made = maker.Take();
    store.AppendMade(made);
    EXPECT_EQ(store.Text({0, 0}, store.End()) + "\n", "Memo1\n" + Numbers(0, 30));
    EXPECT_LE(store.MemoryBytes(), store.Capacity());
}

// Back to a place: the lines made after it go, even across chunks finished since.
TEST(MadeLines, BackToAPlaceTakesBackWhatCameAfter)
{
    LineStore store(64, 0);
    LineStore::LineMaker maker(store);
    maker.AddLines(Numbers(0, 3), 3);
    const LineStore::LineMaker::Place place = maker.Here();
    maker.AddLines(Numbers(3, 40), 37);
    maker.AddSource(Source(100, 4));
    maker.AddLines(Numbers(40, 50), 10);
    maker.BackTo(place);
    maker.AddLines("x\n", 1);
    LineStore::MadeLines made = maker.Take();
    EXPECT_EQ(made.Lines(), 4U);
    store.AppendMade(made);
    EXPECT_EQ(store.Text({0, 0}, store.End()), "0\n1\n2\nx");
    EXPECT_EQ(store.MemoryBytes(), maker.StoreMemoryBytes());
}

// Records what the store announces.
class Recorder final : public text::LineObserver {
public:
    void TextReplaced(const text::TextChange& change) noexcept override
    {
        seen += std::to_string(change.first) + " " + std::to_string(change.removed) + " " + std::to_string(change.added) + ";";
        places += Place(change.from) + "-" + Place(change.to) + ">" + Place(change.after) + (change.appended ? "+" : "") + ";";
    }
    static std::string Place(text::TextPos pos) { return std::to_string(pos.line) + ":" + std::to_string(pos.column); }
    std::string seen;
    std::string places;
};

struct NotifyRow {
    const char* name;
    void (*edit)(LineStore&);
    const char* seen;    // first removed added; for each change
    const char* places;  // from-to>after as line:column, "+" for an append; for each change
};

class Notifications : public testing::TestWithParam<NotifyRow> {};

TEST_P(Notifications, NameTheLinesThatChanged)
{
    LineStore store(64, 0);
    Fill(store);
    Recorder recorder;
    store.AddObserver(&recorder);
    GetParam().edit(store);
    store.RemoveObserver(&recorder);
    store.Insert({0, 0}, "unseen");
    EXPECT_EQ(recorder.seen, GetParam().seen);
    EXPECT_EQ(recorder.places, GetParam().places);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, Notifications,
    testing::Values(NotifyRow{"TypingInALine", [](LineStore& s) { s.Insert({3, 1}, "x"); }, "3 1 1;", "3:1-3:1>3:2;"},
                    NotifyRow{"SplittingALine", [](LineStore& s) { s.Insert({3, 1}, "x\ny\n"); }, "3 1 3;", "3:1-3:1>5:0;"},
                    NotifyRow{"JoiningLines", [](LineStore& s) { s.Remove({3, 1}, {7, 0}); }, "3 5 1;", "3:1-7:0>3:1;"},
                    NotifyRow{"InsideASlice", [](LineStore& s) { s.Insert({50, 1}, "\n"); }, "50 1 2;", "50:1-50:1>51:0;"},
                    NotifyRow{"AppendedLines", [](LineStore& s) { s.AppendLines("1\n2\n", 2); }, "98 0 2;", "97:1-97:1>99:1+;"},
                    NotifyRow{"AppendedSource", [](LineStore& s) { s.AppendSource(Source(1, 3)); }, "98 0 3;", "97:1-97:1>100:1+;"},
                    NotifyRow{"MadeLines",
                              [](LineStore& s) {
                                  LineStore::LineMaker maker(s);
                                  maker.AddLines("1\n2\n", 2);
                                  LineStore::MadeLines made = maker.Take();
                                  s.AppendMade(made);
                              },
                              "98 0 2;", "97:1-97:1>99:1+;"},
                    NotifyRow{"NewText", [](LineStore& s) { s.SetText("a\nb"); }, "0 98 2;", "0:0-97:1>1:1;"},
                    NotifyRow{"RemovingToTheEnd", [](LineStore& s) { s.Remove({96, 0}, s.End()); }, "96 2 1;", "96:0-97:1>96:0;"}),
    RowName());

TEST(Notifications, TheLoneEmptyLineGivingWayIsReplaced)
{
    LineStore store;
    Recorder recorder;
    store.AddObserver(&recorder);
    store.AppendLines("1\n2\n3\n", 3);
    EXPECT_EQ(recorder.seen, "0 1 3;");
    EXPECT_EQ(recorder.places, "0:0-0:0>2:1+;");
    store.RemoveObserver(&recorder);
}

// A line read from the store keeps its text however many lines are read after it and whatever
// edits follow: a line of bytes and a line made from a source alike.
TEST(LineText, StaysAsItWasRead)
{
    LineStore store(64, 0);
    Fill(store);
    const text::LineText bytes = store.Line(3);
    const text::LineText made = store.Line(45);
    const std::string bytesText = bytes.Copy();
    const std::string madeText = made.Copy();
    ASSERT_EQ(bytesText, "2");
    for (std::uint64_t l = 0; l < store.LineCount(); ++l)
        store.Line(l);
    store.Insert({3, 0}, "edited ");
    store.Remove({40, 0}, {60, 0});
    store.AppendLines(Numbers(0, 1000), 1000);
    EXPECT_EQ(bytes.View(), bytesText);
    EXPECT_EQ(made.View(), madeText);
    EXPECT_EQ(store.Line(3).Copy(), "edited 2");
    static_assert(!std::is_convertible_v<text::LineText&&, std::string_view>, "a view of a temporary line must not compile");
}

// The undo history: typing joined, at most kMaxSteps kept, redo dropped by a new edit.
TEST(UndoHistory, JoinsTypingAndKeepsTheLastThousandSteps)
{
    LineStore store;
    text::UndoHistory history;
    TextPos at{0, 0};
    for (const char c : std::string("abc"))
        at = history.Replace(store, at, at, std::string(1, c), true);
    EXPECT_EQ(history.UndoSteps(), 1U);
    history.Replace(store, at, at, "\n");
    for (int i = 0; i < 1100; ++i)
        history.Replace(store, {1, 0}, {1, 0}, "x");
    EXPECT_EQ(history.UndoSteps(), text::UndoHistory::kMaxSteps);
    while (history.CanUndo())
        history.Undo(store);
    EXPECT_EQ(store.Text({0, 0}, store.End()), "abc\n" + std::string(100, 'x'));
    history.Redo(store);
    EXPECT_EQ(store.Text({0, 0}, store.End()), "abc\n" + std::string(101, 'x'));
    history.Replace(store, {0, 0}, {0, 1}, {});
    EXPECT_FALSE(history.CanRedo());
    const text::UndoHistory::Selection back = history.Undo(store);
    EXPECT_EQ(back.anchor, (TextPos{0, 0}));
    EXPECT_EQ(back.cursor, (TextPos{0, 1}));
}

// What the steps hold fits in what the capacity leaves: the oldest go first.
TEST(UndoHistory, HoldsNoMoreThanTheRoomLeft)
{
    LineStore store;
    text::UndoHistory history;
    store.SetCapacity(store.MemoryBytes() + 64 * 1024);
    for (int i = 0; i < 10; ++i) {
        history.Replace(store, {0, 0}, {0, 0}, std::string(20000, 'a'));
        history.Replace(store, {0, 0}, store.End(), {});
    }
    EXPECT_LE(history.HeldBytes() + store.MemoryBytes(), store.Capacity());
    EXPECT_TRUE(history.CanUndo());
}

// Lines of a fixed width, as FixedSource, that count how often the store looks one up by a byte
// and how many lines it has made: a listed span's LineAt and AppendText cost a block's sieve.
std::uint64_t gLineAts = 0;
std::uint64_t gLinesMade = 0;
class CountedSource final : public text::LineSource {
public:
    CountedSource(std::uint64_t lines, std::uint64_t width) : lines_(lines), width_(width) {}
    std::uint64_t Lines() const override { return lines_; }
    std::uint64_t Bytes() const override { return width_ * lines_; }
    std::uint64_t ByteOf(std::uint64_t line) const override { return width_ * line; }
    std::uint64_t LineAt(std::uint64_t byte) const override
    {
        ++gLineAts;
        return byte / width_;
    }
    void AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const override
    {
        gLinesMade += to - from;
        for (std::uint64_t l = from; l < to; ++l)
            out.append(width_ - 1, static_cast<char>('0' + l % 10)).push_back('\n');
    }
    std::uint64_t MemoryBytes() const override { return sizeof(*this); }

private:
    std::uint64_t lines_;
    std::uint64_t width_;
};

// "Memo1", then many sources of 1000 lines of 5 digits, each a chunk of its own, as a run of
// "1 30000" lines leaves the memo.
constexpr std::uint64_t kSpans = 20000;
constexpr std::uint64_t kSpanLines = 1000;
void FillWithSpans(LineStore& store)
{
    store.SetText("Memo1");
    for (std::uint64_t i = 0; i < kSpans; ++i)
        store.AppendSource(std::make_shared<const CountedSource>(kSpanLines, 6));
}

// What an edit, an undo or a redo cost: lines looked up and made, bytes allocated.
struct Cost {
    std::uint64_t lineAts;
    std::uint64_t linesMade;
    unsigned long long bytes;
};
template <class Action>
Cost CostOf(Action&& action)
{
    gLineAts = 0;
    gLinesMade = 0;
    gAllocatedBytes = 0;
    action();
    return {gLineAts, gLinesMade, gAllocatedBytes};
}

struct SpanEditRow {
    const char* name;
    TextPos from;
    TextPos to;  // {0, 0}: the end
};

class SpanDeletes : public testing::TestWithParam<SpanEditRow> {};

// Deleting a selection over twenty thousand spans, undoing and redoing it, costs what the chunks
// at its ends cost: a few lines looked up and made, a few KiB, whatever lies between.
TEST_P(SpanDeletes, CostTheChunksAtTheirEndsNotTheLinesBetween)
{
    LineStore store(LineStore::kDefaultChunkBytes, 0);
    text::UndoHistory history;
    FillWithSpans(store);
    const TextPos from = GetParam().from;
    const TextPos to = GetParam().to == TextPos{} ? store.End() : GetParam().to;
    const std::uint64_t lines = store.LineCount();
    const std::uint64_t bytes = store.Bytes();
    const std::uint64_t removed = store.Utf16Offset(to) - store.Utf16Offset(from);
    const std::string before = store.Line(from.line).Copy() + "|" + store.Line(to.line).Copy();
    const std::string joined = store.Line(from.line).Copy().substr(0, from.column) + store.Line(to.line).Copy().substr(to.column);
    const std::uint64_t memory = store.MemoryBytes();
    constexpr unsigned long long kFewBytes = 16 * 1024;

    const Cost deleting = CostOf([&] { history.Replace(store, from, to, {}); });
    EXPECT_EQ(store.Bytes(), bytes - removed);
    EXPECT_EQ(store.LineCount(), lines - (to.line - from.line));
    EXPECT_EQ(store.Line(from.line).Copy(), joined);
    EXPECT_LE(deleting.lineAts, 8U);
    EXPECT_LE(deleting.linesMade, 8U);
    EXPECT_LE(deleting.bytes, kFewBytes);
    // The step holds what the text held, not more than a few KiB beside it.
    EXPECT_LE(store.MemoryBytes() + history.HeldBytes(), memory + kFewBytes);
    ASSERT_TRUE(history.CanUndo());

    const Cost undoing = CostOf([&] { history.Undo(store); });
    EXPECT_EQ(store.LineCount(), lines);
    EXPECT_EQ(store.Bytes(), bytes);
    EXPECT_EQ(store.Line(from.line).Copy() + "|" + store.Line(to.line).Copy(), before);
    EXPECT_EQ(store.Line(lines / 2).Copy(), std::string(5, static_cast<char>('0' + (lines / 2 - 1) % kSpanLines % 10)));
    EXPECT_LE(undoing.lineAts, 8U);
    EXPECT_LE(undoing.linesMade, 8U);
    EXPECT_LE(undoing.bytes, kFewBytes);
    EXPECT_LE(store.MemoryBytes() + history.HeldBytes(), memory + kFewBytes);

    const Cost redoing = CostOf([&] { history.Redo(store); });
    EXPECT_EQ(store.Bytes(), bytes - removed);
    EXPECT_LE(redoing.lineAts, 8U);
    EXPECT_LE(redoing.linesMade, 8U);
    EXPECT_LE(redoing.bytes, kFewBytes);
    history.Undo(store);
    EXPECT_EQ(store.Text({0, 0}, {3, 0}), "Memo1\n00000\n11111\n");
    EXPECT_EQ(store.Text({lines - 2, 0}, store.End()), "88888\n99999");
}

INSTANTIATE_TEST_SUITE_P(
    Selections, SpanDeletes,
    testing::Values(SpanEditRow{"TheWholeText", {0, 0}, {}}, SpanEditRow{"FromInsideTheFirstSpanToInsideTheLast", {3, 2}, {kSpans * kSpanLines - 5, 1}},
                    SpanEditRow{"FromASpansStartToAnotherSpansStart", {1 + 7 * kSpanLines, 0}, {1 + (kSpans - 1) * kSpanLines, 0}},
                    SpanEditRow{"FromTheFirstLineToTheMiddleOfTheLast", {0, 3}, {kSpans * kSpanLines, 4}}),
    RowName());

// A memo that appends filled to its capacity, spans and all, can be cleared and brought back:
// the step of the whole text fits in what the appends left.
TEST(UndoHistory, ClearsAMemoThatAppendsFilledAndBringsItBack)
{
    for (const std::uint64_t spare : {0U, 1U, 7U, 100U, 1000U, 5000U}) {
        LineStore store(LineStore::kDefaultChunkBytes, 0);
        text::UndoHistory history;
        store.SetText("Memo1");
        const auto append = [&] { store.AppendSource(std::make_shared<const CountedSource>(kSpanLines, 6)); };
        for (int i = 0; i < 1500; ++i)
            append();
        // The rest of the table's slots are had: each append then adds its slice's few bytes,
        // so that the appends stop a few bytes short of the capacity.
        store.SetCapacity(store.MemoryBytes() + LineStore::kEditRoom + spare);
        try {
            for (;;)
                append();
        } catch (const rtl::Exception&) {
        }
        const std::uint64_t lines = store.LineCount();
        ASSERT_GT(lines, 1500 * kSpanLines);
        history.Replace(store, {0, 0}, store.End(), {});
        EXPECT_EQ(store.LineCount(), 1U);
        ASSERT_TRUE(history.CanUndo()) << "spare " << spare;
        history.Undo(store);
        EXPECT_EQ(store.LineCount(), lines);
        EXPECT_EQ(store.Line(lines - 1).Copy(), "99999");
        history.Redo(store);
        EXPECT_EQ(store.LineCount(), 1U);
        EXPECT_LE(store.MemoryBytes() + history.HeldBytes(), store.Capacity());
    }
}

}  // namespace

namespace {

constexpr std::uint64_t kUnits = text::TextWindow::kUnits;
constexpr std::uint64_t kLines = 10 * kUnits / 100;
constexpr std::uint64_t kTotal = 100 * kLines - 1;  // the last '\n' is not text

// A document of 10 windows' worth, a hundred units a line (99 digits and a '\n').
struct TenWindows {
    LineStore store;
    TenWindows() { store.AppendSource(std::make_shared<const FixedSource>(kLines, 100)); }
};

// The window's lines are whole, and a place inside reads back through its offset.
void ExpectWholeLinesHolding(const text::TextWindow& window, const LineStore& store, TextPos pos)
{
    EXPECT_EQ(window.Start() % 100, 0U);
    const std::uint64_t end = window.Start() + static_cast<std::uint64_t>(window.Length());
    EXPECT_TRUE(end % 100 == 0 || end == store.Utf16Length()) << end;
    EXPECT_GT(window.Length(), static_cast<int>(kUnits - 100));
    EXPECT_TRUE(window.Holds(pos));
    EXPECT_EQ(window.Pos(window.Offset(pos)), pos);
    EXPECT_EQ(window.Start() + static_cast<std::uint64_t>(window.Offset(pos)), store.Utf16Offset(pos));
}

struct ReachRow {
    const char* name;
    std::uint64_t line;
    std::uint64_t column;
    std::uint64_t start;  // in units
};

class WindowReach : public testing::TestWithParam<ReachRow> {};

// A place outside moves the window to lie around it, on whole lines; the text's last window
// ends at the text's end.
TEST_P(WindowReach, PlacesTheWindowAroundThePlace)
{
    TenWindows ten;
    text::TextWindow window(ten.store);
    const ReachRow& row = GetParam();
    const TextPos pos{row.line, row.column};
    window.Reach(pos);
    EXPECT_EQ(window.Start(), row.start);
    ExpectWholeLinesHolding(window, ten.store, pos);
}

INSTANTIATE_TEST_SUITE_P(
    Places, WindowReach,
    testing::Values(ReachRow{"AtTheTop", 0, 0, 0},
                    ReachRow{"InTheMiddle", kLines / 2, 5, (kLines / 2 * 100 + 5 - kUnits / 2) / 100 * 100},
                    ReachRow{"AtTheLastLinesStart", kLines - 1, 0, (kTotal + 1 - kUnits + 99) / 100 * 100},
                    ReachRow{"AtTheEnd", kLines - 1, 99, (kTotal + 1 - kUnits + 99) / 100 * 100}),
    RowName());

TEST(Window, StaysWhileThePlacesStayInside)
{
    TenWindows ten;
    text::TextWindow window(ten.store);
    EXPECT_EQ(window.Start(), 0U);
    EXPECT_EQ(window.Length(), static_cast<int>(kUnits / 100 * 100));
    EXPECT_FALSE(window.Reach({kUnits / 100 - 1, 50}));  // the last line inside
    EXPECT_EQ(window.Start(), 0U);
    // The window's end is inside, the next character is not.
    EXPECT_TRUE(window.Holds({kUnits / 100, 0}));
    EXPECT_FALSE(window.Holds({kUnits / 100, 1}));
    EXPECT_TRUE(window.Reach({kUnits / 100, 1}));
    const std::uint64_t start = window.Start();
    EXPECT_GT(start, 0U);
    // Offsets set inside read back as set, however far they are from the place that moved it.
    for (const int offset : {0, 1, 99, 100, window.Length() / 2, window.Length() - 1}) {
        const TextPos pos = window.Pos(offset);
        EXPECT_FALSE(window.Reach(pos));
        EXPECT_EQ(window.Offset(pos), offset);
    }
    EXPECT_EQ(window.Start(), start);
    // Places outside are clamped to the window's ends.
    EXPECT_EQ(window.Offset({0, 0}), 0);
    EXPECT_EQ(window.Offset(ten.store.End()), window.Length());
    EXPECT_EQ(window.Pos(-1), ten.store.FromUtf16Offset(start));
    EXPECT_EQ(window.Pos(window.Length() + 100), ten.store.FromUtf16Offset(start + static_cast<std::uint64_t>(window.Length())));
}

// The window's first line moves with the text: lines put or taken before it shift it, and an
// edit that removes it leaves the window at the edit's line.
TEST(Window, KeepsItsFirstLineThroughEdits)
{
    struct Forward final : text::LineObserver {
        text::TextWindow* window = nullptr;
        void TextReplaced(const text::TextChange& change) noexcept override { window->TextReplaced(change); }
    };
    TenWindows ten;
    text::TextWindow window(ten.store);
    Forward forward;
    forward.window = &window;
    ten.store.AddObserver(&forward);
    window.Reach({kLines / 2, 0});
    const std::uint64_t first = ten.store.FromUtf16Offset(window.Start()).line;
    ten.store.Insert({10, 0}, "a\nb\n");
    EXPECT_EQ(ten.store.FromUtf16Offset(window.Start()), (TextPos{first + 2, 0}));
    ten.store.Remove({20, 0}, {first + 100, 0});
    EXPECT_EQ(ten.store.FromUtf16Offset(window.Start()), (TextPos{20, 0}));
    // All after the start removed: the window is the text's last kUnits, never empty.
    ten.store.Remove({21, 0}, ten.store.End());
    EXPECT_GT(window.Length(), 0);
    EXPECT_EQ(window.Start() + static_cast<std::uint64_t>(window.Length()), ten.store.Utf16Length());
    ten.store.RemoveObserver(&forward);
}

// One line longer than the window: the window lies inside it, about the place, and still holds
// kUnits.
TEST(Window, LiesInsideALineLongerThanItself)
{
    LineStore store;
    store.SetText("Memo1\n" + std::string(3 * kUnits, 'x'));
    text::TextWindow window(store);
    EXPECT_EQ(window.Length(), static_cast<int>(kUnits));
    for (const std::size_t column : {std::size_t{3 * kUnits}, std::size_t{kUnits + 7}}) {
        window.Reach({1, column});
        EXPECT_TRUE(window.Holds({1, column}));
        EXPECT_EQ(window.Length(), static_cast<int>(kUnits));
        EXPECT_EQ(window.Pos(window.Offset({1, column})), (TextPos{1, column}));
    }
}

TEST(Window, ShowsASmallDocumentWhole)
{
    LineStore store;
    store.SetText("Memo1\n𝄞é");
    text::TextWindow window(store);
    window.Reach({1, 4});
    EXPECT_EQ(window.Start(), 0U);
    EXPECT_EQ(window.Length(), 9);
    EXPECT_EQ(window.Offset({1, 4}), 8);
    EXPECT_EQ(window.Pos(8), (TextPos{1, 4}));
}

}  // namespace

// A long line's row starts grow by doubling whatever its encoding: a line of a hundred thousand
// rows costs a few dozen allocations, not one (and a copy of all the rows so far) a row.
TEST(RowStarts, AreAddedInAmortisedConstantTime)
{
    for (const bool ascii : {true, false}) {
        text::RowStarts rows;
        rows.Begin(ascii);
        gAllocations = 0;
        gFailAt = LONG_MAX;  // counts, and fails none
        for (int row = 1; row <= 100000; ++row)
            rows.Add(static_cast<std::size_t>(row) * 40, row * 20);
        gFailAt = 0;
        EXPECT_LT(gAllocations, 80) << (ascii ? "ASCII" : "not ASCII");
        EXPECT_EQ(rows.Known(), 100001);
        EXPECT_EQ(rows.Unit(100000), ascii ? 4000000 : 2000000);
    }
}

// A row start for which there is no memory is not added: both lists keep the same rows.
TEST(RowStarts, AFailedAddLeavesBothListsAlike)
{
    for (long k = 1; k <= 2; ++k) {
        text::RowStarts rows;
        rows.Begin(false);
        for (int row = 1; row < 16; ++row)
            rows.Add(static_cast<std::size_t>(row) * 2, row);
        gAllocations = 0;
        gFailAt = k;
        bool failed = false;
        try {
            rows.Add(100, 50);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        gFailAt = 0;
        EXPECT_TRUE(failed) << "allocation " << k;
        EXPECT_EQ(rows.bytes.size(), rows.units.size()) << "allocation " << k;
        EXPECT_EQ(rows.Known(), 16);
    }
}

// UTF-16 units are counted 16 bytes at a time for any text, as the slow count has them: letters
// of every length, stray continuation bytes and bytes no UTF-8 has, across the blocks' seams.
TEST(Utf16Units, CountAnyTextAsTheSlowCountDoes)
{
    const std::string pieces[] = {"7", "-", "Ж", "ї", "€", "𝄞", "😀", "\x80", "\xBF", "\xF8", "\xFF", "\xC0"};
    std::mt19937 random(16);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int count = std::uniform_int_distribution<int>(0, 60)(random);
        for (int k = 0; k < count; ++k)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
        ASSERT_EQ(text::Utf16Units(text), Units(text)) << round;
    }
}

namespace {

TEST(CaretMoves, PlacesComeInsideTheTextAtACharactersStart)
{
    LineStore store;
    store.SetText("Memo1\n-5 ж𝄞x");
    EXPECT_EQ(text::CharacterStart(store, {1, 4}), (TextPos{1, 3}));    // inside ж
    EXPECT_EQ(text::CharacterStart(store, {1, 8}), (TextPos{1, 5}));    // inside 𝄞
    EXPECT_EQ(text::CharacterStart(store, {0, 99}), (TextPos{0, 5}));   // past the line's end
    EXPECT_EQ(text::CharacterStart(store, {9, 2}), (TextPos{1, 2}));    // past the last line
}

}  // namespace
