// Block-wise appending to the memo.
#include "Memo.h"

namespace window {

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

void TMemo::AppendLine(std::string_view line)
{
    pending_.append(line).push_back('\n');
    if (pending_.size() >= kFlushBytes)
        Flush();
}

void TMemo::AppendLines(std::string_view lines)
{
    pending_.append(lines);
    if (pending_.size() >= kFlushBytes)
        Flush();
}

void TMemo::Flush()
{
    if (pending_.empty())
        return;
    // appendPlainText starts a new paragraph itself, so the last line end is left off.
    const auto size = static_cast<qsizetype>(pending_.size() - 1);
    appendPlainText(QString::fromUtf8(pending_.data(), size));
    pending_.clear();
}

}  // namespace window
