// What a range file run writes to in the window that starts it.
#pragma once

#include "ListedSpan.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace range {

enum class Label { Label1, Label2, Label3 };

// The run's "output.txt" as a display that holds its writes back sees it: the counts given to it
// wait in a buffer until they are written out.
class OutputFile {
public:
    // Lines given so far, and of them the lines in the file.
    virtual std::uint64_t LinesGiven() const noexcept = 0;
    virtual std::uint64_t LinesWritten() const noexcept = 0;
    // Writes out every line given. A write that fails throws EInOutError, with LinesWritten() the
    // whole lines then in the file; every later call throws it again.
    virtual void WriteOut() = 0;

protected:
    ~OutputFile() = default;
};

// The run's display targets. Texts are bytes as read from the input or produced by the run;
// the completion message is UTF-8. A caption text of more than 64 KiB comes as its first
// 64 KiB, far more than a label shows.
class DisplayTargets {
public:
    virtual ~DisplayTargets() = default;

    virtual void SetCaption(Label label, std::string_view text) = 0;
    virtual void AppendMemoLine(std::string_view text) = 0;
    // Has the completion message shown; returns without waiting for the user to dismiss it.
    virtual void ShowCompletionMessage(std::string_view text) = 0;

    // Stands for, number by number through the span (never empty): append its text to the
    // memo, then make it Label2's caption. A display may take the span whole, as long as it
    // shows the same in the end: the memo holds every line, Label2 the last number's text.
    virtual void AppendListed(std::shared_ptr<const ListedSpan> span);

    // The run's output while it is open, then nullptr. A display that hands the run's writes over
    // in batches takes it (true): at each hand-over it writes the output out first and shows only
    // then what the run wrote, and when the write fails at a line it shows what came before that
    // line's count was given and nothing after. Otherwise (false) each count is written at once.
    virtual bool HoldOutput(OutputFile* output) noexcept;
};

}  // namespace range
