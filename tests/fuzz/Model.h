// Plain restatements of the input rules, written apart from the program's code, for the fuzzers
// to hold the program against.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace model {

// The integer text syntax as one regular expression, and its value by plain arithmetic.
inline std::optional<std::int32_t> IntegerText(const std::string& text)
{
    static const std::regex decimal("^ *([+-]?)([0-9]+)$");
    static const std::regex hexadecimal("^ *([+-]?)(\\$|x|X|0x|0X)([0-9A-Fa-f]+)$");
    std::smatch m;
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    if (std::regex_match(text, m, decimal)) {
        std::string digits = m[2].str();
        digits.erase(0, digits.find_first_not_of('0'));
        if (digits.size() > 10)
            return std::nullopt;
        std::int64_t value = digits.empty() ? 0 : std::stoll(digits);
        if (m[1].str() == "-")
            value = -value;
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    if (std::regex_match(text, m, hexadecimal)) {
        std::string digits = m[3].str();
        digits.erase(0, digits.find_first_not_of('0'));
        if (digits.size() > 8)
            return std::nullopt;
        std::int64_t value = digits.empty() ? 0 : std::stoll(digits, nullptr, 16);
        if (value >= 0x80000000LL)
            value -= 0x100000000LL;  // the 32-bit pattern read as a signed number
        if (m[1].str() == "-")
            value = value == INT32_MIN ? INT32_MIN : -value;
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

// The lines of a file: LF or CR LF end a line, a lone CR vanishes, Ctrl-Z at a line's start ends
// the file, Ctrl-Z inside a line ends its text and what follows up to the next LF is dropped
// (or up to a further Ctrl-Z, which ends the file).
inline std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n && bytes[i] != '\x1A') {
        std::string line;
        bool ended = false;
        while (i < n && !ended) {
            const char c = bytes[i++];
            if (c == '\n') {
                ended = true;
            } else if (c == '\r') {
                if (i < n && bytes[i] == '\n') {
                    ++i;
                    ended = true;
                }
            } else if (c == '\x1A') {
                while (i < n && bytes[i] != '\x1A' && bytes[i] != '\n')
                    ++i;
                if (i < n && bytes[i] == '\n')
                    ++i;
                ended = true;
            } else {
                line += c;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace model
