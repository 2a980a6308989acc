// The edits a user makes to the document, undone and redone one at a time.
#pragma once

#include "LineStore.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace text {

// Each step is an edit as the store saw it: from `at`, what the store holds of it now (up to
// `end`) stands where the step's fragment stood, which holds the other side: what was removed
// while the edit is done, what was put in once it is undone. Undo and redo exchange the two, so
// a removed listing is kept as its slices and whole chunks, never as its text. A run of typed
// characters is one step. At most kMaxSteps are kept, and what they hold fits in what the
// store's capacity leaves: the oldest steps go first, and a step that alone does not fit is not
// kept. Every call either does all it says or, refused, changes nothing.
class UndoHistory {
public:
    static constexpr std::size_t kMaxSteps = 1000;

    // Where the caret and the selection's other end go after an undo or redo.
    struct Selection {
        TextPos anchor;
        TextPos cursor;
    };

    bool CanUndo() const noexcept { return !undo_.empty(); }
    bool CanRedo() const noexcept { return !redo_.empty(); }
    std::size_t UndoSteps() const noexcept { return undo_.size(); }
    // Bytes the steps hold as text.
    std::uint64_t HeldBytes() const noexcept { return heldBytes_; }

    // Replaces from..to in the store by text as one step and returns the place after the text.
    // A typed character that goes on from the last step's typing joins that step.
    TextPos Replace(LineStore& store, TextPos from, TextPos to, std::string_view text, bool typed = false);
    Selection Undo(LineStore& store);
    Selection Redo(LineStore& store);
    void Clear() noexcept;

private:
    struct Edit {
        TextPos at;
        TextPos end;                // where what the store holds of the edit ends
        LineStore::Fragment other;  // what the store does not hold
        bool typing = false;        // typed characters, which the next may join
        std::uint64_t HeldBytes() const noexcept { return other.HeldBytes(); }
    };

    static void MakeRoomForOneMore(std::vector<Edit>& steps);
    void FitInto(const LineStore& store) noexcept;

    std::vector<Edit> undo_;  // the oldest first
    std::vector<Edit> redo_;  // the next to redo last
    std::uint64_t heldBytes_ = 0;
};

}  // namespace text
