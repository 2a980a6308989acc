// The range file run: the line loop and the order in which the display targets are written.
#include "RangeFileRun.h"

#include "LineParts.h"
#include "RangeLister.h"

#include "runtime/Exceptions.h"
#include "runtime/IntText.h"
#include "runtime/TextReader.h"
#include "runtime/TextWriter.h"

#include <cstdint>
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

}  // namespace

void ProcessRangeFile(DisplayTargets& display, const RunOptions& options)
{
    // Both files close on every way out of here, so a failure keeps the counts already written.
    rtl::TextReader input("input.txt");
    rtl::TextWriter output("output.txt", input.Identity());
    RangeLister::Options listing;
    listing.threads = options.threads;
    RangeLister lister(display, listing);
    // A line is split and its texts converted as its bytes stream by, so a line of any length
    // takes no more memory than what the labels and messages show of it.
    LineParts line;
    std::uint64_t lineNumber = 0;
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
        output.WriteLine(count);
        display.SetCaption(Label::Label3, count);
    }
    input.Close();
    output.Close();
    display.ShowCompletionMessage(kCompletionMessage);
}

}  // namespace range
