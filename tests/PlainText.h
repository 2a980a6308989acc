// The memo's text as one plain string, the model the document's and the memo's tests compare with.
#pragma once

#include "text/LineStore.h"

#include <random>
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
    std::size_t Offset(text::TextPos pos) const
    {
        std::size_t offset = 0;
        for (std::uint64_t l = 0; l < pos.line; ++l)
            offset = text.find('\n', offset) + 1;
        return offset + pos.column;
    }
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
