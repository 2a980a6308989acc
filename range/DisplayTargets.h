// What a range file run writes to in the window that starts it.
#pragma once

#include <cstddef>
#include <string_view>

namespace range {

enum class Label { Label1, Label2, Label3 };

// Consecutive listed numbers: each one's decimal text followed by '\n'.
struct ListedBlock {
    std::string_view text;
    std::size_t lines = 0;

    // The last listed number's text (the block is never empty).
    std::string_view Last() const noexcept;
};

// The run's display targets. Texts are bytes as read from the input or produced by the run;
// the completion message is UTF-8. A caption text of more than 64 KiB comes as its first
// 64 KiB, far more than a label shows.
class DisplayTargets {
public:
    virtual ~DisplayTargets() = default;

    virtual void SetCaption(Label label, std::string_view text) = 0;
    virtual void AppendMemoLine(std::string_view text) = 0;
    // Shows the message and returns when the user has dismissed it.
    virtual void ShowCompletionMessage(std::string_view text) = 0;

    // Stands for, number by number: append its text to the memo, then make it Label2's caption.
    // A display may take the block whole, as long as it shows the same in the end.
    virtual void AppendListed(const ListedBlock& block);
};

}  // namespace range
