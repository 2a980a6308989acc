// The memo's text as one plain string, the model the document's and the memo's tests compare with.
#pragma once

#include "text/LineStore.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <string>
#include <vector>

struct PlainText {
    std::string text;

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines(1);
        for (const char c : text) {
            if (c == '\n')
                lines.emplace_back();
            else
                lines.back() += c;
        }
        return lines;
    }
    std::size_t LineStart(std::uint64_t line) const
    {
        std::size_t offset = 0;
        for (std::uint64_t l = 0; l < line; ++l)
            offset = text.find('\n', offset) + 1;
        return offset;
    }
    std::size_t LineLength(std::uint64_t line) const
    {
        const std::size_t start = LineStart(line);
        const std::size_t end = text.find('\n', start);
        return (end == std::string::npos ? text.size() : end) - start;
    }
    std::uint64_t LineCount() const { return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1; }
    std::size_t Offset(text::TextPos pos) const { return LineStart(pos.line) + pos.column; }
    void Append(const std::string& lines)  // lines each ending in '\n', as the store appends them
    {
        if (!text.empty())
            text.push_back('\n');
        text.append(lines, 0, lines.size() - 1);
    }
};

// A place at a character start of a random line.
inline text::TextPos RandomPos(const PlainText& plain, std::mt19937& random)
{
    const auto lines = plain.Lines();
    const std::uint64_t line = std::uniform_int_distribution<std::uint64_t>(0, lines.size() - 1)(random);
    const std::string& text = lines[line];
    std::size_t column = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
    while (column > 0 && column < text.size() && text::IsUtf8Continuation(text[column]))
        --column;
    return {line, column};
}

// UTF-16 units of plain UTF-8 text, counted the slow way.
inline std::uint64_t Units(std::string_view text)
{
    std::uint64_t units = 0;
    for (const char c : text)
        units += text::IsUtf8Continuation(c) ? 0U : static_cast<unsigned char>(c) >= 0xF0 ? 2U : 1U;
    return units;
}
