// Splitting a line and keeping its texts within bounds.
#include "LineParts.h"

#include <algorithm>

namespace range {

// Splits a line that arrives in pieces of whatever length, holding only a bounded part of it.
// LineParts::Take routes the bytes to the first or second TextPart, and each TextPart feeds its
// integer parser and keeps a head and a ring of the latest bytes. Both classes carry state from
// piece to piece, so Clear must run before the next line.
void TextPart::Clear() noexcept
{
    parser_ = {};
    head_.clear();
    tail_.clear();
    tailStart_ = 0;
    size_ = 0;
}

void TextPart::Take(std::string_view piece)
{
    parser_.Feed(piece);
    size_ += piece.size();
    if (head_.size() < kKeepBytes) {
        const std::size_t room = std::min(kKeepBytes - head_.size(), piece.size());
        head_.append(piece.substr(0, room));
        piece.remove_prefix(room);
    }
    if (piece.empty())
        return;
    if (tail_.size() < kKeepBytes) {
        const std::size_t room = std::min(kKeepBytes - tail_.size(), piece.size());
        tail_.append(piece.substr(0, room));
        piece.remove_prefix(room);
    }
    // The ring is full: only the last kKeepBytes bytes of what is left matter.
    if (piece.size() > kKeepBytes)
        piece.remove_prefix(piece.size() - kKeepBytes);
    // tailStart_ marks the oldest byte, which is the next to be overwritten. A copy that reaches
    // the buffer's end wraps to 0, so this takes at most two rounds.
    while (!piece.empty()) {
        const std::size_t room = std::min(kKeepBytes - tailStart_, piece.size());
        std::copy_n(piece.data(), room, tail_.begin() + static_cast<std::ptrdiff_t>(tailStart_));
        tailStart_ = (tailStart_ + room) % kKeepBytes;
        piece.remove_prefix(room);
    }
}

std::string TextPart::Shown() const
{
    std::string text;
    text.reserve(head_.size() + tail_.size() + 8);
    text.append(head_);
    if (!Whole())
        text.append(" \xE2\x80\xA6 ");  // " … ": the middle is left out
    text.append(tail_, tailStart_, std::string::npos).append(tail_, 0, tailStart_);
    return text;
}

void LineParts::Clear() noexcept
{
    first_.Clear();
    second_.Clear();
    spaceSeen_ = false;
}

void LineParts::Take(std::string_view piece)
{
    if (!spaceSeen_) {
        const std::size_t space = piece.find(' ');
        first_.Take(piece.substr(0, space));
        if (space == std::string_view::npos)
            return;
        spaceSeen_ = true;
        // Drops only the first space: "5  7" gives "5" and " 7".
        piece.remove_prefix(space + 1);
    }
    second_.Take(piece);
}

}  // namespace range
