// An editable multi-line text box that takes appended lines in large blocks.
#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>

namespace window {

// Appended lines gather in a byte buffer and reach the document a large block at a time; Flush()
// hands over the rest. Between flushes nothing paints, so the user sees the same as if every
// line had been appended on its own.
class TMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent = nullptr);

    // Adds one line below the others.
    void AppendLine(std::string_view line);
    // Adds lines given as UTF-8 texts, each followed by '\n'.
    void AppendLines(std::string_view lines);
    void Flush();

    static constexpr std::size_t kFlushBytes = 4 * 1024 * 1024;

private:
    std::string pending_;
};

}  // namespace window
