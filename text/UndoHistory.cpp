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
    const bool joins = typed && from == to && last && last->typing && last->end == from;
    TextPos after;
    try {
        if (joins) {
            // The typed text is the store's: the step only reaches further.
            after = store.Insert(from, text);
            last->end = after;
        } else {
            LineStore::Fragment with = LineStore::Fragment::Of(std::string(text));
            MakeRoomForOneMore(undo_);
            const LineStore::Exchanged done = store.Exchange(from, to, with);
            after = done.after;
            if (!done.kept) {
                // What the edit took out does not fit beside the text: it cannot be undone, nor
                // can the steps before it.
                Clear();
                return after;
            }
            if (undo_.size() == kMaxSteps)
                undo_.erase(undo_.begin());
            undo_.push_back({from, after, std::move(with), typed});
        }
    } catch (const std::bad_alloc&) {
        store.RefuseNoRoom(static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    }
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
    const LineStore::Exchanged done = store.Exchange(edit.at, edit.end, edit.other);
    const Selection selection{edit.at, done.after};
    edit.end = done.after;
    edit.typing = false;
    if (done.kept)
        redo_.push_back(std::move(edit));
    else
        redo_.clear();  // the edit cannot be redone, nor can those after it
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
    const LineStore::Exchanged done = store.Exchange(edit.at, edit.end, edit.other);
    edit.end = done.after;
    if (done.kept)
        undo_.push_back(std::move(edit));
    else
        undo_.clear();  // the edit cannot be undone, nor can those before it
    redo_.pop_back();
    FitInto(store);
    return {done.after, done.after};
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
