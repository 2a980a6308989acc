// The edits a user makes to the document, undone and redone one at a time.
#pragma once

#include "LineStore.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace text {

// Each step is an edit as the store saw it: at `at`, `removed` gave way to `inserted`, both kept
// as fragments (a removed listing as its slices). A run of typed characters is one step. At most
// kMaxSteps are kept, and the bytes they hold fit in what the store's capacity leaves: the
// oldest steps go first. Every call either does all it says or, refused, changes nothing.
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
        LineStore::Fragment removed;
        LineStore::Fragment inserted;
        bool typing = false;  // typed characters, which the next may join
        std::uint64_t HeldBytes() const noexcept { return removed.HeldBytes() + inserted.HeldBytes(); }
    };

    static void MakeRoomForOneMore(std::vector<Edit>& steps);
    void FitInto(const LineStore& store) noexcept;

    std::vector<Edit> undo_;  // the oldest first
    std::vector<Edit> redo_;  // the next to redo last
    std::uint64_t heldBytes_ = 0;
};

}  // namespace text
