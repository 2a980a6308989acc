// Offsets of a text in characters (code points), as a screen reader counts them, and in UTF-16 units.
#pragma once

#include <QStringView>

#include <algorithm>
#include <vector>

namespace window {

// The one place where a screen reader's character offsets and the UTF-16 offsets of Qt's text
// interface meet. Made from the text once (linear time), it answers each conversion by a search
// of the text's surrogate pairs, so that a listing of digits, which has none, converts for free.
// A unit offset inside a pair is never handed on: it rounds to the pair's start, or past the pair
// where the offset ends a range.
class CharacterOffsets {
public:
    // A text cut from a longer one may start with the second half of a pair or end with the first
    // half of one: such a half is no character of the text's, and no offset reaches into it.
    void Index(QStringView text)
    {
        pairs_.clear();
        size_ = static_cast<int>(text.size());
        first_ = size_ > 0 && text[0].isLowSurrogate() ? 1 : 0;
        end_ = size_ > first_ && text[size_ - 1].isHighSurrogate() ? size_ - 1 : size_;
        for (int i = first_; i + 1 < end_; ++i) {
            if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate())
                pairs_.push_back(i++);
        }
    }

    int Size() const { return size_; }  // of the text indexed, in units
    int Characters() const { return end_ - first_ - static_cast<int>(pairs_.size()); }

    // The unit offset of a character offset from 0 to Characters().
    int ToUnits(int character) const
    {
        character = std::clamp(character, 0, Characters());
        // Pair k starts at character pairs_[k] - first_ - k, an ascending sequence: those before
        // the character each add a unit.
        int low = 0;
        int high = static_cast<int>(pairs_.size());
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (pairs_[static_cast<std::size_t>(mid)] - first_ - mid < character)
                low = mid + 1;
            else
                high = mid;
        }
        return first_ + character + low;
    }

    // The character offset of a unit offset; one inside a pair counts as the pair's start, or as
    // its end when `end`.
    int ToCharacters(int unit, bool end = false) const
    {
        unit = std::clamp(unit, first_, end_);
        const auto before = std::lower_bound(pairs_.begin(), pairs_.end(), unit);
        const int character = unit - first_ - static_cast<int>(before - pairs_.begin());
        const bool inside = before != pairs_.begin() && *(before - 1) + 1 == unit;
        return inside && end ? character + 1 : character;
    }

    // A character offset handed to Qt's interface: negative ones (-1 is the text's end there) and
    // those past the end stay out of range as they were.
    int Passed(int character) const
    {
        if (character < 0)
            return character;
        return character > Characters() ? size_ + 1 : ToUnits(character);
    }
    // A unit offset from Qt's interface, -1 (none) kept.
    int Answered(int unit, bool end = false) const { return unit < 0 ? unit : ToCharacters(unit, end); }

private:
    std::vector<int> pairs_;  // the unit offset of each pair's first unit, ascending
    int size_ = 0;
    int first_ = 0;  // the units of the text's characters: first_ to end_
    int end_ = 0;
};

}  // namespace window
