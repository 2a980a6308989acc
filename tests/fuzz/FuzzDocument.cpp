// Fuzzes the memo's document: edits, undo and redo, selections and appends of bytes and of
// sources, held against a plain string after every step.
#include "../PlainText.h"
#include "runtime/Exceptions.h"
#include "text/LineStore.h"
#include "text/TextWindow.h"
#include "text/UndoHistory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The numbers first, first+1, ... one a line.
class CountingSource final : public text::LineSource {
public:
    CountingSource(std::int64_t first, std::uint64_t lines) : first_(first), lines_(lines)
    {
        // Fills starts_ with lines_ + 1 running totals, each adding a number's characters and its
        // '\n', so the last entry is the byte size of the whole text. With first 9 and 2 lines it
        // holds 0, 2, 5.
        for (std::uint64_t l = 0; l <= lines_; ++l)
            starts_.push_back(l == 0 ? 0 : starts_.back() + std::to_string(first_ + static_cast<std::int64_t>(l) - 1).size() + 1);
    }
    std::uint64_t Lines() const override { return lines_; }
    std::uint64_t Bytes() const override { return starts_.back(); }
    std::uint64_t ByteOf(std::uint64_t line) const override { return starts_.at(line); }
    std::uint64_t LineAt(std::uint64_t byte) const override
    {
        if (byte >= Bytes())
            std::abort();  // the store asks only for bytes it holds
        return static_cast<std::uint64_t>(std::upper_bound(starts_.begin(), starts_.end(), byte) - starts_.begin()) - 1;
    }
    void AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const override
    {
        if (from > to || to > lines_)
            std::abort();
        for (std::uint64_t l = from; l < to; ++l)
            out.append(std::to_string(first_ + static_cast<std::int64_t>(l))).push_back('\n');
    }
    std::uint64_t MemoryBytes() const override { return sizeof(*this) + starts_.capacity() * sizeof(std::uint64_t); }

private:
    std::int64_t first_;
    std::uint64_t lines_;
    std::vector<std::uint64_t> starts_;
};

// Reads the fuzzer's bytes as small numbers; zeros once they run out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Takes two bytes for a draw, so n up to 65536 can be covered in full; n = 0 yields 0 and
    // takes no bytes.
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : (std::uint64_t{Byte()} << 8 | Byte()) % n; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

using text::TextPos;

// A place at a character start.
TextPos PlaceIn(const PlainText& model, Input& in)
{
    const std::uint64_t line = in.Below(model.LineCount());
    const std::size_t start = model.LineStart(line);
    // The + 1 lets the place fall at the line's end, where a '\n' or the end of the text stops the
    // walk back. Inside the two bytes of "é", column 1 goes back to 0.
    std::size_t column = static_cast<std::size_t>(in.Below(model.LineLength(line) + 1));
    while (column > 0 && text::IsUtf8Continuation(model.text[start + column]))
        --column;
    return {line, column};
}

// Aborts because a crash is how a fuzz target reports a finding; the macro below passes the
// caller's line and the condition's own text.
void CheckAt(bool holds, const char* what, int line)
{
    if (!holds) {
        std::fprintf(stderr, "FuzzDocument.cpp:%d: %s does not hold\n", line, what);
        std::abort();
    }
}
#define Check(holds) CheckAt(holds, #holds, __LINE__)

void ExpectSame(const text::LineStore& store, const PlainText& model)
{
    Check(store.Text({0, 0}, store.End()) == model.text);
    Check(store.LineCount() == model.LineCount());
    Check(store.Bytes() == model.text.size());
    Check(store.Utf16Length() == Units(model.text));
}

// Mixes characters of one, two and four bytes, the last taking two UTF-16 units, with pieces that
// hold line breaks, so that byte, unit and line counts differ.
const char* const kPieces[] = {"a", "7\n", "\n", "é", "𝄞", "Перевірте", "13 17\n19", "\n\n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Returning -1 keeps the input out of libFuzzer's corpus.
    if (size > 4096)
        return -1;
    Input in(data, size);
    // Chunks of 4 to 203 bytes, small enough for a short text to span several.
    const std::size_t chunkBytes = 4 + in.Below(200);
    text::LineStore store(chunkBytes, in.Below(2) == 0 ? 0 : 64);
    text::UndoHistory history;
    PlainText model;
    // Both stacks mirror the history, newest last: before.back() is the text the next Undo must
    // restore, after.back() the one the next Redo must.
    std::vector<std::string> before;  // the model before each undo step
    std::vector<std::string> after;   // the model before each redo step
    while (in.More()) {
        const std::uint8_t op = in.Byte() % 9;
        if (op <= 2) {
            // Typing, pasting or deleting over a selection.
            TextPos from = PlaceIn(model, in), to = PlaceIn(model, in);
            // Operation 0 inserts at one place, 1 replaces a selection and 2 only deletes it.
            if (op == 0)
                to = from;
            if (to < from)
                std::swap(from, to);
            std::string text;
            for (std::uint64_t n = in.Below(4); n > 0; --n)
                text += kPieces[in.Below(std::size(kPieces))];
            if (op == 2)
                text.clear();
            // Offsets are worked out before the edit, as both places refer to the text as it was.
            const std::size_t a = model.Offset(from), b = model.Offset(to);
            Check(store.Text(from, to) == model.text.substr(a, b - a));
            before.push_back(model.text);
            const std::size_t steps = history.UndoSteps();
            const TextPos end = history.Replace(store, from, to, text, op == 0 && text.size() == 1);
            // An unchanged, non-zero step count means the older entry already covers this edit, so
            // the text pushed above has no step of its own.
            if (history.UndoSteps() == steps && steps > 0)
                before.pop_back();  // typing joined the step before
            model.text.replace(a, b - a, text);
            // The place returned must lie just past the inserted text.
            Check(model.Offset(end) == a + text.size());
            after.clear();
            // Keeps the newest entries when the history holds fewer steps: 5 texts against 3 steps
            // drops the first 2.
            if (history.UndoSteps() < before.size())
                before.erase(before.begin(), before.end() - static_cast<std::ptrdiff_t>(history.UndoSteps()));
        } else if (op == 3) {
            std::string lines;
            for (std::uint64_t n = 1 + in.Below(5); n > 0; --n)
                lines += std::string(kPieces[in.Below(std::size(kPieces))]) + "\n";
            // The breaks are counted in the text because a piece may hold some itself: "\n\n" with
            // its added '\n' makes 3 lines.
            store.AppendLines(lines, static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n')));
            model.Append(lines);
            // The append reaches the store without passing through the history, so the history and
            // both stacks are emptied together to keep them matched.
            history.Clear();
            before.clear();
            after.clear();
        } else if (op == 4) {
            // Starts from -1000 to 999 with 1 to 60 lines, so the width can change within one
            // source, as between -10 and -9.
            const auto source = std::make_shared<const CountingSource>(static_cast<std::int64_t>(in.Below(2000)) - 1000, 1 + in.Below(60));
            std::string lines;
            source->AppendText(0, source->Lines(), lines);
            store.AppendSource(source);
            model.Append(lines);
            history.Clear();
            before.clear();
            after.clear();
        } else if (op == 5 && history.CanUndo()) {
            // With nothing to undo, operation 5 matches no branch and only the comparison at the
            // loop's end runs; 6 does the same with nothing to redo.
            const text::UndoHistory::Selection selection = history.Undo(store);
            // Saved before the model is overwritten, as this is the text a Redo must bring back.
            after.push_back(model.text);
            model.text = before.back();
            before.pop_back();
            Check(!(selection.cursor < selection.anchor));
        } else if (op == 6 && history.CanRedo()) {
            history.Redo(store);
            before.push_back(model.text);
            model.text = after.back();
            after.pop_back();
        } else if (op == 7) {
            // A selection taken out and put back elsewhere, as its bytes and slices.
            TextPos from = PlaceIn(model, in), to = PlaceIn(model, in);
            if (to < from)
                std::swap(from, to);
            const std::size_t a = model.Offset(from), b = model.Offset(to);
            const text::LineStore::Fragment taken = store.Take(from, to);
            const std::string moved = model.text.substr(a, b - a);
            model.text.erase(a, b - a);
            // Drawn after the model's erasure, so that the place exists in the shortened text the
            // store now holds.
            const TextPos at = PlaceIn(model, in);
            Check(store.Put(at, taken) == taken.After(at));
            model.text.insert(model.Offset(at), moved);
            history.Clear();
            before.clear();
            after.clear();
        } else if (op == 8) {
            // Less room than is held: a paste is refused and nothing changes, or it fits because
            // the chunks it rebuilds hold less than before.
            const TextPos at = PlaceIn(model, in);
            const std::uint64_t capacity = store.Capacity();
            // Puts the limit 1 to 64 bytes under the present use.
            store.SetCapacity(store.MemoryBytes() - 1 - in.Below(64));
            const std::string paste(200 + in.Below(2000), 'x');
            try {
                history.Replace(store, at, at, paste);
                Check(store.MemoryBytes() <= store.Capacity());
                // Reached only if Replace did not throw. After a refusal the model and both stacks
                // are untouched, and ExpectSame checks that the store's text is too.
                before.push_back(model.text);
                after.clear();
                model.text.insert(model.Offset(at), paste);
                if (history.UndoSteps() < before.size())
                    before.erase(before.begin(), before.end() - static_cast<std::ptrdiff_t>(history.UndoSteps()));
            } catch (const rtl::Exception&) {
            }
            // Restored on both outcomes, because Replace in the other operations runs outside a
            // try, where a refusal would escape the fuzz target.
            store.SetCapacity(capacity);
            text::TextWindow window(store);
            window.Reach(at);
            // The place is still a character start whether or not the paste went in, since the
            // paste lies after it.
            Check(window.Holds(at) && window.Pos(window.Offset(at)) == at);
            Check(store.FromUtf16Offset(store.Utf16Offset(at)) == at);
            Check(store.Utf16Offset(at) == Units(std::string_view(model.text).substr(0, model.Offset(at))));
        }
        ExpectSame(store, model);
    }
    return 0;
}
