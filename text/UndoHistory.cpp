// Undo and redo of the document's edits, each step done whole or not at all.
#include "UndoHistory.h"

#include <algorithm>
#include <new>

namespace text {

// Keeps edits on two stacks, each step holding its place and the fragments it removed and
// inserted. A new edit goes onto the undo stack and empties the redo stack; undoing or redoing
// swaps the two fragments in the store and moves the step across. Whatever can fail comes before
// the stacks move, so a refused store change leaves the steps in place. Successful changes end by
// fitting the steps into the store's spare capacity.
void UndoHistory::MakeRoomForOneMore(std::vector<Edit>& steps)
{
    // Room is made before the store changes, so that keeping a step done can no longer fail.
    if (steps.size() == steps.capacity())
        steps.reserve(std::min(kMaxSteps + 1, std::max<std::size_t>(8, 2 * steps.capacity())));
}

TextPos UndoHistory::Replace(LineStore& store, TextPos from, TextPos to, std::string_view text, bool typed)
{
    if (to < from)
        std::swap(from, to);
    Edit* const last = undo_.empty() ? nullptr : &undo_.back();
    // Typing joins when it starts exactly where the last step's text ends: after "ab" typed at
    // column 5, a character at column 7 joins and one at column 6 starts a new step. A source or
    // shared chunk has no text of its own to extend.
    const bool joins = typed && from == to && last && last->typing && !last->inserted.Empty() &&
                       !last->inserted.pieces.back().source && !last->inserted.pieces.back().chunk &&
                       last->inserted.After(last->at) == from;
    TextPos after;
    try {
        if (joins) {
            std::string& run = last->inserted.pieces.back().text;
            const std::size_t before = run.capacity();
            // Reserved before the store changes, so the append after the insert cannot fail.
            if (run.size() + text.size() > run.capacity())
                run.reserve(std::max(run.size() + text.size(), 2 * run.capacity()));
            heldBytes_ += run.capacity() - before;
            after = store.Insert(from, text);
            run.append(text);
            for (const Edit& undone : redo_)
                heldBytes_ -= undone.HeldBytes();
            redo_.clear();
            FitInto(store);
            return after;
        }
        Edit edit{from, store.Copy(from, to), LineStore::Fragment::Of(std::string(text)), typed};
        MakeRoomForOneMore(undo_);
        after = store.Replace(from, to, edit.inserted);
        if (undo_.size() == kMaxSteps) {
            heldBytes_ -= undo_.front().HeldBytes();
            undo_.erase(undo_.begin());
        }
        heldBytes_ += edit.HeldBytes();
        undo_.push_back(std::move(edit));
    } catch (const std::bad_alloc&) {
        store.RefuseNoRoom(static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    }
    for (const Edit& undone : redo_)
        heldBytes_ -= undone.HeldBytes();
    redo_.clear();
    FitInto(store);
    return after;
}

UndoHistory::Selection UndoHistory::Undo(LineStore& store)
{
    if (undo_.empty())
        return {};
    Edit& edit = undo_.back();
    try {
        MakeRoomForOneMore(redo_);
    } catch (const std::bad_alloc&) {
        store.RefuseNoRoom(0);
    }
    // If "cat" at column 2 became "horse", this replaces columns 2 to 7 by "cat", and Redo
    // replaces 2 to 5 by "horse".
    const TextPos cursor = store.Replace(edit.at, edit.inserted.After(edit.at), edit.removed);
    const Selection selection{edit.at, cursor};
    // Once redone, the step takes no further typing.
    edit.typing = false;
    redo_.push_back(std::move(edit));
    undo_.pop_back();
    FitInto(store);
    return selection;
}

UndoHistory::Selection UndoHistory::Redo(LineStore& store)
{
    if (redo_.empty())
        return {};
    Edit& edit = redo_.back();
    try {
        MakeRoomForOneMore(undo_);
    } catch (const std::bad_alloc&) {
        store.RefuseNoRoom(0);
    }
    const TextPos cursor = store.Replace(edit.at, edit.removed.After(edit.at), edit.inserted);
    undo_.push_back(std::move(edit));
    redo_.pop_back();
    FitInto(store);
    return {cursor, cursor};
}

void UndoHistory::Clear() noexcept
{
    undo_.clear();
    redo_.clear();
    heldBytes_ = 0;
}

void UndoHistory::FitInto(const LineStore& store) noexcept
{
    // What the steps hold changes as the store shares or drops the chunks they took from it.
    heldBytes_ = 0;
    for (const auto* steps : {&undo_, &redo_}) {
        for (const Edit& edit : *steps)
            heldBytes_ += edit.HeldBytes();
    }
    // What the store may still take bounds what the steps hold, the oldest going first.
    const std::uint64_t used = store.MemoryBytes();
    // Zero when the store is already over its capacity, where the unsigned subtraction would wrap.
    const std::uint64_t room = store.Capacity() > used ? store.Capacity() - used : 0;
    std::size_t drop = 0;
    // Undo steps of 40, 30 and 30 bytes with room for 50 lose the first two. Redo steps count but
    // stay, and even the newest undo step can go.
    while (heldBytes_ > room && drop < undo_.size())
        heldBytes_ -= undo_[drop++].HeldBytes();
    undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(drop));
}

}  // namespace text
