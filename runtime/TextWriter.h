// Line writing to a text file that is created anew.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace rtl {

// Writes lines ended by CR LF. Lines gather in a buffer that goes to the system when it is full,
// when a line comes more than kFlushInterval after the last write (so a slow line's count is in
// the file at once), at Close and on destruction, so a failure elsewhere loses no line. Lines
// that fail to be written part-way are taken back: the file never ends in half a line. Every
// failure raises EInOutError.
class TextWriter {
public:
    // Creates the file, emptying an existing one.
    explicit TextWriter(const char* path);
    // Writes what is buffered, as far as it can, and closes the file.
    ~TextWriter();

    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void WriteLine(std::string_view text);
    // Writes what is buffered to the system.
    void Flush();
    // Flushes and closes the file; a failure of either raises EInOutError.
    void Close();

    static constexpr std::size_t kBufferBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kFlushInterval{100};

private:
    int fd_ = -1;
    std::string buffer_;
    long long written_ = 0;  // bytes of whole lines in the file
    std::chrono::steady_clock::time_point lastWrite_;
};

}  // namespace rtl
