// The range file run: the line loop and the order in which the display targets are written.
#include "RangeFileRun.h"

#include "RangeLister.h"

#include "runtime/Exceptions.h"
#include "runtime/IntText.h"
#include "runtime/TextReader.h"
#include "runtime/TextWriter.h"

#include <cstdint>
#include <string>

namespace range {

namespace {

[[noreturn]] void ThrowNoSpace(std::uint64_t lineNumber, const std::string& line)
{
    const std::string where = "Line " + std::to_string(lineNumber);
    if (line.empty())
        throw rtl::EConvertError(where + " is empty; a line needs two numbers separated by a space");
    throw rtl::EConvertError(where + " ('" + line + "') has no space between its two numbers");
}

}  // namespace

void ProcessRangeFile(DisplayTargets& display)
{
    // Both files close on every way out of here, so a failure keeps the counts already written.
    rtl::TextReader input("input.txt");
    rtl::TextWriter output("output.txt");
    RangeLister lister(display);
    std::string line;
    std::uint64_t lineNumber = 0;
    while (!input.Eof()) {
        input.ReadLine(line);
        ++lineNumber;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            ThrowNoSpace(lineNumber, line);
        const std::string_view firstText(line.data(), space);
        const std::string_view secondText(line.data() + space + 1, line.size() - space - 1);
        display.SetCaption(Label::Label1, firstText);
        display.SetCaption(Label::Label2, secondText);
        const std::int32_t first = rtl::StrToInt(firstText);
        const std::int32_t last = rtl::StrToInt(secondText);
        const std::string count = rtl::IntToStr(static_cast<std::int64_t>(lister.List(first, last).without13));
        output.WriteLine(count);
        display.SetCaption(Label::Label3, count);
    }
    input.Close();
    output.Close();
    display.ShowCompletionMessage(kCompletionMessage);
}

}  // namespace range
