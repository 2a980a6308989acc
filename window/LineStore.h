// The memo's text: lines held compactly in chunks of bytes with a small index, or as slices of
// listed spans whose lines are made on demand; editable anywhere.
#pragma once

#include "range/ListedSpan.h"
#include "runtime/Exceptions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace window {

// A UTF-8 byte that continues a character rather than starting one.
inline bool IsUtf8Continuation(char c) noexcept
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
// UTF-16 units of UTF-8 text, as Qt counts the characters of valid text.
std::uint64_t Utf16Units(std::string_view text);
// The byte offset in UTF-8 text of a UTF-16 index (the end when past it).
std::size_t ByteOfUtf16(std::string_view text, std::uint64_t index);

// A place in the text: a line and a byte offset within it (always at a UTF-8 character start).
struct TextPos {
    std::uint64_t line = 0;
    std::size_t column = 0;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

// Lines of UTF-8 text. Each chunk holds whole lines, every one with its '\n': either as bytes,
// with the byte offset of each line start (4 bytes a line), or as a slice of a listed span,
// which holds no text at all (a span of a thousand million lines takes the memory of its small
// tables). The chunks' first line numbers are summed ahead. An edit touches one chunk, or the
// few it spans; an edit inside a slice first turns only the lines it touches into bytes, and
// a removal drops the slices between its ends whole. There is always at least one line.
class LineStore {
public:
    // Chunks of about chunkBytes each; small ones only make sense in tests of the chunk seams.
    // Spans of up to spanAsBytes bytes of text are held as the text.
    explicit LineStore(std::size_t chunkBytes = kDefaultChunkBytes, std::uint64_t spanAsBytes = kSpanAsBytes);

    std::uint64_t LineCount() const noexcept { return lineCount_; }
    // Changes with every change of the text, so that what is made from a line can be kept.
    std::uint64_t Version() const noexcept { return version_; }
    // A line made from a span stays valid until kMadeLines more have been made.
    std::string_view Line(std::uint64_t line) const;
    TextPos End() const;
    // Bytes of text, a '\n' counted between lines.
    std::uint64_t Bytes() const noexcept { return bytes_ - 1; }
    // Memory held for the text and its index.
    std::uint64_t MemoryBytes() const noexcept;

    // Appending fails with rtl::Exception once the text held as bytes, its index and the spans'
    // tables would pass this many bytes.
    void SetCapacity(std::uint64_t bytes) noexcept { capacity_ = bytes; }

    void SetText(std::string_view text);
    // Adds lines below the last, given as texts each followed by '\n'. An empty store's one
    // empty line gives way to the first of them.
    void AppendLines(std::string_view lines, std::uint64_t lineCount);
    // Adds the span's lines below the last, holding the span rather than its text.
    void AppendSpan(std::shared_ptr<const range::ListedSpan> span);
    // How many chunks hold spans rather than bytes, for tests of the splitting.
    std::size_t SpanChunks() const noexcept;
    // Inserts text, which may hold '\n', and returns the place just after it.
    TextPos Insert(TextPos at, std::string_view text);
    void Remove(TextPos from, TextPos to);

    // Text taken out of the store, kept as it was held: bytes, and slices of spans for the whole
    // lines it held as spans, so that taking out and putting back a thousand million lines
    // costs what their slices do.
    struct Fragment {
        struct Piece {
            std::string text;
            std::shared_ptr<const range::ListedSpan> span;  // or whole lines from..to-1 of a span
            std::uint64_t from = 0;
            std::uint64_t to = 0;
        };
        std::vector<Piece> pieces;

        static Fragment Of(std::string text);
        bool Empty() const noexcept { return pieces.empty(); }
        // Where the fragment ends when it is put at `at`.
        TextPos After(TextPos at) const;
    };
    // Removes from..to and returns what was there.
    Fragment Take(TextPos from, TextPos to);
    // Puts a fragment at `at` and returns the place just after it.
    TextPos Put(TextPos at, const Fragment& fragment);
    std::string Text(TextPos from, TextPos to) const;

    // Offsets in UTF-16 code units, as Qt's accessibility counts characters.
    std::uint64_t Utf16Length() const;
    std::uint64_t Utf16Offset(TextPos pos) const;
    TextPos FromUtf16Offset(std::uint64_t offset) const;

    static constexpr std::size_t kDefaultChunkBytes = 256 * 1024;
    static constexpr std::size_t kMadeLines = 16;
    // A short listing costs less as bytes than as a span with its tables.
    static constexpr std::uint64_t kSpanAsBytes = 16 * 1024;

private:
    struct Chunk {
        std::string text;                  // whole lines, each ending in '\n'
        std::vector<std::uint32_t> starts; // where each line begins
        std::uint64_t utf16 = 0;           // UTF-16 units of the text, '\n' included
        // Or, instead of text, lines spanFrom..spanTo-1 of a span (ASCII: a byte is a unit).
        std::shared_ptr<const range::ListedSpan> span;
        std::uint64_t spanFrom = 0;
        std::uint64_t spanTo = 0;
        std::uint64_t spanStartByte = 0;   // the span's bytes before spanFrom
        std::uint64_t spanBytes = 0;

        bool IsSpan() const noexcept { return span != nullptr; }
        std::uint64_t Lines() const noexcept { return span ? spanTo - spanFrom : starts.size(); }
        std::uint64_t Bytes() const noexcept { return span ? spanBytes : text.size(); }
        void Index();
        static Chunk Slice(std::shared_ptr<const range::ListedSpan> span, std::uint64_t from, std::uint64_t to);
    };

    std::size_t ChunkOf(std::uint64_t line) const;
    std::size_t ByteOf(std::size_t chunk, TextPos pos) const;
    std::size_t LineStartByte(std::size_t chunk, std::uint64_t local) const;
    std::size_t Materialize(std::size_t chunk, std::uint64_t local);
    void MaterializeEnds(TextPos from, TextPos to);
    void InsertSlice(std::uint64_t line, const Fragment::Piece& slice);
    void AppendChunkText(std::size_t chunk, std::size_t from, std::size_t to, std::string& out) const;
    void Reindex(std::size_t fromChunk);
    void SplitIfLarge(std::size_t chunk);
    void AppendWithin(std::string_view lines);
    void CheckRoom(std::uint64_t moreBytes, std::uint64_t moreIndexedLines, std::uint64_t moreLines) const;
    rtl::Exception NoRoom(std::uint64_t moreLines) const;
    void GiveWayIfEmpty() noexcept;
    void PrepareUtf16() const;

    std::size_t chunkBytes_;
    std::uint64_t spanAsBytes_;
    std::vector<Chunk> chunks_;
    std::vector<std::uint64_t> firstLine_;  // first line number of each chunk
    std::uint64_t lineCount_ = 0;
    std::uint64_t version_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t heldBytes_ = 0;  // of the chunks that hold bytes, with their lines
    std::uint64_t heldLines_ = 0;
    std::uint64_t spanMemory_ = 0;
    std::uint64_t capacity_ = UINT64_MAX;
    mutable std::array<std::array<char, 16>, kMadeLines> made_{};
    mutable std::size_t nextMade_ = 0;
    mutable std::vector<std::uint64_t> firstUtf16_;  // built on demand, for accessibility
    mutable bool utf16Ready_ = false;
};

}  // namespace window
