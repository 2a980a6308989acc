// Buffered line reading from a text file, with the line-end and Ctrl-Z rules of the input file.
#pragma once

#include "FileIdentity.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace rtl {

// Reads a file line by line through a fixed buffer. A line ends at LF or CR LF; a CR not directly
// followed by LF is dropped; the last line needs no line end. Ctrl-Z (0x1A) as the next byte is
// the end of the input; a Ctrl-Z inside a line ends its text, and reading skips to just past the
// next LF or stops before a further Ctrl-Z. Bytes pass through unconverted.
// Only a regular file is read: a pipe, a device or a folder is refused as "File access denied"
// at the open, so that the open never waits for a writer and no endless stream is read; and a
// link another user planted in a world-writable sticky folder, at any hop of the name, is
// refused the same way, so that such a link cannot make a run show a file of its planter's choosing.
// Every failure raises EInOutError.
class TextReader {
public:
    static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

    // Opens an existing file for reading.
    explicit TextReader(const char* path, std::size_t bufferSize = kDefaultBufferSize);
    ~TextReader();

    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Takes the text of a line piece by piece, so a line of any length needs no room of its own.
    class LineSink {
    public:
        virtual void Take(std::string_view piece) = 0;

    protected:
        ~LineSink() = default;
    };

    bool Eof();
    // Replaces line with the next line's text; at the end of the input it leaves it empty.
    void ReadLine(std::string& line);
    // Hands the next line's text to sink, in order, in pieces of at most the buffer's size.
    void ReadLine(LineSink& sink);
    FileIdentity Identity() const noexcept { return identity_; }
    // Closes the file; a failure to close raises EInOutError.
    void Close();

private:
    // Refills an exhausted buffer; false when the file holds no more bytes.
    bool Fill();
    bool AtEnd() { return pos_ == end_ && !Fill(); }
    void SkipRestOfLine();

    int fd_ = -1;
    FileIdentity identity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace rtl
