// The number-by-number meaning of a block of listed numbers.
#include "DisplayTargets.h"

namespace range {

std::string_view ListedBlock::Last() const noexcept
{
    const std::string_view body = text.substr(0, text.size() - 1);
    const std::size_t start = body.rfind('\n');
    return start == std::string_view::npos ? body : body.substr(start + 1);
}

void DisplayTargets::AppendListed(const ListedBlock& block)
{
    std::string_view rest = block.text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        AppendMemoLine(line);
        SetCaption(Label::Label2, line);
        rest.remove_prefix(end + 1);
    }
}

}  // namespace range
