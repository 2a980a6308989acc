// The memo's text: lines held compactly in chunks of bytes with a small index, editable anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace window {

// A place in the text: a line and a byte offset within it (always at a UTF-8 character start).
struct TextPos {
    std::uint64_t line = 0;
    std::size_t column = 0;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

// Lines of UTF-8 text. Each chunk holds whole lines, every one stored with its '\n', and the
// byte offset of each line start (4 bytes a line); the chunks' first line numbers are summed
// ahead. An edit touches one chunk, or the few it spans. There is always at least one line.
class LineStore {
public:
    // Chunks of about chunkBytes each; small ones only make sense in tests of the chunk seams.
    explicit LineStore(std::size_t chunkBytes = kDefaultChunkBytes);

    std::uint64_t LineCount() const noexcept { return lineCount_; }
    std::string_view Line(std::uint64_t line) const;
    TextPos End() const;
    // Bytes of text, a '\n' counted between lines.
    std::uint64_t Bytes() const noexcept { return bytes_ - 1; }
    // Memory held for the text and its index.
    std::uint64_t MemoryBytes() const noexcept;

    // Appending fails with rtl::Exception once the text and its index would pass this many bytes.
    void SetCapacity(std::uint64_t bytes) noexcept { capacity_ = bytes; }

    void SetText(std::string_view text);
    // Adds lines below the last, given as texts each followed by '\n'. An empty store's one
    // empty line gives way to the first of them.
    void AppendLines(std::string_view lines, std::uint64_t lineCount);
    // Inserts text, which may hold '\n', and returns the place just after it.
    TextPos Insert(TextPos at, std::string_view text);
    void Remove(TextPos from, TextPos to);
    std::string Text(TextPos from, TextPos to) const;

    // Offsets in UTF-16 code units, as Qt's accessibility counts characters.
    std::uint64_t Utf16Length() const;
    std::uint64_t Utf16Offset(TextPos pos) const;
    TextPos FromUtf16Offset(std::uint64_t offset) const;

    static constexpr std::size_t kDefaultChunkBytes = 256 * 1024;

private:
    struct Chunk {
        std::string text;                  // whole lines, each ending in '\n'
        std::vector<std::uint32_t> starts; // where each line begins
        std::uint64_t utf16 = 0;           // UTF-16 units of the text, '\n' included
        void Index();
    };

    std::size_t ChunkOf(std::uint64_t line) const;
    std::size_t ByteOf(std::size_t chunk, TextPos pos) const;
    void Reindex(std::size_t fromChunk);
    void SplitIfLarge(std::size_t chunk);
    void AppendWithin(std::string_view lines);
    void CheckRoom(std::uint64_t moreBytes, std::uint64_t moreLines) const;
    void PrepareUtf16() const;

    std::size_t chunkBytes_;
    std::vector<Chunk> chunks_;
    std::vector<std::uint64_t> firstLine_;  // first line number of each chunk
    std::uint64_t lineCount_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t capacity_ = UINT64_MAX;
    mutable std::vector<std::uint64_t> firstUtf16_;  // built on demand, for accessibility
    mutable bool utf16Ready_ = false;
};

}  // namespace window
