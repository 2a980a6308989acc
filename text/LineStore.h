// The memo's document: lines held compactly in chunks of bytes with a small index, or as slices of
// line sources whose lines are made on demand; edited anywhere through one replace step.
#pragma once

#include "LineSource.h"
#include "Utf8.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// A place in the text: a line and a byte offset within it (always at a UTF-8 character start).
struct TextPos {
    std::uint64_t line = 0;
    std::size_t column = 0;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

// The text of one line, owned by whoever holds it: the store's later edits and reads leave it as
// it was. A line held as bytes shares the store's buffer (which an edit then copies rather than
// changes); a line made from a source holds its own copy. It can be read as a string_view only
// while it is itself held, so a view of a temporary does not compile.
class LineText {
public:
    LineText() = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const char* data() const noexcept { return shared_ ? shared_->data() + offset_ : own_.data(); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }
    std::string_view View() const& noexcept { return {data(), size_}; }
    std::string_view View() const&& = delete;
    operator std::string_view() const& noexcept { return View(); }
    operator std::string_view() const&& = delete;
    std::string Copy() const { return std::string(View()); }
    friend bool operator==(const LineText& a, std::string_view b) noexcept { return a.View() == b; }

private:
    friend class LineStore;
    std::shared_ptr<const std::string> shared_;
    std::string own_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// A change of the text, as told after it is made. As text: what lay from `from` to `to` (places in
// the text before the change) gave way to what now lies from `from` to `after`. As lines: the old
// lines first..first+removed-1 are now the lines first..first+added-1. An append comes as text put
// at the old end ("\n" and the new lines), or as the lone empty line giving way to the new lines.
struct TextChange {
    TextPos from;
    TextPos to;
    TextPos after;
    std::uint64_t first = 0;
    std::uint64_t removed = 0;
    std::uint64_t added = 0;
    bool appended = false;  // lines added below the last, which no one typed
};

// The refusal of an append or edit that would add `moreLines` lines to a memo holding `lines`:
// "Out of memory: ...", as rtl::Exception. The one text for it, wherever the room is reckoned.
[[noreturn]] void ThrowNoRoom(std::uint64_t lines, std::uint64_t moreLines);

// Told of every change of the text, after it is made. It must not throw.
class LineObserver {
public:
    virtual void TextReplaced(const TextChange& change) noexcept = 0;
    // Told before a change of the text from..to is tried (it may yet be refused), while the text
    // that gives way can still be read; `appending` for lines added below the last.
    virtual void TextReplacing(TextPos from, TextPos to, bool appending) noexcept
    {
        static_cast<void>(from);
        static_cast<void>(to);
        static_cast<void>(appending);
    }

protected:
    ~LineObserver() = default;
};

// Lines of UTF-8 text. Each chunk holds whole lines, every one with its '\n': either as bytes,
// with the byte offset of each line start (4 bytes a line), or as a slice of a line source,
// which holds no text at all (a listing of a thousand million lines takes the memory of its
// small tables). Every edit replaces a range by pieces (bytes and slices of sources): it builds
// the chunks of the changed range aside, checks that what they and the chunk tables would hold
// fits the capacity, and only then puts them in, so a refused or failed edit leaves the text as
// it was. An edit inside a slice turns only the lines it touches into bytes. There is always at
// least one line.
class LineStore {
    struct Chunk;

public:
    // Text taken out of the store or to be put in, kept as it was held: bytes, and slices of
    // sources for whole lines, so that taking out and putting back a thousand million lines costs
    // what their slices do.
    struct Fragment {
        struct Piece {
            std::string text;
            std::shared_ptr<const LineSource> source;  // or whole lines from..to-1 of a source
            std::uint64_t from = 0;
            std::uint64_t to = 0;
            // Or a whole chunk's lines as the store held them, shared, not copied: taking out a
            // memo's text and putting it back costs no second copy of it.
            std::shared_ptr<std::string> chunk;
            // Or, with nothing else set, where the fragment's `chunks` go among its pieces.
            bool wholeChunks = false;
        };
        std::vector<Piece> pieces;
        // Whole chunks that an exchange took out of the store as it held them, index and all,
        // moved rather than made again: taking out a million spans and putting them back costs
        // what moving their chunks does, not what their lines would.
        std::vector<Chunk> chunks;
        std::uint64_t chunkLines = 0;   // the lines the chunks hold
        std::uint64_t chunkBytes = 0;   // their bytes, every '\n' counted
        std::uint64_t chunkMemory = 0;  // what the chunks hold, as the store counts it

        static Fragment Of(std::string text);
        bool Empty() const noexcept { return pieces.empty(); }
        // Memory the fragment holds beyond what the store counts: its bytes, its pieces, its
        // slices' shares of their sources and its chunks (a chunk piece's text counts while the
        // fragment alone holds it).
        std::uint64_t HeldBytes() const noexcept;
        // Where the fragment ends when it is put at `at`.
        TextPos After(TextPos at) const;
    };
    // Where an exchange's new text ends, and whether what it took out was kept.
    struct Exchanged {
        TextPos after;
        bool kept = true;
    };

    // Chunks of about chunkBytes each; small ones only make sense in tests of the chunk seams.
    // Sources of up to sourceAsBytes bytes of text are held as the text.
    explicit LineStore(std::size_t chunkBytes = kDefaultChunkBytes, std::uint64_t sourceAsBytes = kSourceAsBytes);
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    std::uint64_t LineCount() const noexcept { return lineCount_; }
    // Changes with every change of the text.
    std::uint64_t Version() const noexcept { return version_; }
    LineText Line(std::uint64_t line) const;
    std::size_t LineSize(std::uint64_t line) const;
    TextPos End() const;
    // Bytes of text, a '\n' counted between lines.
    std::uint64_t Bytes() const noexcept { return bytes_ - 1; }
    // Memory allocated for the text, its index, the chunk tables and the sources' shares.
    std::uint64_t MemoryBytes() const noexcept;

    // An edit is refused with rtl::Exception when the store would then hold more than this many
    // bytes (MemoryBytes), and so is one for which the system has no memory.
    void SetCapacity(std::uint64_t bytes) noexcept { capacity_ = bytes; }
    std::uint64_t Capacity() const noexcept { return capacity_; }
    // Throws the refusal of an edit that would add moreLines lines: "Out of memory: ...".
    [[noreturn]] void RefuseNoRoom(std::uint64_t moreLines) const;

    void AddObserver(LineObserver* observer);
    void RemoveObserver(LineObserver* observer) noexcept;

    // The one edit: replaces from..to by the pieces and returns the place just after them.
    TextPos Replace(TextPos from, TextPos to, const Fragment& with);
    // Replaces from..to by `with` and leaves in `with` what was there: the cut lines at its ends
    // as bytes and slices, the whole chunks between moved out as they were (a fragment's own
    // chunks are moved in likewise). What was there is kept only when it fits, beside what the
    // store then holds, in the capacity; otherwise it is let go and `with` is left empty. Costs
    // time and memory in the chunks it touches, never in their lines.
    Exchanged Exchange(TextPos from, TextPos to, Fragment& with);
    void SetText(std::string_view text);
    // Adds lines below the last, given as texts each followed by '\n'. An empty store's one
    // empty line gives way to the first of them.
    void AppendLines(std::string_view lines, std::uint64_t lineCount);
    // Adds the source's lines below the last, holding the source rather than its text.
    void AppendSource(std::shared_ptr<const LineSource> source);
    // How many chunks hold slices of sources rather than bytes, for tests of the splitting.
    std::size_t SourceChunks() const noexcept;
    // Inserts text, which may hold '\n', and returns the place just after it.
    TextPos Insert(TextPos at, std::string_view text);
    void Remove(TextPos from, TextPos to);
    // What from..to holds, as bytes and slices.
    Fragment Copy(TextPos from, TextPos to) const;
    // Removes from..to and returns what was there.
    Fragment Take(TextPos from, TextPos to);
    // Puts a fragment at `at` and returns the place just after it.
    TextPos Put(TextPos at, const Fragment& fragment);
    std::string Text(TextPos from, TextPos to) const;
    // Appends what from..to holds to `out`, which a caller reading the text in pieces keeps.
    void AppendText(TextPos from, TextPos to, std::string& out) const;

    // Offsets in UTF-16 code units, as Qt's accessibility counts characters.
    std::uint64_t Utf16Length() const;
    std::uint64_t Utf16Offset(TextPos pos) const;
    TextPos FromUtf16Offset(std::uint64_t offset) const;

    static constexpr std::size_t kDefaultChunkBytes = 256 * 1024;
    // A short listing costs less as bytes than as a source with its tables.
    static constexpr std::uint64_t kSourceAsBytes = 16 * 1024;
    // Appends leave this much of the capacity to the user's edits: what taking the whole text
    // out as an undo step adds beside it (a fresh table, the cut ends), so that a memo a run
    // filled can be cleared and brought back.
    static constexpr std::uint64_t kEditRoom = 4 * 1024;

private:
    // Columns past their line's end brought back to it, and an end before the start to the start.
    void ClampToLines(TextPos& from, TextPos& to) const;
    struct Chunk {
        std::shared_ptr<std::string> text;  // whole lines, each ending in '\n'
        std::vector<std::uint32_t> starts;  // where each line begins
        std::uint64_t utf16 = 0;            // UTF-16 units of the text, '\n' included
        // Or, instead of text, lines sourceFrom..sourceTo-1 of a source (ASCII: a byte is a unit).
        std::shared_ptr<const LineSource> source;
        std::uint64_t sourceFrom = 0;
        std::uint64_t sourceTo = 0;
        std::uint64_t sourceStartByte = 0;  // the source's bytes before sourceFrom
        std::uint64_t sourceBytes = 0;

        bool FromSource() const noexcept { return source != nullptr; }
        std::uint64_t Lines() const noexcept { return source ? sourceTo - sourceFrom : starts.size(); }
        std::uint64_t Bytes() const noexcept { return source ? sourceBytes : text->size(); }
        // Heap memory of the text and index, or the slice's share of its source.
        std::uint64_t Allocated() const noexcept;
        static Chunk Slice(std::shared_ptr<const LineSource> source, std::uint64_t from, std::uint64_t to);
    };
    // A piece of an edit's new text as the chunk builder takes it: bytes seen in place, or a slice.
    struct PieceView {
        std::string_view bytes;
        const std::shared_ptr<const LineSource>* source = nullptr;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        const std::shared_ptr<std::string>* chunk = nullptr;  // `bytes` are a whole chunk's, which can be shared
        bool run = false;  // the exchanged fragment's chunks, moved in whole
    };
    // An exchange under way: the fragment whose chunks come in and which takes what goes.
    struct Exchanging {
        Fragment& with;
        bool kept = true;
    };
    class ChunkBuilder;
    // A place as the chunks see it: chunk `chunk` (chunks_.size() past the end) at byte `byte`.
    struct ChunkPlace {
        std::size_t chunk;
        std::size_t byte;
    };

    std::size_t ChunkOf(std::uint64_t line) const;
    ChunkPlace PlaceOf(TextPos pos) const;
    std::size_t ByteOf(std::size_t chunk, TextPos pos) const;
    std::size_t LineStartByte(std::size_t chunk, std::uint64_t local) const;
    // The part of a chunk between two of its bytes, as pieces for the builder (source chunks are
    // cut at whole lines, with the partial lines at the ends made as bytes).
    void PartOf(std::size_t chunk, std::size_t from, std::size_t to, std::vector<PieceView>& out, std::string& first,
                std::string& last) const;
    TextPos ReplaceWithin(TextPos from, TextPos to, std::span<const PieceView> pieces, std::uint64_t newLines,
                          Exchanging* exchange = nullptr);
    void ViewsOf(const Fragment& with, bool moving, std::vector<PieceView>& pieces, std::uint64_t& newLines) const;
    // Whether what an exchange took out, holding `held` bytes, fits beside `storeAfter`.
    bool Keeps(std::uint64_t storeAfter, std::uint64_t held) const noexcept;
    bool ReplaceInPlace(ChunkPlace from, ChunkPlace to, std::string_view bytes);
    void AppendChunkText(std::size_t chunk, std::size_t from, std::size_t to, std::string& out) const;
    std::uint64_t SlotBytes(std::size_t chunkCapacity) const noexcept;
    void EnsureSlots(std::size_t chunks);
    void CheckRoom(std::uint64_t after, std::uint64_t moreLines) const;
    // Where an edit of internal places ended, for the caller: the line past the last is the end
    // of the last line.
    // `was` is the change as the caller sees it: from..to with places before the change.
    TextPos Notify(TextPos from, TextPos to, TextPos after, std::uint64_t linesBefore, TextChange was) noexcept;
    bool HoldsOnlyTheEmptyLine() const noexcept { return lineCount_ == 1 && bytes_ == 1; }
    void PrepareUtf16() const;

    std::size_t chunkBytes_;
    std::uint64_t sourceAsBytes_;
    std::vector<Chunk> chunks_;
    std::vector<std::uint64_t> firstLine_;  // first line number of each chunk
    std::uint64_t lineCount_ = 0;
    std::uint64_t version_ = 0;
    std::uint64_t bytes_ = 0;           // every line's '\n' counted
    std::uint64_t chunkAllocated_ = 0;  // the chunks' Allocated, summed
    std::uint64_t capacity_ = UINT64_MAX;
    std::vector<LineObserver*> observers_;
    bool appending_ = false;  // the edit under way adds lines below the last
    // UTF-16 units before each chunk, for accessibility: valid for the first utf16Valid_ chunks,
    // made on demand, with room kept beside the chunk table so that making them needs no memory.
    mutable std::vector<std::uint64_t> firstUtf16_;
    mutable std::size_t utf16Valid_ = 0;

public:
    // Lines made for a store's end apart from it, on a thread of their own, by the store's own
    // chunk building: finished chunks of text with their line index, slices of sources, and the
    // grown tables the store needs to hold them. Put in with AppendMade.
    class MadeLines {
    public:
        MadeLines() noexcept = default;
        bool Empty() const noexcept { return chunks_.empty(); }
        std::uint64_t Lines() const noexcept { return lines_; }
        // Their text, slices' lines made; for tests.
        void AppendText(std::string& out) const;
        std::size_t SourceChunks() const noexcept;

    private:
        friend class LineStore;
        std::vector<Chunk> chunks_;
        std::uint64_t lines_ = 0;
        // With grown_: the tables, empty but with room for every chunk the store will then hold.
        bool grown_ = false;
        std::vector<Chunk> tableChunks_;
        std::vector<std::uint64_t> tableFirstLines_;
        std::vector<std::uint64_t> tableFirstUtf16_;
    };

    // Makes lines for the end of a store as it was when the maker was made (on the store's
    // thread), counting what they take as the store counts its memory: the write that would take
    // the store past its capacity, or that finds no memory, is refused right there, as the store
    // refuses an append ("Out of memory: ..."), and what was made before stays as it was. The
    // store changes only by AppendMade of what this maker made until the maker's last lines are in.
    class LineMaker {
    public:
        // For a store of one empty line and no capacity.
        LineMaker();
        explicit LineMaker(const LineStore& store);
        ~LineMaker();
        LineMaker(const LineMaker&) = delete;
        LineMaker& operator=(const LineMaker&) = delete;

        // Lines, each followed by '\n'.
        void AddLines(std::string_view lines, std::uint64_t lineCount);
        // A source's lines, kept as the source when the store would keep it so.
        void AddSource(std::shared_ptr<const LineSource> source);
        // What is made since the last Take, as a place to come back to.
        struct Place {
            std::size_t chunks = 0;
            std::size_t bytes = 0;  // of the chunk being filled
            std::size_t lines = 0;
            std::uint64_t made = 0;
        };
        Place Here() const noexcept;
        // Takes back what was made after `place`.
        void BackTo(Place place) noexcept;
        // Finishes what was made since the last Take and hands it over. It allocates nothing.
        MadeLines Take() noexcept;
        // The store's lines and its memory once every line made is in.
        std::uint64_t StoreLines() const noexcept;
        std::uint64_t StoreMemoryBytes() const noexcept;

    private:
        [[noreturn]] void Refuse(std::uint64_t moreLines) const;
        // Counts what the last write made, grows the tables when it needs them, and refuses it
        // (taken back) past the capacity.
        void Check(Place before, std::uint64_t moreLines);
        // Makes `lineCount` lines with `add` (the builder's write), then checks them: a failure
        // to get memory, or a write past the room, takes them back and refuses them.
        template <class Add>
        void Make(std::uint64_t lineCount, Add&& add);
        std::uint64_t OpenBytes() const noexcept;

        std::unique_ptr<ChunkBuilder> builder_;
        std::uint64_t sourceAsBytes_ = kSourceAsBytes;
        std::uint64_t capacity_ = UINT64_MAX;
        std::uint64_t held_ = 0;      // the store's chunks and observers, with those handed over
        std::uint64_t finished_ = 0;  // the chunks finished since the last Take
        std::size_t counted_ = 0;     // of which this many are in finished_
        bool lone_ = false;           // the store held its lone empty line
        std::uint64_t loneBytes_ = 0;  // which took this much
        std::uint64_t lines_ = 0;     // the store's lines before the first made
        std::uint64_t made_ = 0;
        std::uint64_t taken_ = 0;  // of them, handed over
        std::size_t chunks_ = 0;  // the store's chunks with those handed over
        std::size_t slots_ = 0;   // chunks the store's tables hold
        std::uint64_t tableBytes_ = 0;
        MadeLines tables_;  // tables grown since the last Take
        std::string scratch_;
    };

    // Puts made lines below the last line (the lone empty line gives way to them). Allocates
    // nothing: the lines and the tables' room were had as they were made.
    void AppendMade(MadeLines& made) noexcept;

private:
    std::size_t Slots() const noexcept;
};

}  // namespace text
