// Line writing to a text file that is created anew.
#pragma once

#include <string_view>

namespace rtl {

// Writes lines ended by CR LF. Each line goes to the system as it is written, so every line
// written before a later failure is in the file; a line that fails part-way is taken back, so the
// file never ends in half a line. Every failure raises EInOutError.
class TextWriter {
public:
    // Creates the file, emptying an existing one.
    explicit TextWriter(const char* path);
    ~TextWriter();

    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void WriteLine(std::string_view text);
    // Closes the file; a failure to close raises EInOutError.
    void Close();

private:
    int fd_ = -1;
    long long written_ = 0;  // bytes of whole lines in the file
};

}  // namespace rtl
