// The number-by-number meaning of a span of listed numbers, and a display that shows at once.
#include "DisplayTargets.h"

namespace range {

void DisplayTargets::AppendListed(std::shared_ptr<const ListedSpan> span)
{
    char text[ListedSpan::kMaxText + 9];
    span->ForEach(0, span->Lines(), [&](std::int64_t n) {
        const std::string_view line(text, ListedSpan::Format(n, text));
        AppendMemoLine(line);
        SetCaption(Label::Label2, line);
    });
}

bool DisplayTargets::HoldOutput(OutputFile* /*output*/) noexcept
{
    return false;
}

}  // namespace range
