// Lines that something other than the line store holds and makes on demand, such as a listing.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// Whole lines, each followed by '\n', of ASCII text (so a byte is a UTF-16 unit). A source never
// changes once made: the store holds slices of it and asks it for lines as they are read.
class LineSource {
public:
    virtual ~LineSource() = default;

    virtual std::uint64_t Lines() const = 0;
    // Bytes of the text, a '\n' counted after every line.
    virtual std::uint64_t Bytes() const = 0;
    // Bytes before a line (line <= Lines()).
    virtual std::uint64_t ByteOf(std::uint64_t line) const = 0;
    // The line that holds a byte offset (byte < Bytes()).
    virtual std::uint64_t LineAt(std::uint64_t byte) const = 0;
    // Appends the texts of lines from..to-1, each followed by '\n'.
    virtual void AppendText(std::uint64_t from, std::uint64_t to, std::string& out) const = 0;
    // Memory the source holds, itself included.
    virtual std::uint64_t MemoryBytes() const = 0;
};

}  // namespace text
