// Buffered line reading from a text file, with the line-end and Ctrl-Z rules of the input file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace rtl {

// Reads a file line by line through a fixed buffer. A line ends at LF or CR LF; a CR not directly
// followed by LF is dropped; the last line needs no line end. Ctrl-Z (0x1A) as the next byte is
// the end of the input; a Ctrl-Z inside a line ends its text, and reading skips to just past the
// next LF or stops before a further Ctrl-Z. Bytes pass through unconverted.
// Every failure raises EInOutError.
class TextReader {
public:
    static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

    // Opens an existing file for reading.
    explicit TextReader(const char* path, std::size_t bufferSize = kDefaultBufferSize);
    ~TextReader();

    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    bool Eof();
    // Replaces line with the next line's text; at the end of the input it leaves it empty.
    void ReadLine(std::string& line);
    // Closes the file; a failure to close raises EInOutError.
    void Close();

private:
    // Refills an exhausted buffer; false when the file holds no more bytes.
    bool Fill();
    bool AtEnd() { return pos_ == end_ && !Fill(); }
    void SkipRestOfLine();

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace rtl
