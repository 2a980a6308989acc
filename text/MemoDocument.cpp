// The memo's document: edits through the undo steps, appends and new text beside them.
#include "MemoDocument.h"

namespace text {

MemoDocument::MemoDocument(std::uint64_t capacity)
{
    store_.SetCapacity(capacity);
}

TextPos MemoDocument::Replace(TextPos from, TextPos to, std::string_view text, bool typed)
{
    return history_.Replace(store_, from, to, text, typed);
}

UndoHistory::Selection MemoDocument::Undo()
{
    return history_.Undo(store_);
}

UndoHistory::Selection MemoDocument::Redo()
{
    return history_.Redo(store_);
}

void MemoDocument::SetText(std::string_view text)
{
    store_.SetText(text);
    history_.Clear();
}

void MemoDocument::AppendLines(std::string_view lines, std::uint64_t lineCount)
{
    const bool lone = HoldsOnlyTheEmptyLine();
    store_.AppendLines(lines, lineCount);
    // Only once the append is made: a refused one leaves the steps as they were.
    if (lone && !HoldsOnlyTheEmptyLine())
        history_.Clear();
}

void MemoDocument::AppendSource(std::shared_ptr<const LineSource> source)
{
    const bool lone = HoldsOnlyTheEmptyLine();
    store_.AppendSource(std::move(source));
    if (lone && !HoldsOnlyTheEmptyLine())
        history_.Clear();
}

void MemoDocument::AppendMade(LineStore::MadeLines& made) noexcept
{
    const bool lone = HoldsOnlyTheEmptyLine();
    store_.AppendMade(made);
    if (lone && !HoldsOnlyTheEmptyLine())
        history_.Clear();
}

}  // namespace text
