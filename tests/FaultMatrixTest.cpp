// Every failure a run can meet: the exact text it ends with, and what it leaves behind.
#include "range/RangeFileRun.h"
#include "runtime/Exceptions.h"

#include "RowName.h"
#include "WorkDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Counts what the run writes without keeping a million texts.
class CountingDisplay : public range::DisplayTargets {
public:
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

std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string all;
    all.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        all += piece;
    return all;
}

// Limits the size of files this process writes, so a disk seems to fill after some bytes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of being killed
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

enum class Failure { None, InOut, Convert };
enum class Output { Absent, Folder, Device, Pipe, Content };

struct FaultRow {
    const char* name;
    std::function<void()> prepare;  // lays out "input.txt" and "output.txt"
    Failure failure;
    std::function<std::string()> text;  // the exception's exact text, made only when the row runs
    Output output;
    std::string content;            // what "output.txt" holds afterwards, for Output::Content
    rlim_t fileSizeLimit = RLIM_INFINITY;
    long countsShown = -1;          // how often Label3 showed a count, where the row checks it
};

void Input(const std::string& bytes) { WorkDir::Write("input.txt", bytes); }

std::string HundredMegabytes() { return std::string(100 * 1000 * 1000, '1'); }

// What a message keeps of a long text: its first and last 64 KiB, the cut marked.
std::string Cut(const std::string& text) { return text.substr(0, 65536) + " \xE2\x80\xA6 " + text.substr(text.size() - 65536); }

std::function<std::string()> Is(std::string text)
{
    return [text] { return text; };
}

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {
protected:
    WorkDir dir;
};

TEST_P(FaultMatrix, EndsWithItsTextAndKeepsWhatWasWritten)
{
    const FaultRow& row = GetParam();
    row.prepare();
    CountingDisplay display;
    const int descriptors = WorkDir::OpenDescriptors();
    Failure failure = Failure::None;
    std::string text;
    {
        const FileSizeLimit limit(row.fileSizeLimit);
        try {
            range::ProcessRangeFile(display);
        } catch (const rtl::EInOutError& error) {
            failure = Failure::InOut;
            text = error.Message();
        } catch (const rtl::EConvertError& error) {
            failure = Failure::Convert;
            text = error.Message();
        }
    }
    EXPECT_EQ(failure, row.failure);
    EXPECT_TRUE(text == row.text()) << "text of " << text.size() << " bytes: " << text.substr(0, 200);
    EXPECT_EQ(display.messages, row.failure == Failure::None ? 1 : 0);
    EXPECT_EQ(WorkDir::OpenDescriptors(), descriptors) << "a file was left open";
    if (row.countsShown >= 0) {
        EXPECT_EQ(display.counts, row.countsShown) << "Label3 showed a count the file did not get";
    }
    EXPECT_LE(display.longestCaption, 64u * 1024) << "a caption kept more of a long line than a label shows";

    switch (row.output) {
    case Output::Absent: EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("output.txt"))); break;
    case Output::Folder: EXPECT_TRUE(std::filesystem::is_directory("output.txt")); break;
    case Output::Device: EXPECT_TRUE(std::filesystem::is_symlink("output.txt")); break;
    case Output::Pipe: EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status("output.txt"))); break;
    case Output::Content: {
        const std::string content = WorkDir::Read("output.txt");
        EXPECT_EQ(content.size(), row.content.size());
        EXPECT_TRUE(content == row.content) << content.substr(0, 200);
        break;
    }
    }

    // With the fault gone, the next run behaves as a first one.
    std::filesystem::remove_all("input.txt");
    std::filesystem::remove_all("output.txt");
    Input("10 20\r\n");
    CountingDisplay next;
    range::ProcessRangeFile(next);
    EXPECT_EQ(WorkDir::Read("output.txt"), "3\r\n");
    EXPECT_EQ(next.memoLines, 4);
    EXPECT_EQ(next.messages, 1);
}

const std::string kNotInteger = "' is not a valid integer value";

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::Values(
    FaultRow{"InputMissing", [] {}, Failure::InOut, Is("File not found"), Output::Absent, ""},
    FaultRow{"InputIsAFolder", [] { std::filesystem::create_directory("input.txt"); },
             Failure::InOut, Is("File access denied"), Output::Absent, ""},
    FaultRow{"OutputIsAFolder", [] { Input("1 2\n"); std::filesystem::create_directory("output.txt"); },
             Failure::InOut, Is("File access denied"), Output::Folder, ""},
    FaultRow{"DiskFullAtFirstLine", [] { Input("10 20\n1 2\n"); std::filesystem::create_symlink("/dev/full", "output.txt"); },
             Failure::InOut, Is("Disk full"), Output::Device, ""},
    FaultRow{"DiskFullAfterManyLines", [] { Input(Repeat("1 2\n", 2000)); },
             Failure::InOut, Is("Disk full"), Output::Content, Repeat("2\r\n", 333), 1000},
    FaultRow{"BadLineAfterGoodLines", [] { Input("10 20\r\n1 2\r\n1 x\r\n5 7\r\n"); },
             Failure::Convert, Is("'x" + kNotInteger), Output::Content, "3\r\n2\r\n"},
    FaultRow{"LineWithoutSpace", [] { Input("10 20\nabc\n1 2\n"); },
             Failure::Convert, Is("Line 2 ('abc') has no space between its two numbers"), Output::Content, "3\r\n"},
    FaultRow{"EmptyLine", [] { Input("10 20\n\n1 2\n"); },
             Failure::Convert, Is("Line 2 is empty; a line needs two numbers separated by a space"), Output::Content, "3\r\n"},
    FaultRow{"BadFirstTextSecondNeverRead", [] { Input("ab cd\n"); },
             Failure::Convert, Is("'ab" + kNotInteger), Output::Content, ""},
    FaultRow{"BadSecondText", [] { Input("1 cd\n"); }, Failure::Convert, Is("'cd" + kNotInteger), Output::Content, ""},
    FaultRow{"OverflowAbove", [] { Input("2147483648 2147483647\n"); },
             Failure::Convert, Is("'2147483648" + kNotInteger), Output::Content, ""},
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
