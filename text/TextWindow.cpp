// The window of int offsets over the document's UTF-16 units, and the rules by which it moves.
#include "TextWindow.h"

#include <algorithm>

namespace text {

void TextWindow::View(const LineStore& store) noexcept
{
    store_ = &store;
    line_ = 0;
    unit_ = 0;
    version_ = UINT64_MAX;
}

// The last line boundary at most kUnits after the start, or kUnits after it when the line there
// is longer than the window or there is none.
std::uint64_t TextWindow::EndFrom(std::uint64_t start, std::uint64_t total) const
{
    const std::uint64_t target = start + kUnits;
    if (target >= total)
        return total;
    const std::uint64_t line = store_->FromUtf16Offset(target).line;
    const std::uint64_t boundary = store_->Utf16Offset({line, 0});
    const std::uint64_t next = line + 1 < store_->LineCount() ? store_->Utf16Offset({line + 1, 0}) : total;
    if (boundary > start && next - boundary <= kUnits)
        return boundary;
    // Inside a line longer than the window: at a place, which never cuts a surrogate pair.
    return store_->Utf16Offset(store_->FromUtf16Offset(target));
}

void TextWindow::Refresh() const
{
    if (version_ == store_->Version())
        return;
    const std::uint64_t total = store_->Utf16Length();
    std::uint64_t start = 0;
    std::uint64_t end = total;
    if (total > kUnits) {
        const std::uint64_t line = std::min(line_, store_->LineCount() - 1);
        start = std::min(store_->Utf16Offset({line, 0}) + unit_, total);
        if (unit_ != 0)
            start = store_->Utf16Offset(store_->FromUtf16Offset(start));  // at a place, not inside a pair
        end = EndFrom(start, total);
        if (end == start) {
            // Nothing is left after the start (an edit removed it): the window is the text's
            // last kUnits, from the first line start in them if there is one.
            start = total - kUnits;
            const TextPos at = store_->FromUtf16Offset(start);
            if (at.column != 0 && at.line + 1 < store_->LineCount())
                start = std::max(start, store_->Utf16Offset({at.line + 1, 0}));
            end = total;
        }
    }
    start_ = start;
    length_ = end - start;
    version_ = store_->Version();
}

std::uint64_t TextWindow::Start() const
{
    Refresh();
    return start_;
}

int TextWindow::Length() const
{
    Refresh();
    return static_cast<int>(length_);
}

int TextWindow::Offset(TextPos pos) const
{
    Refresh();
    const std::uint64_t offset = store_->Utf16Offset(pos);
    return static_cast<int>(std::clamp(offset, start_, start_ + length_) - start_);
}

TextPos TextWindow::Pos(int offset) const
{
    Refresh();
    const auto within = std::min(static_cast<std::uint64_t>(std::max(offset, 0)), length_);
    return store_->FromUtf16Offset(start_ + within);
}

bool TextWindow::Holds(TextPos pos) const
{
    Refresh();
    const std::uint64_t unit = store_->Utf16Offset(pos);
    return start_ <= unit && unit <= start_ + length_;
}

bool TextWindow::Reach(TextPos pos)
{
    if (Holds(pos))
        return false;
    const std::uint64_t total = store_->Utf16Length();
    const std::uint64_t unit = store_->Utf16Offset(pos);
    // The place about the middle, or the window the text's last kUnits.
    const std::uint64_t desired = std::min(unit > kUnits / 2 ? unit - kUnits / 2 : 0, total - kUnits);
    const TextPos at = store_->FromUtf16Offset(desired);
    const std::uint64_t atLine = store_->Utf16Offset({at.line, 0});
    const auto tryStart = [&](std::uint64_t line, std::uint64_t unitInLine) {
        line_ = line;
        unit_ = unitInLine;
        version_ = UINT64_MAX;
        return Holds(pos);
    };
    // Near the end, the first line start in the text's last kUnits, so that the window reaches
    // the end. Else the start of the line the middle falls in, of the line after it, or of the
    // place's own line, whichever first keeps the place inside; else inside a line longer than
    // the window.
    if (desired == total - kUnits) {
        const std::uint64_t line = at.column == 0 ? at.line : at.line + 1;
        if (line < store_->LineCount() && store_->Utf16Offset({line, 0}) <= unit && tryStart(line, 0))
            return true;
    }
    if (unit - atLine < kUnits && tryStart(at.line, 0))
        return true;
    if (at.line + 1 < store_->LineCount() && store_->Utf16Offset({at.line + 1, 0}) <= unit && tryStart(at.line + 1, 0))
        return true;
    if (unit - store_->Utf16Offset({pos.line, 0}) < kUnits && tryStart(pos.line, 0))
        return true;
    tryStart(at.line, desired - atLine);
    return true;
}

void TextWindow::TextReplaced(const TextChange& change) noexcept
{
    version_ = UINT64_MAX;
    if (line_ >= change.first + change.removed)
        line_ = line_ - change.removed + change.added;
    else if (line_ > change.first) {
        line_ = change.first;  // its first line went with the change
        unit_ = 0;
    }
}

}  // namespace text
