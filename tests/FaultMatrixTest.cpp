// Every failure a run can meet: the exact text it ends with, and what it leaves behind.
#include "range/RangeFileRun.h"
#include "runtime/Descriptor.h"
#include "runtime/Exceptions.h"

#include "ChildProcess.h"
#include "RowName.h"
#include "WorkDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Counts what the run writes without keeping a million texts.
class CountingDisplay : public range::DisplayTargets {
public:
    // Counts each caption, and those for Label3 a second time in counts, which the rows compare
    // with the lines the file really got. Only the length of the longest text is kept.
    void SetCaption(range::Label label, std::string_view text) override
    {
        ++captions;
        longestCaption = std::max(longestCaption, text.size());
        if (label == range::Label::Label3)
            ++counts;
    }
    void AppendMemoLine(std::string_view) override { ++memoLines; }
    void ShowCompletionMessage(std::string_view) override { ++messages; }
    long captions = 0, counts = 0, memoLines = 0, messages = 0;
    std::size_t longestCaption = 0;
};

// Builds inputs and expected outputs: Repeat("2\r\n", 333) is 999 bytes. The space is reserved
// once, as one row repeats a million times.
std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string all;
    all.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        all += piece;
    return all;
}

// The kind of exception that ended the run. Other takes in whatever is neither of the two rtl
// types, such as std::bad_alloc, so an unexpected exception fails its row with its text shown.
enum class Failure { None, InOut, Convert, Other };
// What stands at "output.txt" after the run. Device means the symbolic link laid out by the row is
// still a link; Content means the bytes are read and compared.
enum class Output { Absent, Folder, Device, Pipe, Content };

// Some rows name their fields and others list them by position, so a field added or moved in the
// middle shifts the values of the positional rows. New fields belong at the end, with a default
// that leaves the existing rows unchanged.
struct FaultRow {
    const char* name;
    std::function<void()> prepare;  // lays out "input.txt" and "output.txt"
    Failure failure;
    std::function<std::string()> text;  // the exception's exact text, made only when the row runs
    Output output;
    std::string content;            // what "output.txt" holds afterwards, for Output::Content
    // Bytes a file may grow to. With 10 and lines of 3 bytes, three lines (9 bytes) fit and the
    // fourth does not, so 9 bytes are expected and not 10.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    long countsShown = -1;          // how often Label3 showed a count, where the row checks it
    long captionsShown = -1;        // how many captions the run set, where the row checks it
    std::size_t readerTakes = 0;    // a named pipe "output.txt" has a reader that takes this many bytes and leaves
    // A row can lower one limit only: this one is taken before descriptorLimit, and that one
    // before fileSizeLimit.
    rlim_t addressSpaceLeft = 0;    // when not 0: the address space the run may map beyond what it has
    rlim_t descriptorLimit = RLIM_INFINITY;  // the highest descriptor number the run may open, plus one
    bool needsRoot = false;         // the row gives a file to another user
    unsigned threads = 0;           // the run's workers at most (0: its own choice)
};

// What a run in the child process did, sent back to the test.
struct Outcome {
    // The struct crosses the pipe as raw bytes, so it must stay trivially copyable: no strings or
    // pointers. The exception's text travels behind it instead.
    Failure failure = Failure::None;
    long captions = 0, counts = 0, memoLines = 0, messages = 0;
    std::size_t longestCaption = 0;
    bool descriptorsLeftOpen = false;
};

// The body that runs in the child. It turns whatever the run did, exceptions included, into one
// string: the bytes of an Outcome, then the exception's text, empty when the run completed.
std::string RunTheProgramsWay(unsigned threads)
{
    CountingDisplay display;
    // Counted before the run and again after the try block, when the run's own objects have been
    // destroyed, so a difference is a descriptor the run did not close.
    const int descriptors = WorkDir::OpenDescriptors();
    Outcome outcome;
    std::string text;
    try {
        range::RunOptions options;
        options.threads = threads;
        range::ProcessRangeFile(display, options);
    } catch (const rtl::EInOutError& error) {
        outcome.failure = Failure::InOut;
        text = error.Message();
    } catch (const rtl::EConvertError& error) {
        outcome.failure = Failure::Convert;
        // The handlers for the two rtl types stand before the general one, which would otherwise
        // take any of them that derives from std::exception and report it as Other.
        text = error.Message();
    } catch (const std::exception& error) {
        outcome.failure = Failure::Other;
        text = error.what();
    }
    outcome.captions = display.captions;
    outcome.counts = display.counts;
    outcome.memoLines = display.memoLines;
    outcome.messages = display.messages;
    outcome.longestCaption = display.longestCaption;
    outcome.descriptorsLeftOpen = WorkDir::OpenDescriptors() != descriptors;
    // Sized by count and filled by memcpy, because the struct's bytes contain zeros, at which a C
    // string would end.
    std::string payload(sizeof outcome, '\0');
    std::memcpy(payload.data(), &outcome, sizeof outcome);
    return payload + text;
}

// Reads `bytes` from a pipe, waiting at most 30 s, and closes it.
void TakeAndLeave(int fd, std::size_t bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[64];
    while (bytes > 0 && std::chrono::steady_clock::now() < deadline) {
        // Waiting for data comes before reading: on a pipe that no writer has opened yet, read
        // returns 0, which below counts as the end. The short timeout lets the loop look at its
        // deadline again.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        // Asks for no more than is still to be taken, so a row with readerTakes = 3 leaves after
        // exactly 3 bytes, with the writer still busy.
        const ssize_t got = ::read(fd, buffer, std::min(bytes, sizeof buffer));
        if (got == 0)
            break;
        // A failed read, for instance with nothing there on the non-blocking descriptor, takes
        // nothing off the count and the loop tries again until the deadline.
        if (got > 0)
            bytes -= static_cast<std::size_t>(got);
    }
    ::close(fd);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by this macro and Clang through __has_feature. That test
// needs an #if of its own, since a compiler without __has_feature could not parse it in the same
// condition.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void Input(const std::string& bytes) { WorkDir::Write("input.txt", bytes); }

// A function and not a constant, so the 100,000,000 bytes exist only while a row that needs them
// runs.
std::string HundredMegabytes() { return std::string(100 * 1000 * 1000, '1'); }

// What a message keeps of a long text: its first and last 64 KiB, the cut marked.
std::string Cut(const std::string& text) { return text.substr(0, 65536) + " \xE2\x80\xA6 " + text.substr(text.size() - 65536); }

std::function<std::string()> Is(std::string text)
{
    // The text is captured by value, as the row outlives the argument. Being a std::string with
    // its length, it can hold a NUL byte, as the row NulAndHighBytes needs.
    return [text] { return text; };
}

// GoogleTest finds this overload by the row's type and prints the name in place of the struct's
// raw bytes.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {
protected:
    WorkDir dir;
};

// Each run is made in a child process with the program's own signal dispositions and, where the
// row says so, a lowered limit, so that what would kill the program fails the row.
TEST_P(FaultMatrix, EndsWithItsTextAndKeepsWhatWasWritten)
{
    const FaultRow& row = GetParam();
    if (row.addressSpaceLeft != 0 && kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer maps more than any address-space limit leaves";
    if (row.descriptorLimit != RLIM_INFINITY && kAddressSanitizer)
        GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    // Comes after the skips, so a skipped row lays out nothing, and before the limits, which hold
    // in the child alone.
    row.prepare();
    // The reader is opened before the child starts, so the run finds the pipe with a reader;
    // without one its open ends in "I/O error 6", as another row shows. O_NONBLOCK lets this open
    // return although no writer is there yet.
    const int reader = row.readerTakes == 0 ? -1 : ::open("output.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (row.readerTakes != 0) {
        ASSERT_GE(reader, 0);
    }
    const int resource = row.addressSpaceLeft != 0 ? RLIMIT_AS : row.descriptorLimit != RLIM_INFINITY ? RLIMIT_NOFILE : RLIMIT_FSIZE;
    // Measured here just before the fork, since the child starts with a copy of this process's
    // mappings. A row with 16 << 20 leaves the run 16 MiB beyond them.
    const rlim_t limit = row.addressSpaceLeft != 0 ? MappedBytes() + row.addressSpaceLeft
        : row.descriptorLimit != RLIM_INFINITY ? row.descriptorLimit : row.fileSizeLimit;
    // The child closes its copy of the reader's end, so the reader leaving breaks the pipe.
    std::thread taker;
    // The taker thread starts through the last argument, after the fork, and only for rows with a
    // reader. TakeAndLeave closes the descriptor, so the test must not close it again.
    const ChildResult child = RunAsProgram([&row] { return RunTheProgramsWay(row.threads); }, resource, limit, [&] {
        if (reader >= 0)
            taker = std::thread(TakeAndLeave, reader, row.readerTakes);
    });
    // Joined before the first assertion below: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable would end the whole test program.
    if (taker.joinable())
        taker.join();
    // exited is true only for exit code 0, so a child that could not set itself up fails here as
    // well as one killed by a signal.
    ASSERT_TRUE(child.exited) << "the run was " << child.How();
    // Must hold before the memcpy, which would otherwise read past the end of a short payload.
    ASSERT_GE(child.payload.size(), sizeof(Outcome));
    Outcome outcome;
    std::memcpy(&outcome, child.payload.data(), sizeof outcome);
    const std::string text = child.payload.substr(sizeof outcome);

    EXPECT_EQ(outcome.failure, row.failure);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts in full, and some are
    // over 100 KiB. The size and the first 200 bytes are enough to tell what went wrong.
    EXPECT_TRUE(text == row.text()) << "text of " << text.size() << " bytes: " << text.substr(0, 200);
    EXPECT_EQ(outcome.messages, row.failure == Failure::None ? 1 : 0);
    EXPECT_FALSE(outcome.descriptorsLeftOpen) << "a file was left open";
    if (row.countsShown >= 0) {
        EXPECT_EQ(outcome.counts, row.countsShown) << "Label3 showed a count the file did not get";
    }
    // In the rows that check it, a run refused at opening its files shows 0 captions, and each
    // good line before a bad one adds 3: 7 after one good line, 10 after two.
    if (row.captionsShown >= 0) {
        EXPECT_EQ(outcome.captions, row.captionsShown);
    }
    EXPECT_LE(outcome.longestCaption, 64u * 1024) << "a caption kept more of a long line than a label shows";

    switch (row.output) {
    // symlink_status looks at the name itself, so a link that leads nowhere still counts as
    // something left behind.
    case Output::Absent: EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("output.txt"))); break;
    case Output::Folder: EXPECT_TRUE(std::filesystem::is_directory("output.txt")); break;
    case Output::Device: EXPECT_TRUE(std::filesystem::is_symlink("output.txt")); break;
    // Only the file's type is asked for, since opening a pipe without a writer to read it would
    // block.
    case Output::Pipe: EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status("output.txt"))); break;
    case Output::Content: {
        const std::string content = WorkDir::Read("output.txt");
        // The sizes are compared on their own so that a failure shows both numbers, even where the
        // content runs to megabytes.
        EXPECT_EQ(content.size(), row.content.size());
        EXPECT_TRUE(content == row.content) << content.substr(0, 200);
        break;
    }
    }

    // With the fault gone, the next run behaves as a first one.
    std::filesystem::remove_all("input.txt");
    // remove_all takes away a folder, a pipe or a file alike, and for a symbolic link the link and
    // not its target, so /dev/full is left alone.
    std::filesystem::remove_all("output.txt");
    Input("10 20\r\n");
    CountingDisplay next;
    // This run is made in the test's own process, without a lowered limit and with the default
    // options.
    range::ProcessRangeFile(next);
    EXPECT_EQ(WorkDir::Read("output.txt"), "3\r\n");
    EXPECT_EQ(next.memoLines, 4);
    EXPECT_EQ(next.messages, 1);
}

// Begins with the quote that closes the rejected text, so a row supplies the opening quote and the
// text: "'x" gives 'x' is not a valid integer value.
const std::string kNotInteger = "' is not a valid integer value";

// The limits are chosen against the line length. In DiskFullAfterManyLines 1000 bytes hold 333
// lines of 3 bytes, 999 in all, with one byte to spare; in DiskFullOnTheSecondLine 3 bytes hold
// the first line exactly, so one count is shown and the next write fails.
INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::Values(
    FaultRow{.name = "InputMissing", .prepare = [] {}, .failure = Failure::InOut, .text = Is("File not found"),
             .output = Output::Absent, .content = "", .captionsShown = 0},
    FaultRow{.name = "InputIsAFolder", .prepare = [] { std::filesystem::create_directory("input.txt"); },
             .failure = Failure::InOut, .text = Is("File access denied"), .output = Output::Absent, .content = "", .captionsShown = 0},
    FaultRow{.name = "OutputIsAFolder", .prepare = [] { Input("1 2\n"); std::filesystem::create_directory("output.txt"); },
             .failure = Failure::InOut, .text = Is("File access denied"), .output = Output::Folder, .content = "", .captionsShown = 0},
    FaultRow{.name = "DiskFullAtFirstLine",
             .prepare = [] { Input("10 20\n1 2\n"); std::filesystem::create_symlink("/dev/full", "output.txt"); },
             .failure = Failure::InOut, .text = Is("Disk full"), .output = Output::Device, .content = "", .countsShown = 0},
    FaultRow{"DiskFullAfterManyLines", [] { Input(Repeat("1 2\n", 2000)); },
             Failure::InOut, Is("Disk full"), Output::Content, Repeat("2\r\n", 333), 1000},
    FaultRow{"BadLineAfterGoodLines", [] { Input("10 20\r\n1 2\r\n1 x\r\n5 7\r\n"); },
             Failure::Convert, Is("'x" + kNotInteger), Output::Content, "3\r\n2\r\n"},
    FaultRow{.name = "LineWithoutSpace", .prepare = [] { Input("1 2\n3 5\n12\n7 9\n"); }, .failure = Failure::Convert,
             .text = Is("Line 3 ('12') has no space between its two numbers"), .output = Output::Content,
             .content = "2\r\n2\r\n", .countsShown = 2, .captionsShown = 10},
    FaultRow{.name = "EmptyLine", .prepare = [] { Input("10 20\n\n1 2\n"); }, .failure = Failure::Convert,
             .text = Is("Line 2 is empty; a line needs two numbers separated by a space"), .output = Output::Content,
             .content = "3\r\n", .countsShown = 1, .captionsShown = 7},
    FaultRow{"OverflowBelow", [] { Input("1 2\n-2147483649 0\n"); },
             Failure::Convert, Is("'-2147483649" + kNotInteger), Output::Content, "2\r\n"},
    FaultRow{"HundredMegabyteLine", [] { Input("1 2\n" + HundredMegabytes() + " 2\n"); },
             Failure::Convert, [] { return std::string("'").append(Cut(HundredMegabytes())).append(kNotInteger); }, Output::Content, "2\r\n"},
    FaultRow{"LongTextKeptWholeUpTo128KiB", [] { Input("1 " + std::string(131070, '7') + "x\n"); },
             Failure::Convert, [] { return std::string("'").append(131070, '7').append("x").append(kNotInteger); }, Output::Content, ""},
    FaultRow{"LongLineWithoutSpace", [] { Input(std::string(200000, 'a') + "b\n"); },
             Failure::Convert, [] { return std::string("Line 1 ('").append(Cut(std::string(200000, 'a').append("b"))).append("') has no space between its two numbers"); },
             Output::Content, ""},
    FaultRow{"DiskFullBeforeALaterBadLine", [] { Input("1 2\r\n3 5\r\n7 x\r\n"); std::filesystem::create_symlink("/dev/full", "output.txt"); },
             Failure::InOut, Is("Disk full"), Output::Device, "", RLIM_INFINITY, 0},
    FaultRow{"DiskFullOnTheSecondLine", [] { Input("1 2\r\n1 13\r\n"); },
             Failure::InOut, Is("Disk full"), Output::Content, "2\r\n", 3, 1},
    FaultRow{"InputIsANamedPipe", [] { ASSERT_EQ(::mkfifo("input.txt", 0600), 0); },
             Failure::InOut, Is("File access denied"), Output::Absent, ""},
    FaultRow{"InputIsALinkToAnEndlessDevice", [] { std::filesystem::create_symlink("/dev/zero", "input.txt"); },
             Failure::InOut, Is("File access denied"), Output::Absent, ""},
    FaultRow{"OutputIsAHardLinkToTheInput", [] { Input("1 2\n"); std::filesystem::create_hard_link("input.txt", "output.txt"); },
             Failure::InOut, Is("File access denied"), Output::Content, "1 2\n"},
    FaultRow{"OutputIsASymbolicLinkToTheInput", [] { Input("1 2\n"); std::filesystem::create_symlink("input.txt", "output.txt"); },
             Failure::InOut, Is("File access denied"), Output::Content, "1 2\n"},
    FaultRow{.name = "FileSizeLimitKeepsWholeLines", .prepare = [] { Input(Repeat("10 20\n", 10)); },
             .failure = Failure::InOut, .text = Is("Disk full"), .output = Output::Content,
             .content = Repeat("3\r\n", 3), .fileSizeLimit = 10, .countsShown = 3},
    FaultRow{.name = "PipeReaderLeaves", .prepare = [] { Input(Repeat("10 20\n", 200000)); ASSERT_EQ(::mkfifo("output.txt", 0600), 0); },
             .failure = Failure::InOut, .text = Is("I/O error 32"), .output = Output::Pipe, .content = "", .readerTakes = 3},
    FaultRow{.name = "ThreadsThatCannotStart", .prepare = [] { Input("1 2147483647\n"); },
             .failure = Failure::None, .text = Is(""), .output = Output::Content, .content = "90637161\r\n",
             .addressSpaceLeft = 16 << 20, .threads = 64},
    // Room for some workers' stacks and little else: workers that start find no memory to sieve in.
    FaultRow{.name = "WorkersThatFindNoMemory", .prepare = [] { Input("1 2147483647\n"); },
             .failure = Failure::None, .text = Is(""), .output = Output::Content, .content = "90637161\r\n",
             .addressSpaceLeft = 90 << 20, .threads = 64},
    // The child holds the standard three and its channel to the test (descriptors 0 to 3): room
    // for the two files and the descriptors each open leaves free for the window, and no more.
    // A run needs no descriptor beyond its two files.
    FaultRow{.name = "RoomForTheTwoFilesOnly", .prepare = [] { Input("10 20\n"); },
             .failure = Failure::None, .text = Is(""), .output = Output::Content, .content = "3\r\n",
             .descriptorLimit = 6 + rtl::kDescriptorsLeftFree},
    FaultRow{.name = "NoRoomForTheOutput", .prepare = [] { Input("10 20\n"); },
             .failure = Failure::InOut, .text = Is("Too many open files"), .output = Output::Absent, .content = "",
             .captionsShown = 0, .descriptorLimit = 5 + rtl::kDescriptorsLeftFree},
    FaultRow{.name = "InputIsAnotherUsersLinkInASharedFolder", .prepare = [] {
                 // The content would end in a conversion error if it were read, so the expected
                 // "File access denied" shows that the link was refused before its target was
                 // used.
                 WorkDir::Write("theirs.txt", "1 secret\n");
                 // Mode 01777 is that of a shared folder such as /tmp: everyone may write, and the
                 // sticky bit is set.
                 ASSERT_EQ(::chmod(".", 01777), 0);
                 std::filesystem::create_symlink("theirs.txt", "input.txt");
                 // lchown changes the owner of the link itself, where chown would follow it and
                 // give away theirs.txt. This is the step that needs root.
                 ASSERT_EQ(::lchown("input.txt", 65534, 65534), 0);
             }, .failure = Failure::InOut, .text = Is("File access denied"), .output = Output::Absent, .content = "",
             .captionsShown = 0, .needsRoot = true},
    FaultRow{"OutputIsANamedPipeWithoutReader", [] { Input("1 2\n"); ASSERT_EQ(::mkfifo("output.txt", 0600), 0); },
             Failure::InOut, Is("I/O error 6"), Output::Pipe, ""},
    FaultRow{"HundredMegabyteValidText", [] { Input(std::string(100 * 1000 * 1000, '0') + "13 $D\n"); },
             Failure::None, Is(""), Output::Content, "0\r\n"},
    FaultRow{"MillionShortLines", [] { Input(Repeat("1 2\n", 1000000)); },
             Failure::None, Is(""), Output::Content, Repeat("2\r\n", 1000000)},
    FaultRow{"NulAndHighBytes", [] { Input(std::string("1\0\xFF\x80 2\n", 7)); },
             Failure::Convert, Is(std::string("'1\0\xFF\x80", 5) + kNotInteger), Output::Content, ""}),
    RowName());

}  // namespace
