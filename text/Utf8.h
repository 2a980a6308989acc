// UTF-8 as the program reads it: characters, their lengths, and their count in UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace text {

// A UTF-8 byte that continues a character rather than starting one.
inline bool IsUtf8Continuation(char c) noexcept
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the sequence a lead byte announces (1 for a byte that leads none).
inline std::size_t Utf8SequenceLength(unsigned char lead) noexcept
{
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The code point of the well-formed UTF-8 character at the start of bytes, and its length; a
// length of 0 when they start with none: a stray continuation byte, a cut or overlong sequence,
// an encoded surrogate or a value past U+10FFFF (or no bytes at all).
char32_t DecodeUtf8(std::string_view bytes, std::size_t& length) noexcept;

// The length in bytes of the well-formed UTF-8 character that bytes starts with; 0 when they
// start with none (or are empty).
std::size_t Utf8CharacterLength(std::string_view bytes) noexcept;

// UTF-16 units of UTF-8 text, as Qt counts the characters of valid text.
std::uint64_t Utf16Units(std::string_view text);
// The byte offset in UTF-8 text of a UTF-16 index (the end when past it).
std::size_t ByteOfUtf16(std::string_view text, std::uint64_t index);

}  // namespace text
