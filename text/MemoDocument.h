// The memo's document: its lines, the user's edits that can be undone, and the room it may take.
#pragma once

#include "LineStore.h"
#include "UndoHistory.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace text {

// What a memo shows and what its user and a run change: the memo views it, its owner keeps it.
// Every change is told to the observers as a TextChange, after it is made; an edit or append that
// is refused (rtl::Exception, "Out of memory: ...") or for which there is no memory leaves the
// text and the undo steps as they were.
class MemoDocument {
public:
    explicit MemoDocument(std::uint64_t capacity = UINT64_MAX);
    MemoDocument(const MemoDocument&) = delete;
    MemoDocument& operator=(const MemoDocument&) = delete;

    const LineStore& Store() const noexcept { return store_; }
    std::uint64_t LineCount() const noexcept { return store_.LineCount(); }
    TextPos End() const { return store_.End(); }

    // The most the text, its index and its tables may take; edits past it are refused.
    void SetCapacity(std::uint64_t bytes) noexcept { store_.SetCapacity(bytes); }
    std::uint64_t Capacity() const noexcept { return store_.Capacity(); }

    void AddObserver(LineObserver* observer) { store_.AddObserver(observer); }
    void RemoveObserver(LineObserver* observer) noexcept { store_.RemoveObserver(observer); }

    // --- The user's edits, each a step that can be undone.
    // Replaces from..to by text and returns the place after it; a typed character that goes on
    // from the last step's typing joins that step.
    TextPos Replace(TextPos from, TextPos to, std::string_view text, bool typed = false);
    bool CanUndo() const noexcept { return history_.CanUndo(); }
    bool CanRedo() const noexcept { return history_.CanRedo(); }
    UndoHistory::Selection Undo();
    UndoHistory::Selection Redo();
    const UndoHistory& History() const noexcept { return history_; }
    void ForgetEdits() noexcept { history_.Clear(); }

    // --- Changes that are not edits: they cannot be undone.
    // New text; the steps so far are forgotten.
    void SetText(std::string_view text);
    // Lines below the last, given as texts each followed by '\n'. The lone empty line of an empty
    // document gives way to them, and the steps so far with it (their places are gone).
    void AppendLines(std::string_view lines, std::uint64_t lineCount);
    // A source's lines below the last, held as the source.
    void AppendSource(std::shared_ptr<const LineSource> source);
    // Lines made for its end (LineStore::LineMaker), put below the last; never refused.
    void AppendMade(LineStore::MadeLines& made) noexcept;

private:
    bool HoldsOnlyTheEmptyLine() const noexcept { return store_.LineCount() == 1 && store_.Bytes() == 0; }

    LineStore store_;
    UndoHistory history_;
};

}  // namespace text
