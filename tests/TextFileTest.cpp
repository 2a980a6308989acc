// Text files: the reading rules (bytes in, lines out), buffer boundaries, and file errors.
#include "runtime/Descriptor.h"
#include "runtime/Exceptions.h"
#include "runtime/TextReader.h"
#include "runtime/TextWriter.h"

#include "ChildProcess.h"
#include "RowName.h"
#include "WorkDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Eof is asked before each ReadLine, so an empty file, or one that starts with Ctrl-Z, gives an
// empty vector and not one empty line. For the same reason "a\nb\n" gives two lines: the final
// line end closes "b" and starts nothing new.
std::vector<std::string> ReadAll(const char* path)
{
    rtl::TextReader reader(path);
    std::vector<std::string> lines;
    std::string line;
    while (!reader.Eof()) {
        reader.ReadLine(line);
        lines.push_back(line);
    }
    reader.Close();
    return lines;
}

struct ReadRow {
    const char* name;
    // A std::string and not a C string, because one row holds a NUL byte that would otherwise cut
    // its input short.
    std::string bytes;
    std::vector<std::string> lines;
};

class ReadingRules : public ::testing::TestWithParam<ReadRow> {
protected:
    WorkDir dir;
};

TEST_P(ReadingRules, SplitsBytesIntoLines)
{
    WorkDir::Write("in.txt", GetParam().bytes);
    EXPECT_THAT(ReadAll("in.txt"), ElementsAreArray(GetParam().lines));
}

// Kept apart and joined with +, because a hex escape takes in all the hex digits that follow it:
// written in one literal, "\x1A" before "b" or "cd" would be read as a single longer number.
const std::string kCtrlZ = "\x1A";

// Where Ctrl-Z stands decides what it does. In "ab^Zcd\nef\n" it comes inside a line, so the rest
// up to the LF is skipped and "ef" still follows. With a second Ctrl-Z before that LF the skip
// stops there, and that one then stands at the start of a line and ends the input, leaving just
// "ab". A dropped CR does not make a new line start: after "a\r" a Ctrl-Z still counts as inside.
// The length 6 in the NUL row carries the string past its NUL byte.
INSTANTIATE_TEST_SUITE_P(Table, ReadingRules, ::testing::Values(
    ReadRow{"Empty", "", {}},
    ReadRow{"LastLineWithoutEnd", "a b", {"a b"}},
    ReadRow{"LfEnds", "a\nb\n", {"a", "b"}},
    ReadRow{"CrLfEnds", "a\r\nb\r\n", {"a", "b"}},
    ReadRow{"MixedEnds", "a\r\nb\nc", {"a", "b", "c"}},
    ReadRow{"LoneCrDropped", "a\rb\n", {"ab"}},
    ReadRow{"CrCrLf", "a\r\r\nb", {"a", "b"}},
    ReadRow{"TrailingLoneCr", "a\r", {"a"}},
    ReadRow{"EmptyLines", "\n\r\n\n", {"", "", ""}},
    ReadRow{"CtrlZAtStartEndsInput", kCtrlZ + "a\n", {}},
    ReadRow{"CtrlZAtLineStartEndsInput", "a\n" + kCtrlZ + "b\n", {"a"}},
    ReadRow{"CtrlZInsideSkipsToLf", "ab" + kCtrlZ + "cd\nef\n", {"ab", "ef"}},
    ReadRow{"CtrlZInsideStopsAtFurtherCtrlZ", "ab" + kCtrlZ + "cd" + kCtrlZ + "\nef\n", {"ab"}},
    ReadRow{"CtrlZInsideAtEnd", "ab" + kCtrlZ + "cd", {"ab"}},
    ReadRow{"CtrlZAfterLoneCr", "a\r" + kCtrlZ + "\nb", {"a", "b"}},
    ReadRow{"NulAndHighBytesPass", std::string("a\0\xFF\x80 b\n", 6), {std::string("a\0\xFF\x80 b", 6)}},
    ReadRow{"TabsAndSpacesKept", " \t x \n", {" \t x "}}),
    RowName());

class TextFiles : public ::testing::Test {
protected:
    WorkDir dir;
};

// Line ends and Ctrl-Z split across the buffer's refill must read as if the file were in one piece.
TEST_F(TextFiles, RulesHoldAcrossBufferBoundaries)
{
    constexpr std::size_t n = rtl::TextReader::kDefaultBufferSize;
    // With full reads, the bytes after the pad fall on each side of the seam in turn. For "\r\n",
    // n - 2 puts both in the first buffer, n - 1 leaves the CR as its last byte with the LF
    // opening the next, and n and n + 1 put both in the second.
    for (const std::size_t offset : {n - 2, n - 1, n, n + 1}) {
        const std::string pad(offset, 'x');
        WorkDir::Write("crlf.txt", pad + "\r\nnext");
        // The explicit std::string gives both list elements one type, which ElementsAreArray needs
        // to deduce its element type from a braced list.
        EXPECT_THAT(ReadAll("crlf.txt"), ElementsAreArray({pad, std::string("next")})) << offset;
        WorkDir::Write("cr.txt", pad + "\ry\n");
        EXPECT_THAT(ReadAll("cr.txt"), ElementsAreArray({pad + "y"})) << offset;
        // At offset n - 1 the LF is the last byte of one buffer and the Ctrl-Z the first of the
        // next, so the reader must remember across the refill that it is at a line start.
        WorkDir::Write("ctrlz.txt", pad + "\n" + kCtrlZ);
        EXPECT_THAT(ReadAll("ctrlz.txt"), ElementsAreArray({pad})) << offset;
        // The second pad is about a buffer long too, so the skipping itself has to carry on over a
        // refill before it finds the LF.
        WorkDir::Write("skip.txt", pad + kCtrlZ + pad + "\nlast");
        EXPECT_THAT(ReadAll("skip.txt"), ElementsAreArray({pad, std::string("last")})) << offset;
    }
}

TEST_F(TextFiles, ReadsLinesLongerThanTheBuffer)
{
    // The odd 17 makes the line end in the middle of a buffer, after five full ones. The short
    // line behind it shows that reading resumes right after the CR LF.
    const std::string longLine(5 * rtl::TextReader::kDefaultBufferSize + 17, '7');
    WorkDir::Write("long.txt", longLine + "\r\n1 2\r\n");
    EXPECT_THAT(ReadAll("long.txt"), ElementsAreArray({longLine, std::string("1 2")}));
}

TEST_F(TextFiles, OpenFailuresHaveTheirTexts)
{
    std::filesystem::create_directory("folder");
    EXPECT_THAT([] { rtl::TextReader r("missing.txt"); }, ThrowsMessage<rtl::EInOutError>(StrEq("File not found")));
    // Linux lets a folder be opened for reading and fails only the later read. The lambda does
    // nothing but construct the reader, so the refusal has to come from the constructor.
    EXPECT_THAT([] { rtl::TextReader r("folder"); }, ThrowsMessage<rtl::EInOutError>(StrEq("File access denied")));
    EXPECT_THAT([] { rtl::TextWriter w("folder"); }, ThrowsMessage<rtl::EInOutError>(StrEq("File access denied")));
    EXPECT_THAT([] { rtl::TextWriter w("no-such-folder/out.txt"); }, ThrowsMessage<rtl::EInOutError>(StrEq("File not found")));
}

TEST_F(TextFiles, WriterEmptiesAndEndsLinesWithCrLf)
{
    // Longer than the 10 bytes written below, so that a file overwritten without being emptied
    // would show a leftover tail.
    WorkDir::Write("out.txt", "old content that must go");
    rtl::TextWriter writer("out.txt");
    writer.WriteLine("3");
    writer.WriteLine("");
    writer.WriteLine("-12");
    writer.Close();
    EXPECT_EQ(WorkDir::Read("out.txt"), "3\r\n\r\n-12\r\n");
}

TEST_F(TextFiles, WriterReportsAFullDiskAtTheLineThatFails)
{
    // /dev/full opens normally and fails each write with ENOSPC. The constructor therefore has to
    // succeed, and the error must come out of WriteLine itself and not wait for Close.
    std::filesystem::create_symlink("/dev/full", "full.txt");
    rtl::TextWriter writer("full.txt");
    EXPECT_THAT([&] { writer.WriteLine("1"); }, ThrowsMessage<rtl::EInOutError>(StrEq("Disk full")));
}

TEST_F(TextFiles, WriterPutsEachLineInTheFileAtOnce)
{
    rtl::TextWriter writer("out.txt");
    writer.WriteLine("3");
    // Read back while the writer is still open, so a line held in a buffer until Close would be
    // missing here.
    EXPECT_EQ(WorkDir::Read("out.txt"), "3\r\n");
    writer.WriteLine("2");
    EXPECT_EQ(WorkDir::Read("out.txt"), "3\r\n2\r\n");
    writer.Close();
}

TEST_F(TextFiles, WriterKeepsItsLinesWhenDestroyedOnAFailure)
{
    try {
        rtl::TextWriter writer("out.txt");
        writer.WriteLine("3");
        writer.WriteLine("2");
        // Unwinding destroys the writer without a call to Close. The file is read after the catch,
        // when the destructor has already run.
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(WorkDir::Read("out.txt"), "3\r\n2\r\n");
}

// A write that waits on a pipe nobody reads, or on a terminal nobody reads (a device slow to
// take what it is given), ends once the thread's WaitCancel is cancelled from another thread,
// and the whole lines written before it stay where they went.
struct WaitRow {
    const char* name;
    // Makes what "out.txt" names and gives the descriptor its bytes are read from.
    std::function<int()> make;
    bool device = false;
};

void PrintTo(const WaitRow& row, std::ostream* out) { *out << row.name; }

class WaitingWrites : public ::testing::TestWithParam<WaitRow> {
protected:
    WorkDir dir;
};

// Whether a thread of this process is blocked in poll(2), as /proc tells.
bool InPoll(pid_t thread)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return (syscall >> number) && number == SYS_poll;
}

TEST_P(WaitingWrites, EndWhenCancelledKeepingWholeLines)
{
    const int reader = GetParam().make();
    ASSERT_GE(reader, 0);
    rtl::WaitCancel cancel;
    std::atomic<pid_t> writerThread = 0;
    std::atomic<long> lines = 0;
    std::atomic<bool> cancelled = false;
    std::thread writer([&] {
        writerThread = static_cast<pid_t>(::syscall(SYS_gettid));
        const rtl::WaitCancel::Scope waits(cancel);
        try {
            rtl::TextWriter output("out.txt");
            for (;; ++lines)
                output.WriteLine("2");
        } catch (const rtl::WaitCancelled&) {
            cancelled = true;
        }
    });
    // The writer fills what the reader does not take and waits there.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((writerThread == 0 || !InPoll(writerThread)) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(InPoll(writerThread)) << "the writer did not come to wait";
    cancel.Cancel();
    const auto cancelledBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cancelled && std::chrono::steady_clock::now() < cancelledBy)
        std::this_thread::yield();
    EXPECT_TRUE(cancelled) << "the wait went on after the cancel";
    std::string read;
    if (!cancelled) {
        // Room for the writer, which then meets the cancel at its next wait.
        char drained[8192];
        [[maybe_unused]] const ssize_t got = ::read(reader, drained, sizeof drained);
        read.append(drained, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    writer.join();
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(got));
    ::close(reader);
    EXPECT_GT(lines, 0);
    // A pipe takes a short line whole or not at all; a device may take the start of the line
    // the wait was in, which no device can take back.
    const std::string whole = WorkDir::Repeated("2\r\n", static_cast<int>(lines));
    const std::string cut = read.substr(std::min(read.size(), whole.size()));
    EXPECT_TRUE(read.starts_with(whole) && std::string("2\r\n").starts_with(cut) && (cut.empty() || GetParam().device))
        << read.size() << " bytes read for " << lines << " whole lines written";
}

INSTANTIATE_TEST_SUITE_P(Table, WaitingWrites, ::testing::Values(
    WaitRow{"PipeNobodyReads", [] {
                if (::mkfifo("out.txt", 0600) != 0)
                    return -1;
                return ::open("out.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }},
    WaitRow{"TerminalNobodyReads", [] {
                const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
                    return -1;
                // Raw, so that the bytes reach the reader as they were written.
                const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
                termios settings {};
                if (terminal < 0 || ::tcgetattr(terminal, &settings) != 0)
                    return -1;
                ::cfmakeraw(&settings);
                if (::tcsetattr(terminal, TCSANOW, &settings) != 0)
                    return -1;
                ::close(terminal);
                std::filesystem::create_symlink(::ptsname(master), "out.txt");
                ::fcntl(master, F_SETFL, O_NONBLOCK);
                return master;
            }, true}),
    RowName());

// Names reached through links, in folders like /tmp (world-writable and sticky) where other
// users may plant links, and through the links of /proc that stand for this process's own
// descriptors. Each row lays out its links, then reads or writes `path` in a child process
// whose standard output is a pipe and whose standard input a file that has been deleted.
constexpr uid_t kOtherUser = 65534;  // nobody

enum class Access { Read, Write };
// Where a name that opens ends up: "mine.txt", or the standard input or output.
enum class Lands { Mine, Standard };

struct LinkRow {
    const char* name;
    // Called in the parent after "mine.txt" is written and before the child starts, so a row may
    // also remove that file to leave its link dangling.
    std::function<void()> lay;  // makes the links, with "mine.txt" holding "keep me"
    Access access;
    const char* path;
    const char* error;          // "" when the open succeeds
    bool needsRoot;             // the row gives links to another user
    Lands lands = Lands::Mine;
};

// Differs from "keep me", so the line read tells which of the two files the name opened.
const std::string kStandardInput = "from standard input";

void Link(const std::string& target, const std::string& link, uid_t owner = ::geteuid())
{
    std::filesystem::create_symlink(target, link);
    // lchown changes the link itself; chown would follow it and give away the target. A failed
    // assertion in this helper returns from the helper alone, and the calling row goes on.
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
}

// A world-writable sticky folder of the given owner.
void SharedFolder(const std::string& folder, uid_t owner = ::geteuid())
{
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    // Set in a separate step because the umask would narrow a mode given at creation. 01777 is the
    // sticky bit plus full access for everyone.
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
}

// Absolute, because a relative link target is resolved from the link's own folder: "mine.txt"
// inside "shared" would mean "shared/mine.txt". The rows call this from within their lambdas, so
// it sees the folder current when the test runs, not when the table is built.
std::string Mine() { return (std::filesystem::current_path() / "mine.txt").string(); }

// A chain of `links` links, "chain/0" the first, the last pointing at "mine.txt".
void Chain(int links)
{
    std::filesystem::create_directory("chain");
    // Targets are relative to "chain", hence the bare numbers and the "../" of the last one.
    // Chain(40) makes "0" to "39", where "0" points at "1" and "39" at "../mine.txt".
    for (int i = 0; i < links; ++i)
        Link(i + 1 == links ? "../mine.txt" : std::to_string(i + 1), "chain/" + std::to_string(i));
}

// GoogleTest finds this overload by argument type and prints a row by its name instead of dumping
// the bytes of the struct.
void PrintTo(const LinkRow& row, std::ostream* out) { *out << row.name; }

class LinkHops : public ::testing::TestWithParam<LinkRow> {
protected:
    WorkDir dir;
};

// In the child: the error text, the line read and what reached standard output, NUL-separated.
std::string OpenedAsTheProgram(const LinkRow& row)
{
    int out[2];
    if (::pipe(out) != 0 || ::dup2(out[1], 1) < 0 || ::fcntl(out[0], F_SETFL, O_NONBLOCK) != 0)
        return "no pipe";
    ::close(out[1]);
    const int in = ::open("standard-input.txt", O_RDONLY);
    if (in < 0 || ::unlink("standard-input.txt") != 0 || ::dup2(in, 0) < 0)
        return "no standard input";
    ::close(in);
    rtl::RecordInheritedDescriptors();  // started with these standard streams
    std::string error;
    std::string read;
    try {
        if (row.access == Access::Read) {
            rtl::TextReader reader(row.path);
            reader.ReadLine(read);
            reader.Close();
        } else {
            rtl::TextWriter writer(row.path);
            writer.WriteLine("3");
            writer.Close();
        }
    } catch (const rtl::EInOutError& failure) {
        error = failure.Message();
    }
    ::close(1);
    std::string piped;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        piped.append(buffer, static_cast<std::size_t>(got));
    return error + '\0' + read + '\0' + piped;
}

TEST_P(LinkHops, FollowsLinksOnlyWhereTheSharedFolderRuleAllows)
{
    const LinkRow& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    WorkDir::Write("mine.txt", "keep me");
    WorkDir::Write("standard-input.txt", kStandardInput);
    row.lay();
    const ChildResult child = RunAsProgram([&] { return OpenedAsTheProgram(row); });
    ASSERT_TRUE(child.exited) << child.How();
    const std::size_t first = child.payload.find('\0');
    // If there was no first NUL, first is npos and first + 1 wraps to 0. The search then runs over
    // the whole payload, finds nothing again, and the assertion below prints the setup message.
    const std::size_t second = child.payload.find('\0', first + 1);
    ASSERT_NE(second, std::string::npos) << child.payload;
    const std::string error = child.payload.substr(0, first);
    const std::string read = child.payload.substr(first + 1, second - first - 1);
    const std::string piped = child.payload.substr(second + 1);
    EXPECT_EQ(error, row.error);
    // Each case but a successful write to "mine.txt" expects the old content, so a refused open
    // must not have emptied the file either.
    EXPECT_EQ(WorkDir::Read("mine.txt"), *row.error == '\0' && row.access == Access::Write && row.lands == Lands::Mine ? "3\r\n" : "keep me");
    EXPECT_EQ(piped, *row.error == '\0' && row.access == Access::Write && row.lands == Lands::Standard ? "3\r\n" : "");
    if (*row.error != '\0') {
        EXPECT_EQ(read, "") << "a refused name still reached the file";
    } else if (row.access == Access::Read) {
        EXPECT_EQ(read, row.lands == Lands::Mine ? "keep me" : kStandardInput);
    }
}

// In a world-writable sticky folder a link is followed if it belongs to the user opening it or to
// the folder's owner; elsewhere its owner does not matter. The rule applies to every link met on
// the way, not just to the name given. Forty links are the most Linux follows, and the forty-first
// gives ELOOP, errno 40 there, hence "I/O error 40".
INSTANTIATE_TEST_SUITE_P(Table, LinkHops, ::testing::Values(
    LinkRow{"AnotherUsersLinkAsOutput", [] { SharedFolder("shared"); Link(Mine(), "shared/out.txt", kOtherUser); },
            Access::Write, "shared/out.txt", "File access denied", true},
    LinkRow{"AnotherUsersLinkAsInput", [] { SharedFolder("shared"); Link(Mine(), "shared/in.txt", kOtherUser); },
            Access::Read, "shared/in.txt", "File access denied", true},
    LinkRow{"OwnLinkToAnotherUsersLink", [] {
                SharedFolder("shared");
                Link(Mine(), "shared/planted", kOtherUser);
                // The name opened is the user's own link outside the shared folder, so a check of
                // the first link alone would let it through.
                Link("shared/planted", "out.txt");
            }, Access::Write, "out.txt", "File access denied", true},
    LinkRow{"OwnLinkToAnotherUsersLinkAsInput", [] {
                SharedFolder("shared");
                Link(Mine(), "shared/planted", kOtherUser);
                Link("shared/planted", "in.txt");
            }, Access::Read, "in.txt", "File access denied", true},
    LinkRow{"AnotherUsersLinkToAFolderOnTheWay", [] {
                SharedFolder("shared");
                // The planted link is a folder in the middle of the path. The last name,
                // "mine.txt", is a plain file, so refusing links at the last name alone would miss
                // it.
                Link(std::filesystem::current_path().string(), "shared/folder", kOtherUser);
            }, Access::Write, "shared/folder/mine.txt", "File access denied", true},
    LinkRow{"AnotherUsersLinkDeeperInAChain", [] {
                SharedFolder("shared");
                Link("../mine.txt", "shared/second", kOtherUser);
                Link("second", "shared/first");
            }, Access::Read, "shared/first", "File access denied", true},
    LinkRow{"FolderOwnersLinkIsFollowed", [] { SharedFolder("theirs", kOtherUser); Link(Mine(), "theirs/out.txt", kOtherUser); },
            Access::Write, "theirs/out.txt", "", true},
    LinkRow{"OwnLinksInASharedFolderAreFollowed", [] {
                SharedFolder("shared");
                Link("../mine.txt", "shared/second");
                Link("second", "shared/first");
            }, Access::Write, "shared/first", "", false},
    LinkRow{"AnotherUsersLinkOutsideASharedFolder", [] { Link("mine.txt", "in.txt", kOtherUser); },
            Access::Read, "in.txt", "", true},
    LinkRow{"RelativeTargetsAndParentFolders", [] {
                std::filesystem::create_directories("a/b");
                // "in.txt" leads to "a/./b/up", whose "../../" counts from "a/b" and so comes back
                // to the folder that holds "mine.txt".
                Link("../../mine.txt", "a/b/up");
                Link("a/./b/up", "in.txt");
            }, Access::Read, "in.txt", "", false},
    LinkRow{"FortyLinksAreFollowed", [] { Chain(40); }, Access::Read, "chain/0", "", false},
    LinkRow{"FortyOneLinksAreTooMany", [] { Chain(41); }, Access::Read, "chain/0", "I/O error 40", false},
    LinkRow{"LinkLoop", [] { Link("b", "a"); Link("a", "b"); }, Access::Write, "a", "I/O error 40", false},
    // A link's text stands for one link at a time: the name it makes with the rest of an
    // earlier link's text may be longer than any one name.
    LinkRow{"LinkTextsLongerTogetherThanAName", [] {
                Link("././././.", "hop");
                // The text is 4 + 2 * 2040 + 8 = 4092 bytes, within the 4095 that Linux allows a
                // path. Putting the 9 bytes of hop's text in place of "hop" makes 4098, too long
                // for one name, so a reader that joined the texts and opened the result would
                // fail.
                std::string text = "hop/";
                for (int i = 0; i < 2040; ++i)
                    text += "./";
                Link(text + "mine.txt", "in.txt");
            }, Access::Read, "in.txt", "", false},
    LinkRow{"DanglingLinkAsOutputMakesItsTarget", [] { std::filesystem::remove("mine.txt"); Link("mine.txt", "out.txt"); },
            Access::Write, "out.txt", "", false},
    LinkRow{"DanglingLinkIntoAMissingFolderAsOutput", [] { Link("gone/mine.txt", "out.txt"); },
            Access::Write, "out.txt", "File not found", false},
    LinkRow{"DanglingLinkAsInput", [] { Link("gone.txt", "in.txt"); }, Access::Read, "in.txt", "File not found", false},
    // The text of such a link ("pipe:[N]", "... (deleted)") names no path: the kernel opens
    // what the descriptor holds.
    LinkRow{"StandardOutputAPipeAsOutput", [] { Link("/dev/stdout", "out.txt"); }, Access::Write, "out.txt", "", false,
            Lands::Standard},
    LinkRow{"OwnDescriptorOfAPipeAsOutput", [] { Link("/proc/self/fd/1", "out.txt"); }, Access::Write, "out.txt", "", false,
            Lands::Standard},
    LinkRow{"StandardInputADeletedFileAsInput", [] { Link("/dev/stdin", "in.txt"); }, Access::Read, "in.txt", "", false,
            Lands::Standard},
    LinkRow{"ThreadsOwnDescriptorAsInput", [] {}, Access::Read, "/proc/thread-self/fd/0", "", false, Lands::Standard},
    LinkRow{"ClosedDescriptorAsInput", [] {}, Access::Read, "/proc/self/fd/9", "File not found", false},
    LinkRow{"AnotherUsersLinkToStandardOutput", [] { SharedFolder("shared"); Link("/dev/stdout", "shared/out.txt", kOtherUser); },
            Access::Write, "shared/out.txt", "File access denied", true}),
    RowName());

// A descriptor the program opened itself (as the window's libraries hold system files open for
// reading) is no file the user named, under any of the names /proc gives it; nor is a number
// the program was started with once it holds another file.
struct OwnDescriptorRow {
    const char* name;
    Access access;
    std::function<std::string(int fd)> path;
    bool reopened = false;  // the number was inherited, let go of, and opened again
    bool onAnotherThread = false;  // the open is tried on a thread other than the main one
};

void PrintTo(const OwnDescriptorRow& row, std::ostream* out) { *out << row.name; }

class OwnDescriptors : public ::testing::TestWithParam<OwnDescriptorRow> {
protected:
    WorkDir dir;
};

TEST_P(OwnDescriptors, AreRefusedAsFilesToName)
{
    const OwnDescriptorRow& row = GetParam();
    WorkDir::Write("mine.txt", "keep me");
    WorkDir::Write("other.txt", "other");
    const ChildResult child = RunAsProgram([&]() -> std::string {
        // Fd 3, the channel to the test, was inherited; for a number opened again it is moved
        // aside, and back once the open is tried.
        const int channel = row.reopened ? ::dup(3) : 3;
        if (row.reopened)
            ::close(3);
        const int fd = ::open("mine.txt", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (row.reopened && fd != 3))
            return "setup";
        const std::string path = row.path(fd);
        std::string result;
        const auto open = [&] {
            try {
                if (row.access == Access::Read) {
                    rtl::TextReader reader(path.c_str());
                    std::string line;
                    reader.ReadLine(line);
                    result = "read " + line;
                } else {
                    rtl::TextWriter writer(path.c_str());
                    writer.WriteLine("3");
                    writer.Close();
                    result = "written";
                }
            } catch (const rtl::EInOutError& failure) {
                result = failure.Message();
            }
        };
        if (row.onAnotherThread)
            std::thread(open).join();
        else
            open();
        if (row.reopened && ::dup2(channel, 3) < 0)
            ::_exit(123);
        return result;
    });
    ASSERT_TRUE(child.exited) << child.How();
    EXPECT_EQ(child.payload, "File access denied");
    EXPECT_EQ(WorkDir::Read("mine.txt"), "keep me");
}

INSTANTIATE_TEST_SUITE_P(Table, OwnDescriptors, ::testing::Values(
    OwnDescriptorRow{"ProcSelfAsOutput", Access::Write, [](int fd) { return "/proc/self/fd/" + std::to_string(fd); }},
    OwnDescriptorRow{"ProcSelfAsInput", Access::Read, [](int fd) { return "/proc/self/fd/" + std::to_string(fd); }},
    OwnDescriptorRow{"LinkToProcSelfAsOutput", Access::Write, [](int fd) {
                         std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), "out.txt");
                         return std::string("out.txt");
                     }},
    OwnDescriptorRow{"ThreadSelfAsOutput", Access::Write, [](int fd) { return "/proc/thread-self/fd/" + std::to_string(fd); }},
    // The run opens its files on a thread of its own: the main thread's folder is another task's.
    OwnDescriptorRow{"AnotherThreadsFolderAsOutput", Access::Write, [](int fd) {
                         return "/proc/self/task/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
                     }, false, true},
    OwnDescriptorRow{"TheProcessByNumberAsOutput", Access::Write, [](int fd) {
                         return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
                     }},
    OwnDescriptorRow{"AnInheritedNumberOpenedAgain", Access::Write, [](int) { return std::string("/proc/self/fd/3"); }, true}),
    RowName());

// The planted link names a file that does not exist yet: refusing it must also create nothing.
TEST_F(TextFiles, AnotherUsersDanglingLinkMakesNoFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    SharedFolder("shared");
    Link((std::filesystem::current_path() / "made.txt").string(), "shared/out.txt", kOtherUser);
    EXPECT_THAT([] { rtl::TextWriter w("shared/out.txt"); }, ThrowsMessage<rtl::EInOutError>(StrEq("File access denied")));
    // Opening for output through a dangling link normally creates its target, so the exception
    // alone would not prove that the refusal came first.
    EXPECT_FALSE(std::filesystem::exists("made.txt"));
}

TEST_F(TextFiles, ReaderHandsALongLineOverInPiecesOfItsBuffer)
{
    // With a buffer of 4 and full reads, the third one holds "aa\rb": the dropped CR lies in the
    // middle of a buffer, and the text around it must still join up without a gap.
    WorkDir::Write("in.txt", std::string(10, 'a') + "\r" + std::string(10, 'b') + "\r\nc");
    struct Pieces final : rtl::TextReader::LineSink {
        void Take(std::string_view piece) override
        {
            sizes.push_back(piece.size());
            text.append(piece);
        }
        std::vector<std::size_t> sizes;
        std::string text;
    } pieces;
    rtl::TextReader reader("in.txt", 4);
    reader.ReadLine(pieces);
    EXPECT_EQ(pieces.text, std::string(10, 'a') + std::string(10, 'b'));
    // Where the line is cut is left open. What counts is that no piece is larger than the buffer,
    // so a long line need not be gathered in memory.
    for (const std::size_t size : pieces.sizes)
        EXPECT_LE(size, 4u);
    std::string next;
    // The sink call must have consumed the CR LF as well, or this would read an empty line instead
    // of "c".
    reader.ReadLine(next);
    EXPECT_EQ(next, "c");
}

struct CodeRow {
    int errnoValue;
    int code;
    const char* text;
};

TEST(InOutError, SystemErrorsMapToTheirCodesAndTexts)
{
    // The text cannot be worked out from the code alone. EACCES and EIO both end up with code 5,
    // yet one reads "File access denied" and the other "I/O error 5", because an errno without a
    // mapping keeps its own number.
    const CodeRow rows[] = {
        {ENOENT, 2, "File not found"},       {ENAMETOOLONG, 3, "Invalid filename"},
        {EMFILE, 4, "Too many open files"},  {ENFILE, 4, "Too many open files"},
        {EACCES, 5, "File access denied"},   {EISDIR, 5, "File access denied"},
        {EROFS, 5, "File access denied"},    {ENOSPC, 101, "Disk full"},
        {EFBIG, 101, "Disk full"},
        {EIO, EIO, "I/O error 5"},           {ENETDOWN, ENETDOWN, "I/O error 100"},
    };
    for (const CodeRow& row : rows) {
        const rtl::EInOutError error = rtl::EInOutError::FromErrno(row.errnoValue);
        EXPECT_EQ(error.ErrorCode(), row.code) << row.errnoValue;
        EXPECT_STREQ(error.what(), row.text) << row.errnoValue;
    }
    // Built from a code directly, 100 has a text of its own, while ENETDOWN, which is also 100 on
    // Linux, reads "I/O error 100" when it comes through FromErrno.
    EXPECT_STREQ(rtl::EInOutError(100).what(), "Read beyond end of file");
    EXPECT_STREQ(rtl::EInOutError(106).what(), "Invalid numeric input");
}

}  // namespace
