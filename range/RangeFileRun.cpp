// The range file run: the line loop and the order in which the display targets are written.
#include "RangeFileRun.h"

#include "LineParts.h"
#include "RangeLister.h"

#include "runtime/Exceptions.h"
#include "runtime/IntText.h"
#include "runtime/TextReader.h"
#include "runtime/TextWriter.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

namespace range {

namespace {

[[noreturn]] void ThrowNoSpace(std::uint64_t lineNumber, const TextPart& line)
{
    const std::string where = "Line " + std::to_string(lineNumber);
    if (line.Size() == 0)
        throw rtl::EConvertError(where + " is empty; a line needs two numbers separated by a space");
    throw rtl::EConvertError(where + " ('" + line.Shown() + "') has no space between its two numbers");
}

std::int32_t ValueOf(const TextPart& text)
{
    if (const auto value = text.Value())
        return *value;
    rtl::ThrowNotAnInteger(text.Shown());
}

// The counts on their way to "output.txt": held in a buffer and written out at the display's
// hand-overs (or when the buffer is full: the file may be ahead of the window, never behind it),
// or each at once for a display that shows every write as it comes.
class Counts final : public OutputFile {
public:
    Counts(rtl::TextWriter& writer, DisplayTargets& display) : writer_(writer), display_(display)
    {
        buffer_.reserve(kBufferBytes + 32);
        held_ = display_.HoldOutput(this);
    }
    ~Counts() { display_.HoldOutput(nullptr); }
    Counts(const Counts&) = delete;
    Counts& operator=(const Counts&) = delete;

    void Give(std::string_view count)
    {
        if (failed_)
            std::rethrow_exception(failed_);
        buffer_.append(count).append("\r\n");
        ++given_;
        if (!held_ || buffer_.size() >= kBufferBytes)
            WriteOut();
    }

    std::uint64_t LinesGiven() const noexcept override { return given_; }
    std::uint64_t LinesWritten() const noexcept override { return written_; }

    void WriteOut() override
    {
        if (failed_)
            std::rethrow_exception(failed_);
        if (buffer_.empty())
            return;
        const long long before = writer_.Written();
        try {
            writer_.WriteLines(buffer_);
        } catch (...) {
            const auto whole = static_cast<std::size_t>(writer_.Written() - before);
            written_ += static_cast<std::uint64_t>(std::count(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole), '\n'));
            buffer_.clear();
            failed_ = std::current_exception();
            throw;
        }
        written_ = given_;
        buffer_.clear();
    }

    static constexpr std::size_t kBufferBytes = 64 * 1024;

private:
    rtl::TextWriter& writer_;
    DisplayTargets& display_;
    bool held_ = false;
    std::string buffer_;
    std::uint64_t given_ = 0;
    std::uint64_t written_ = 0;
    std::exception_ptr failed_;
};

}  // namespace

void ProcessRangeFile(DisplayTargets& display, const RunOptions& options)
{
    // Both files close on every way out of here, so a failure keeps the counts already written.
    rtl::TextReader input("input.txt");
    rtl::TextWriter output("output.txt", input.Identity());
    Counts counts(output, display);
    RangeLister::Options listing;
    listing.threads = options.threads;
    RangeLister lister(display, listing);
    // A line is split and its texts converted as its bytes stream by, so a line of any length
    // takes no more memory than what the labels and messages show of it.
    LineParts line;
    std::uint64_t lineNumber = 0;
    try {
        while (!input.Eof()) {
            line.Clear();
            input.ReadLine(line);
            ++lineNumber;
            if (!line.HasSpace())
                ThrowNoSpace(lineNumber, line.First());
            display.SetCaption(Label::Label1, line.First().Caption());
            display.SetCaption(Label::Label2, line.Second().Caption());
            const std::int32_t first = ValueOf(line.First());
            const std::int32_t last = ValueOf(line.Second());
            const std::string count = rtl::IntToStr(static_cast<std::int64_t>(lister.List(first, last).without13));
            counts.Give(count);
            display.SetCaption(Label::Label3, count);
        }
    } catch (...) {
        // The counts given before the failure reach the file; a write that fails among them is
        // the earlier failure, and it stands for the run's.
        counts.WriteOut();
        throw;
    }
    input.Close();
    counts.WriteOut();
    output.Close();
    display.ShowCompletionMessage(kCompletionMessage);
}

}  // namespace range
