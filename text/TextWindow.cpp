// The window of int offsets over the document's UTF-16 units.
#include "TextWindow.h"

#include <algorithm>

namespace text {

TextWindow::TextWindow(const LineStore& store, TextPos caret, std::uint64_t topLine) : store_(store)
{
    const std::uint64_t total = store.Utf16Length();
    if (total <= kUnits) {
        length_ = total;
        return;
    }
    const std::uint64_t at = store.Utf16Offset(caret);
    const std::uint64_t top = store.Utf16Offset({std::min(topLine, store.LineCount() - 1), 0});
    // The view's first line counts when the caret then still fits, a step short of the end.
    const std::uint64_t from = top <= at && at - top < kStep ? top : at;
    start_ = from / kStep * kStep;
    length_ = std::min(kUnits, total - start_);
}

int TextWindow::Offset(TextPos pos) const
{
    const std::uint64_t offset = store_.Utf16Offset(pos);
    return static_cast<int>(std::clamp(offset, start_, start_ + length_) - start_);
}

TextPos TextWindow::Pos(int offset) const
{
    const auto within = std::min(static_cast<std::uint64_t>(std::max(offset, 0)), length_);
    return store_.FromUtf16Offset(start_ + within);
}

}  // namespace text
