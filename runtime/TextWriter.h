// Line writing to a text file that is created anew.
#pragma once

#include "FileIdentity.h"

#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// Writes lines ended by CR LF, a line (WriteLine) or a batch of them (WriteLines) at a time, so
// what was written is in the file (or its failure reported) when the call returns. A line that
// fails part-way is taken back: the file never ends in half a line. Every failure raises EInOutError.
//
// Creating the file is careful about what the name stands for:
// - a name that opens `notSameAs` (a hard or symbolic link to the input) is refused before
//   anything is emptied;
// - links are followed one at a time, and one in a world-writable sticky folder such as /tmp,
//   at any hop, only when it belongs to the running user or to the folder's owner, as the
//   kernel's protected_symlinks rule does, so another user's planted link cannot make us empty
//   a file of ours;
// - opening a named pipe does not wait for a reader.
// Each of these refusals is "File access denied". A write waits while a pipe or device takes
// nothing; a WaitCancel the thread heeds ends that wait in WaitCancelled.
class TextWriter {
public:
    // Creates the file, emptying an existing one.
    explicit TextWriter(const char* path, std::optional<FileIdentity> notSameAs = std::nullopt);
    ~TextWriter();

    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void WriteLine(std::string_view text);
    // Writes text made of whole lines, each ended by CR LF, with as few writes as the system
    // takes: on a failure the whole lines that made it stay (Written) and a part line is taken back.
    void WriteLines(std::string_view lines);
    // Bytes of whole lines in the file.
    long long Written() const noexcept { return written_; }
    // Closes the file; a failure raises EInOutError.
    void Close();

private:
    int fd_ = -1;
    std::string line_;       // the line with its end, reused so writing allocates nothing
    long long written_ = 0;  // bytes of whole lines in the file
};

}  // namespace rtl
