// A long line's row starts, grown by doubling.
#include "RowStarts.h"

namespace text {

void RowStarts::Begin(bool asciiLine)
{
    ascii = asciiLine;
    bytes.clear();
    units.clear();
    bytes.push_back(0);
    if (!ascii)
        units.push_back(0);
}

void RowStarts::Add(std::size_t byte, int unit)
{
    // Room for the index first, grown as the byte list grows, so that the byte's push is the last
    // step that can fail and the index's cannot.
    if (!ascii && units.size() == units.capacity())
        units.reserve(units.capacity() < 8 ? 16 : 2 * units.capacity());
    bytes.push_back(byte);
    if (!ascii)
        units.push_back(unit);
}

void RowStarts::KeepFirst(std::size_t rows) noexcept
{
    if (rows < bytes.size())
        bytes.resize(rows);
    if (rows < units.size())
        units.resize(rows);
}

}  // namespace text
