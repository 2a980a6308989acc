// What a range file run writes to in the window that starts it.
#pragma once

#include "ListedSpan.h"

#include <memory>
#include <string_view>

namespace range {

enum class Label { Label1, Label2, Label3 };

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
};

}  // namespace range
