// Chunked line storage for the memo's document, edited through one replace step.
#include "LineStore.h"

#include "runtime/Exceptions.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

namespace {

// Marks the edit under way as an append for as long as it lasts, thrown out of or not.
class Appending {
public:
    explicit Appending(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~Appending() { flag_ = false; }
    Appending(const Appending&) = delete;
    Appending& operator=(const Appending&) = delete;

private:
    bool& flag_;
};

// Appends the offset (plus base) just after every '\n' in text: the hot loop of appending
// millions of lines, so it looks at 16 bytes at a time where it can.
void LineStartsAfterNewlines(std::string_view text, std::uint32_t base, std::vector<std::uint32_t>& starts)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        while (mask != 0) {
            const auto bit = static_cast<std::uint32_t>(__builtin_ctz(mask));
            starts.push_back(base + static_cast<std::uint32_t>(i) + bit + 1);
            mask &= mask - 1;
        }
    }
#endif
    for (; i < text.size(); ++i) {
        if (text[i] == '\n')
            starts.push_back(base + static_cast<std::uint32_t>(i) + 1);
    }
}

std::uint64_t Newlines(std::string_view text) noexcept
{
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// A string made with make_shared: the string and the shared count beside it.
constexpr std::uint64_t kSharedStringBytes = sizeof(std::string) + 16;

// What a string's buffer takes from the heap beyond the string itself.
std::uint64_t HeapOf(std::size_t capacity) noexcept
{
    return capacity > std::string().capacity() ? capacity + 1 : 0;
}

// A grown capacity for `need`: doubling, so that appends cost amortised O(1), but never past
// `most` unless `need` is larger.
std::size_t Grown(std::size_t capacity, std::size_t need, std::size_t most) noexcept
{
    if (need <= capacity)
        return capacity;
    return std::max(need, std::min(2 * capacity, most));
}

// A slice's share of its source, so that the slices an edit cuts one into count it once.
std::uint64_t SourceShare(const LineSource& source, std::uint64_t sliceLines) noexcept
{
    const std::uint64_t lines = std::max<std::uint64_t>(source.Lines(), 1);
    const std::uint64_t memory = source.MemoryBytes();
    return memory / lines * sliceLines + (memory % lines * sliceLines + lines - 1) / lines;
}

// Where a place ends up after text is put at it.
TextPos Advance(TextPos at, std::string_view text) noexcept
{
    const std::uint64_t newlines = Newlines(text);
    if (newlines == 0)
        return {at.line, at.column + text.size()};
    return {at.line + newlines, text.size() - text.rfind('\n') - 1};
}

}  // namespace

std::uint64_t LineStore::Chunk::Allocated() const noexcept
{
    if (source)
        return SourceShare(*source, sourceTo - sourceFrom);
    const std::uint64_t shared = text ? kSharedStringBytes + HeapOf(text->capacity()) : 0;
    return shared + starts.capacity() * sizeof(std::uint32_t);
}

LineStore::Chunk LineStore::Chunk::Slice(std::shared_ptr<const LineSource> source, std::uint64_t from, std::uint64_t to)
{
    Chunk chunk;
    chunk.sourceStartByte = source->ByteOf(from);
    chunk.sourceBytes = source->ByteOf(to) - chunk.sourceStartByte;
    chunk.utf16 = chunk.sourceBytes;
    chunk.sourceFrom = from;
    chunk.sourceTo = to;
    chunk.source = std::move(source);
    return chunk;
}

// Turns an edit's pieces into chunks of whole lines: bytes gathered into chunks of about the
// chunk size, slices kept as slices (a slice that would start inside a line gives that line as
// bytes). Everything it makes is allocated here, before the store changes.
class LineStore::ChunkBuilder {
public:
    explicit ChunkBuilder(std::size_t chunkBytes) : chunkBytes_(chunkBytes) {}

    void Add(const PieceView& piece)
    {
        if (piece.run)
            AddRun();
        else if (piece.source)
            AddSlice(*piece.source, piece.from, piece.to);
        else if (piece.chunk && (!open_ || open_->empty() || open_->back() == '\n'))
            AddChunk(*piece.chunk);
        else
            AddBytes(piece.bytes);
    }

    std::vector<Chunk> Finish()
    {
        if (open_ && !open_->empty() && open_->back() != '\n')
            throw std::logic_error("an edit would leave a line without its end");
        Close();
        return std::move(out_);
    }
    // Where the exchanged fragment's own chunks go among those made (SIZE_MAX: nowhere).
    std::size_t RunAt() const noexcept { return runAt_; }

private:
    void AddBytes(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (!open_) {
                open_ = std::make_shared<std::string>();
                starts_.clear();
                starts_.push_back(0);
                utf16_ = 0;
            }
            std::string& text = *open_;
            // Whole lines up to the chunk's size; a longer line makes a chunk of its own length.
            std::size_t take = std::min(bytes.size(), chunkBytes_ - std::min(chunkBytes_, text.size()));
            if (take < bytes.size()) {
                const std::size_t newline = bytes.find('\n', take == 0 ? 0 : take - 1);
                take = newline == std::string_view::npos ? bytes.size() : newline + 1;
            }
            const std::string_view piece = bytes.substr(0, take);
            if (text.size() + piece.size() > UINT32_MAX)
                throw std::bad_alloc();  // a line start must fit the index's 32 bits
            LineStartsAfterNewlines(piece, static_cast<std::uint32_t>(text.size()), starts_);
            text.append(piece);
            utf16_ += Utf16Units(piece);
            bytes.remove_prefix(take);
            if (text.size() >= chunkBytes_ && text.back() == '\n')
                Close();
        }
    }

    // A whole chunk's text becomes a chunk again as it is, shared: only its index is made anew.
    void AddChunk(const std::shared_ptr<std::string>& text)
    {
        Close();
        Chunk chunk;
        // As many starts as the chunk held: the text ends in '\n', after which no line starts.
        chunk.starts.reserve(static_cast<std::size_t>(Newlines(*text)));
        chunk.starts.push_back(0);
        LineStartsAfterNewlines(std::string_view(*text).substr(0, text->size() - 1), 0, chunk.starts);
        chunk.utf16 = Utf16Units(*text);
        chunk.text = text;
        out_.push_back(std::move(chunk));
    }

    void AddSlice(const std::shared_ptr<const LineSource>& source, std::uint64_t from, std::uint64_t to)
    {
        if (from >= to)
            return;
        if (open_ && !open_->empty() && open_->back() != '\n') {
            std::string first;
            source->AppendText(from, from + 1, first);
            AddBytes(first);
            ++from;
        }
        if (from >= to)
            return;
        Close();
        if (out_.size() > (runAt_ == SIZE_MAX ? 0 : runAt_) && out_.back().source == source && out_.back().sourceTo == from)
            out_.back() = Chunk::Slice(source, out_.back().sourceFrom, to);  // a slice put back beside its neighbour
        else
            out_.push_back(Chunk::Slice(source, from, to));
    }

    // The fragment's chunks come in as they are, between whole lines.
    void AddRun()
    {
        if (open_ && !open_->empty() && open_->back() != '\n')
            throw std::logic_error("whole chunks would start inside a line");
        Close();
        runAt_ = out_.size();
    }

    void Close()
    {
        if (!open_ || open_->empty()) {
            open_.reset();
            return;
        }
        std::string& text = *open_;
        // Growth room is kept only while it is small: a closed chunk rarely grows much.
        if (text.capacity() > text.size() + text.size() / 4 + 64)
            text.shrink_to_fit();
        starts_.pop_back();  // the text ends in '\n': no line starts after it
        Chunk chunk;
        chunk.starts.reserve(starts_.size());
        chunk.starts.assign(starts_.begin(), starts_.end());
        chunk.text = std::move(open_);
        chunk.utf16 = utf16_;
        out_.push_back(std::move(chunk));
        open_.reset();
    }

    friend class LineStore::LineMaker;

    std::size_t chunkBytes_;
    std::vector<Chunk> out_;
    std::shared_ptr<std::string> open_;
    std::vector<std::uint32_t> starts_;
    std::uint64_t utf16_ = 0;
    std::size_t runAt_ = SIZE_MAX;
};

LineStore::Fragment LineStore::Fragment::Of(std::string text)
{
    Fragment fragment;
    if (!text.empty())
        fragment.pieces.push_back({std::move(text), nullptr, 0, 0, nullptr});
    return fragment;
}

std::uint64_t LineStore::Fragment::HeldBytes() const noexcept
{
    std::uint64_t bytes = pieces.capacity() * sizeof(Piece) + chunks.capacity() * sizeof(Chunk) + chunkMemory;
    for (const Piece& piece : pieces) {
        bytes += HeapOf(piece.text.capacity());
        if (piece.chunk && piece.chunk.use_count() == 1)
            bytes += kSharedStringBytes + HeapOf(piece.chunk->capacity());
        if (piece.source)
            bytes += SourceShare(*piece.source, piece.to - piece.from);
    }
    return bytes;
}

TextPos LineStore::Fragment::After(TextPos at) const
{
    for (const Piece& piece : pieces) {
        if (piece.wholeChunks)
            at = {at.line + chunkLines, 0};
        else
            at = piece.source ? TextPos{at.line + (piece.to - piece.from), 0} : Advance(at, piece.chunk ? *piece.chunk : piece.text);
    }
    return at;
}

LineStore::LineStore(std::size_t chunkBytes, std::uint64_t sourceAsBytes)
    : chunkBytes_(std::max<std::size_t>(chunkBytes, 1)), sourceAsBytes_(sourceAsBytes)
{
    Chunk empty;
    empty.text = std::make_shared<std::string>("\n");
    empty.starts.push_back(0);
    empty.utf16 = 1;
    EnsureSlots(1);
    chunkAllocated_ = empty.Allocated();
    chunks_.push_back(std::move(empty));
    firstLine_.push_back(0);
    lineCount_ = 1;
    bytes_ = 1;
}

std::size_t LineStore::ChunkOf(std::uint64_t line) const
{
    if (line >= lineCount_)
        throw std::out_of_range("line past the end of the memo");
    const auto after = std::upper_bound(firstLine_.begin(), firstLine_.end(), line);
    return static_cast<std::size_t>(after - firstLine_.begin()) - 1;
}

LineText LineStore::Line(std::uint64_t line) const
{
    const std::size_t c = ChunkOf(line);
    const Chunk& chunk = chunks_[c];
    const std::uint64_t local = line - firstLine_[c];
    LineText out;
    if (chunk.FromSource()) {
        chunk.source->AppendText(chunk.sourceFrom + local, chunk.sourceFrom + local + 1, out.own_);
        out.own_.pop_back();
        out.size_ = out.own_.size();
        return out;
    }
    const auto i = static_cast<std::size_t>(local);
    const std::size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.text->size();
    out.shared_ = chunk.text;
    out.offset_ = chunk.starts[i];
    out.size_ = end - chunk.starts[i] - 1;
    return out;
}

std::size_t LineStore::LineSize(std::uint64_t line) const
{
    const std::size_t c = ChunkOf(line);
    const Chunk& chunk = chunks_[c];
    const std::uint64_t local = line - firstLine_[c];
    if (chunk.FromSource()) {
        const std::uint64_t at = chunk.sourceFrom + local;
        return static_cast<std::size_t>(chunk.source->ByteOf(at + 1) - chunk.source->ByteOf(at) - 1);
    }
    const auto i = static_cast<std::size_t>(local);
    const std::size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.text->size();
    return end - chunk.starts[i] - 1;
}

TextPos LineStore::End() const
{
    return {lineCount_ - 1, LineSize(lineCount_ - 1)};
}

std::uint64_t LineStore::MemoryBytes() const noexcept
{
    return chunkAllocated_ + chunks_.capacity() * sizeof(Chunk) + firstLine_.capacity() * sizeof(std::uint64_t) +
           firstUtf16_.capacity() * sizeof(std::uint64_t) + observers_.capacity() * sizeof(LineObserver*);
}

std::uint64_t LineStore::SlotBytes(std::size_t chunkCapacity) const noexcept
{
    // The line and unit tables never shrink: after an exchange gave its table away they may be
    // larger than the new one.
    const std::uint64_t index = std::max(firstLine_.capacity(), chunkCapacity) + std::max(firstUtf16_.capacity(), chunkCapacity);
    return chunkCapacity * sizeof(Chunk) + index * sizeof(std::uint64_t) + observers_.capacity() * sizeof(LineObserver*);
}

void LineStore::EnsureSlots(std::size_t chunks)
{
    // Doubling, so that a run of appends that each add a chunk costs amortised O(1).
    const std::size_t capacity = Grown(chunks_.capacity(), chunks, SIZE_MAX / 2);
    chunks_.reserve(capacity);
    firstLine_.reserve(capacity);
    firstUtf16_.reserve(capacity);
}

void LineStore::AddObserver(LineObserver* observer)
{
    observers_.push_back(observer);
}

void LineStore::RemoveObserver(LineObserver* observer) noexcept
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

std::size_t LineStore::SourceChunks() const noexcept
{
    return static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.FromSource(); }));
}

std::size_t LineStore::LineStartByte(std::size_t chunk, std::uint64_t local) const
{
    const Chunk& c = chunks_[chunk];
    if (c.FromSource())
        return static_cast<std::size_t>(c.source->ByteOf(c.sourceFrom + local) - c.sourceStartByte);
    return c.starts[static_cast<std::size_t>(local)];
}

std::size_t LineStore::ByteOf(std::size_t chunk, TextPos pos) const
{
    return LineStartByte(chunk, pos.line - firstLine_[chunk]) + std::min(pos.column, LineSize(pos.line));
}

LineStore::ChunkPlace LineStore::PlaceOf(TextPos pos) const
{
    if (pos.line == lineCount_)
        return {chunks_.size(), 0};  // past the last line's '\n'
    const std::size_t c = ChunkOf(pos.line);
    return {c, ByteOf(c, pos)};
}

void LineStore::CheckRoom(std::uint64_t after, std::uint64_t moreLines) const
{
    if (after > capacity_ || (appending_ && capacity_ - after < kEditRoom))
        RefuseNoRoom(moreLines);
}

bool LineStore::Keeps(std::uint64_t storeAfter, std::uint64_t held) const noexcept
{
    return storeAfter <= capacity_ && held <= capacity_ - storeAfter;
}

void ThrowNoRoom(std::uint64_t lines, std::uint64_t moreLines)
{
    throw rtl::Exception("Out of memory: the memo holds " + std::to_string(lines) + " lines and has no room for " +
                         std::to_string(moreLines) + " more");
}

void LineStore::RefuseNoRoom(std::uint64_t moreLines) const
{
    ThrowNoRoom(lineCount_, moreLines);
}

void LineStore::PartOf(std::size_t chunk, std::size_t from, std::size_t to, std::vector<PieceView>& out, std::string& first,
                       std::string& last) const
{
    if (from >= to)
        return;
    const Chunk& c = chunks_[chunk];
    if (!c.FromSource()) {
        const bool whole = from == 0 && to == c.text->size();
        out.push_back({std::string_view(*c.text).substr(from, to - from), nullptr, 0, 0, whole ? &c.text : nullptr});
        return;
    }
    const LineSource& source = *c.source;
    const std::uint64_t begin = c.sourceStartByte + from;
    const std::uint64_t end = c.sourceStartByte + to;
    std::uint64_t line = source.LineAt(begin);
    if (source.ByteOf(line) < begin || source.ByteOf(line + 1) > end) {
        // The edit cuts this line: only it is made as bytes.
        source.AppendText(line, line + 1, first);
        const auto skip = static_cast<std::size_t>(begin - source.ByteOf(line));
        const auto keep = static_cast<std::size_t>(std::min(end, source.ByteOf(line + 1)) - begin);
        out.push_back({std::string_view(first).substr(skip, keep)});
        ++line;
    }
    if (line >= c.sourceTo || source.ByteOf(line) >= end)
        return;
    const std::uint64_t lastLine = source.LineAt(end - 1);
    const bool lastWhole = source.ByteOf(lastLine + 1) == end;
    const std::uint64_t wholeTo = lastWhole ? lastLine + 1 : lastLine;
    if (line < wholeTo)
        out.push_back({{}, &c.source, line, wholeTo});
    if (!lastWhole) {
        source.AppendText(lastLine, lastLine + 1, last);
        out.push_back({std::string_view(last).substr(0, static_cast<std::size_t>(end - source.ByteOf(lastLine)))});
    }
}

TextPos LineStore::Notify(TextPos from, TextPos to, TextPos after, std::uint64_t linesBefore, TextChange was) noexcept
{
    ++version_;
    // Places past the last line stand for the end of the text, as callers know it.
    const TextPos end = after.line >= lineCount_ ? TextPos{lineCount_ - 1, LineSize(lineCount_ - 1)} : after;
    was.after = end;
    was.first = from.line;
    was.removed = to.line - from.line + (to.line < linesBefore ? 1 : 0);
    was.added = after.line - from.line + (after.line < lineCount_ ? 1 : 0);
    was.appended = appending_;
    for (LineObserver* observer : observers_)
        observer->TextReplaced(was);
    return end;
}

bool LineStore::ReplaceInPlace(ChunkPlace from, ChunkPlace to, std::string_view bytes)
{
    // An edit at the very end works on the last chunk's end.
    if (from.chunk == chunks_.size() && from.chunk > 0)
        from = {from.chunk - 1, static_cast<std::size_t>(chunks_[from.chunk - 1].Bytes())};
    if (to.chunk == from.chunk + 1 && to.byte == 0)
        to = {from.chunk, static_cast<std::size_t>(chunks_[from.chunk].Bytes())};
    if (from.chunk != to.chunk || from.chunk >= chunks_.size())
        return false;
    Chunk& chunk = chunks_[from.chunk];
    // A buffer that a LineText still holds is copied by the general path instead.
    if (chunk.FromSource() || chunk.text.use_count() != 1)
        return false;
    std::string& text = *chunk.text;
    const std::size_t size = text.size() - (to.byte - from.byte) + bytes.size();
    // The chunk must keep ending in a line's end.
    if (to.byte == text.size() && (bytes.empty() || bytes.back() != '\n'))
        return false;
    const std::string_view removed = std::string_view(text).substr(from.byte, to.byte - from.byte);
    const std::uint64_t removedNewlines = Newlines(removed);
    const std::uint64_t addedNewlines = Newlines(bytes);
    const std::size_t starts = chunk.starts.size() - static_cast<std::size_t>(removedNewlines) + static_cast<std::size_t>(addedNewlines);
    if ((size > 2 * chunkBytes_ && size > text.size() && starts > 1) || size > UINT32_MAX)
        return false;  // the general path cuts it into chunks
    // A line too long to cut grows by an eighth at a time, so typing on it does not copy it at every key.
    const std::size_t textCapacity = Grown(text.capacity(), size, std::max(2 * chunkBytes_ + 64, size + size / 8));
    // Room for the end's start too, which the update counts as one.
    const std::size_t startsCapacity = Grown(chunk.starts.capacity(), starts + 1, std::max<std::size_t>(chunkBytes_ / 2 + 16, starts + starts / 8));
    const std::uint64_t allocatedBefore = chunk.Allocated();
    const std::uint64_t moreLines = addedNewlines + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0);
    CheckRoom(MemoryBytes() - allocatedBefore + kSharedStringBytes + HeapOf(textCapacity) + startsCapacity * sizeof(std::uint32_t),
              moreLines);
    try {
        text.reserve(textCapacity);
        chunk.starts.reserve(startsCapacity);
    } catch (const std::bad_alloc&) {
        chunkAllocated_ = chunkAllocated_ - allocatedBefore + chunk.Allocated();
        RefuseNoRoom(moreLines);
    }
    // Nothing below allocates: the buffers have their room. The line starts inside the removed
    // bytes go, the inserted text's come in, and those after shift by the change in length.
    const std::uint64_t unitsRemoved = Utf16Units(std::string_view(text).substr(from.byte, to.byte - from.byte));  // reserve moved it
    chunk.starts.push_back(static_cast<std::uint32_t>(text.size()));  // the end, as if a line started there
    const auto firstGone = std::upper_bound(chunk.starts.begin(), chunk.starts.end(), static_cast<std::uint32_t>(from.byte));
    const auto lastGone = std::upper_bound(firstGone, chunk.starts.end(), static_cast<std::uint32_t>(to.byte));
    const auto at = chunk.starts.erase(firstGone, lastGone) - chunk.starts.begin();
    chunk.starts.insert(chunk.starts.begin() + at, static_cast<std::size_t>(addedNewlines), 0U);
    auto next = chunk.starts.begin() + at;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n')
            *next++ = static_cast<std::uint32_t>(from.byte + i + 1);
    }
    const auto grownBy = static_cast<std::uint32_t>(bytes.size() - (to.byte - from.byte));  // modulo 2^32, as the starts are
    for (; next != chunk.starts.end(); ++next)
        *next += grownBy;
    text.replace(from.byte, to.byte - from.byte, bytes);
    chunk.starts.pop_back();  // the new end
    chunk.utf16 = chunk.utf16 - unitsRemoved + Utf16Units(bytes);
    chunkAllocated_ = chunkAllocated_ - allocatedBefore + chunk.Allocated();
    lineCount_ = lineCount_ + addedNewlines - removedNewlines;
    bytes_ = bytes_ + bytes.size() - (to.byte - from.byte);
    for (std::size_t c = from.chunk + 1; c < chunks_.size(); ++c)
        firstLine_[c] = firstLine_[c] + addedNewlines - removedNewlines;
    utf16Valid_ = std::min(utf16Valid_, from.chunk + 1);
    return true;
}

TextPos LineStore::ReplaceWithin(TextPos from, TextPos to, std::span<const PieceView> pieces, std::uint64_t newLines,
                                 Exchanging* exchange)
{
    const std::uint64_t linesBefore = lineCount_;
    TextChange was;
    was.from = from.line < lineCount_ ? from : End();
    was.to = to.line < lineCount_ ? to : End();
    for (LineObserver* observer : observers_)
        observer->TextReplacing(was.from, was.to, appending_);
    TextPos after = from;
    for (const PieceView& piece : pieces) {
        if (piece.run)
            after = {after.line + exchange->with.chunkLines, 0};
        else
            after = piece.source ? TextPos{after.line + (piece.to - piece.from), 0} : Advance(after, piece.bytes);
    }
    const ChunkPlace a = PlaceOf(from);
    const ChunkPlace z = PlaceOf(to);
    // For an exchange, what from..to holds: the cut ends copied, and the whole chunks wholeFrom..
    // wholeTo-1 between them, which are moved out once nothing can fail.
    Fragment taken;
    std::size_t wholeFrom = 0;
    std::size_t wholeTo = 0;
    if (exchange && from < to) {
        wholeFrom = a.byte == 0 ? a.chunk : a.chunk + 1;
        wholeTo = std::max(wholeFrom, std::min(z.chunk, chunks_.size()));
        try {
            if (wholeFrom < wholeTo) {
                taken = Copy(from, {firstLine_[wholeFrom], 0});
                taken.pieces.emplace_back().wholeChunks = true;
                Fragment tail = Copy({firstLine_[wholeTo], 0}, to);
                taken.pieces.insert(taken.pieces.end(), std::make_move_iterator(tail.pieces.begin()),
                                    std::make_move_iterator(tail.pieces.end()));
            } else {
                taken = Copy(from, to);
            }
        } catch (const std::bad_alloc&) {
            RefuseNoRoom(newLines);
        }
    }
    // Whether an exchange keeps what it took, and gives it to the fragment; nothing here throws.
    const auto handOver = [&](std::vector<Chunk>&& whole) noexcept {
        if (!exchange)
            return;
        if (exchange->kept) {
            taken.chunks = std::move(whole);
            exchange->with = std::move(taken);
        } else {
            exchange->with = Fragment();
        }
    };
    if (pieces.size() <= 1 && (pieces.empty() || (!pieces.front().source && !pieces.front().run)) && wholeFrom == wholeTo &&
        ReplaceInPlace(a, z, pieces.empty() ? std::string_view() : pieces.front().bytes)) {
        if (exchange)
            exchange->kept = Keeps(MemoryBytes(), taken.HeldBytes());
        handOver({});
        return Notify(from, to, after, linesBefore, was);
    }

    // The chunks from..to touches, with what of them stays before and after the edit.
    std::size_t begin = a.chunk;
    std::size_t end = z.chunk;
    std::vector<PieceView> all;
    std::string made[4];
    const auto holdsText = [](const PieceView& p) { return p.source || p.run || !p.bytes.empty(); };
    try {
        all.reserve(pieces.size() + 8);
        if (a.byte > 0)
            PartOf(a.chunk, 0, a.byte, all, made[0], made[1]);
        all.insert(all.end(), pieces.begin(), pieces.end());
        // The rest of the chunk at `to` stays after the new text; at a chunk's start that chunk is
        // needed only when the new text ends inside a line, which its first line then goes on.
        const auto last = std::find_if(all.rbegin(), all.rend(), holdsText);
        const bool endsInsideALine = last != all.rend() && !last->source && !last->run && last->bytes.back() != '\n';
        if (z.chunk < chunks_.size() && (z.byte > 0 || endsInsideALine)) {
            PartOf(z.chunk, z.byte, static_cast<std::size_t>(chunks_[z.chunk].Bytes()), all, made[2], made[3]);
            end = z.chunk + 1;
        }
    } catch (const std::bad_alloc&) {
        RefuseNoRoom(newLines);
    }
    // Small byte chunks beside the edit join it, so that many small edits do not leave many tiny chunks.
    const auto small = [&](std::size_t c) { return !chunks_[c].FromSource() && chunks_[c].Bytes() < chunkBytes_ / 2; };
    const auto firstBytes = std::find_if(all.begin(), all.end(), holdsText);
    const auto lastBytes = std::find_if(all.rbegin(), all.rend(), holdsText);
    const bool joinBefore = begin > 0 && small(begin - 1) && firstBytes != all.end() && !firstBytes->source && !firstBytes->run;
    const bool joinAfter = end < chunks_.size() && small(end) && lastBytes != all.rend() && !lastBytes->source && !lastBytes->run;
    // What the replaced chunks hold: summed over them, or, when they are most of the table, over
    // the others and taken from the totals, so that removing a million spans visits none of them.
    const std::size_t first = begin - (joinBefore ? 1 : 0);
    const std::size_t last = end + (joinAfter ? 1 : 0);
    const auto linesBeforeChunk = [&](std::size_t c) { return c < chunks_.size() ? firstLine_[c] : lineCount_; };
    const auto sum = [&](std::size_t chunk, std::size_t past, std::uint64_t& memory, std::uint64_t& bytes, bool add) {
        for (std::size_t c = chunk; c < past; ++c) {
            memory = add ? memory + chunks_[c].Allocated() : memory - chunks_[c].Allocated();
            bytes = add ? bytes + chunks_[c].Bytes() : bytes - chunks_[c].Bytes();
        }
    };
    std::uint64_t freed = 0;
    std::uint64_t goneBytes = 0;
    if (2 * (last - first) <= chunks_.size()) {
        sum(first, last, freed, goneBytes, true);
    } else {
        freed = chunkAllocated_;
        goneBytes = bytes_;
        sum(0, first, freed, goneBytes, false);
        sum(last, chunks_.size(), freed, goneBytes, false);
    }
    const std::uint64_t goneLines = linesBeforeChunk(last) - linesBeforeChunk(first);
    if (wholeFrom < wholeTo) {
        // The whole chunks are all those replaced but the few at the ends.
        taken.chunkLines = linesBeforeChunk(wholeTo) - linesBeforeChunk(wholeFrom);
        taken.chunkMemory = freed;
        taken.chunkBytes = goneBytes;
        sum(first, wholeFrom, taken.chunkMemory, taken.chunkBytes, false);
        sum(wholeTo, last, taken.chunkMemory, taken.chunkBytes, false);
    }
    std::uint64_t incoming = 0;
    for (const PieceView& piece : pieces)
        incoming += piece.run ? exchange->with.chunkMemory : piece.bytes.size();
    // Before anything is built: the new bytes alone must fit.
    CheckRoom(MemoryBytes() - freed + incoming, newLines);

    std::vector<Chunk> built;
    std::size_t runAt = 0;
    bool hasRun = false;
    try {
        ChunkBuilder builder(chunkBytes_);
        if (joinBefore)
            builder.Add({*chunks_[begin - 1].text});
        for (const PieceView& piece : all)
            builder.Add(piece);
        if (joinAfter)
            builder.Add({*chunks_[end].text});
        built = builder.Finish();
        hasRun = builder.RunAt() != SIZE_MAX;
        runAt = hasRun ? builder.RunAt() : built.size();
    } catch (const std::bad_alloc&) {
        RefuseNoRoom(newLines);
    }
    begin -= joinBefore ? 1 : 0;
    end += joinAfter ? 1 : 0;
    std::vector<Chunk> none;
    std::vector<Chunk>& run = hasRun ? exchange->with.chunks : none;
    std::uint64_t allocated = run.empty() ? 0 : exchange->with.chunkMemory;
    std::uint64_t lines = run.empty() ? 0 : exchange->with.chunkLines;
    std::uint64_t bytes = run.empty() ? 0 : exchange->with.chunkBytes;
    for (const Chunk& chunk : built) {
        allocated += chunk.Allocated();
        lines += chunk.Lines();
        bytes += chunk.Bytes();
    }
    const std::size_t chunks = chunks_.size() - (end - begin) + built.size() + run.size();
    // The table's slots: this one, grown as needed, and the taken chunks moved to a table of
    // their own; or, when that costs less, the fragment's table (which it may have had from an
    // earlier exchange) made the store's, the taken chunks staying in this one. Deleting a
    // million spans then allocates a small table, not a million slots, and undoing it none.
    const std::size_t whole = wholeTo - wholeFrom;
    const std::size_t grown = Grown(chunks_.capacity(), chunks, SIZE_MAX / 2);
    const std::size_t theirs = exchange ? std::max(exchange->with.chunks.capacity(), chunks) : 0;
    const std::uint64_t keepingCost = (grown > chunks_.capacity() ? grown : 0) + whole;
    const std::uint64_t swappingCost = exchange && theirs > exchange->with.chunks.capacity() ? theirs : 0;
    bool swap = exchange && swappingCost < keepingCost;
    const auto storeAfter = [&] { return chunkAllocated_ - freed + allocated + SlotBytes(swap ? theirs : grown); };
    if (exchange) {
        exchange->kept = Keeps(storeAfter(), taken.HeldBytes() + (swap ? chunks_.capacity() : whole) * sizeof(Chunk));
        // Let go, the taken chunks need no table of their own.
        if (!exchange->kept)
            swap = swappingCost < keepingCost - whole;
    }
    CheckRoom(storeAfter(), newLines);
    std::vector<Chunk> wholeTaken;
    try {
        if (swap) {
            exchange->with.chunks.reserve(theirs);
            firstLine_.reserve(theirs);
            firstUtf16_.reserve(theirs);
        } else {
            EnsureSlots(chunks);
            if (exchange && exchange->kept)
                wholeTaken.reserve(whole);
        }
    } catch (const std::bad_alloc&) {
        RefuseNoRoom(newLines);
    }

    // Nothing below allocates or throws: the tables have their room and chunks move without it.
    lines -= goneLines;
    bytes -= goneBytes;
    const auto move = [](auto it) { return std::make_move_iterator(it); };
    const auto at = [](std::vector<Chunk>& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    if (swap) {
        std::vector<Chunk> table = std::move(exchange->with.chunks);
        if (!hasRun)
            table.clear();
        table.insert(table.begin(), move(built.begin()), move(at(built, runAt)));
        table.insert(table.begin(), move(chunks_.begin()), move(at(chunks_, begin)));
        table.insert(table.end(), move(at(built, runAt)), move(built.end()));
        table.insert(table.end(), move(at(chunks_, end)), move(chunks_.end()));
        std::vector<Chunk> old = std::move(chunks_);
        chunks_ = std::move(table);
        if (exchange->kept) {
            old.erase(at(old, wholeTo), old.end());
            old.erase(old.begin(), at(old, wholeFrom));
            wholeTaken = std::move(old);
        }
    } else {
        if (exchange && exchange->kept)
            wholeTaken.insert(wholeTaken.end(), move(at(chunks_, wholeFrom)), move(at(chunks_, wholeTo)));
        chunks_.erase(at(chunks_, begin), at(chunks_, end));
        chunks_.insert(at(chunks_, begin), move(built.begin()), move(at(built, runAt)));
        chunks_.insert(at(chunks_, begin + runAt), move(run.begin()), move(run.end()));
        chunks_.insert(at(chunks_, begin + runAt + run.size()), move(at(built, runAt)), move(built.end()));
    }
    const std::size_t came = built.size() + run.size();
    firstLine_.resize(chunks_.size());
    for (std::size_t c = begin; c < chunks_.size(); ++c)
        firstLine_[c] = c == 0 ? 0 : firstLine_[c - 1] + chunks_[c - 1].Lines();
    chunkAllocated_ = chunkAllocated_ - freed + allocated;
    if (begin > 0 && begin == chunks_.size() - came && !chunks_[begin - 1].FromSource()) {
        // Appends have moved past the chunk before: it grows no more, so its growth room goes
        // (shrink_to_fit keeps the buffer when it cannot get a smaller one).
        Chunk& done = chunks_[begin - 1];
        const std::uint64_t before = done.Allocated();
        if (done.text.use_count() == 1)
            done.text->shrink_to_fit();
        done.starts.shrink_to_fit();
        chunkAllocated_ = chunkAllocated_ - before + done.Allocated();
    }
    lineCount_ += lines;  // by difference: unsigned wrap-around sums correctly
    bytes_ += bytes;
    utf16Valid_ = std::min(utf16Valid_, begin);
    handOver(std::move(wholeTaken));
    return Notify(from, to, after, linesBefore, was);
}

// The pieces of a fragment as the chunk builder takes them, and the lines they add. A fragment's
// own chunks come as one run when they are to be moved in, or else as pieces that share them.
void LineStore::ViewsOf(const Fragment& with, bool moving, std::vector<PieceView>& pieces, std::uint64_t& newLines) const
{
    try {
        pieces.reserve(with.pieces.size() + (moving ? 0 : with.chunks.size()));
    } catch (const std::bad_alloc&) {
        RefuseNoRoom(0);
    }
    newLines = 0;
    for (const Fragment::Piece& piece : with.pieces) {
        if (piece.wholeChunks) {
            if (with.chunks.empty())
                continue;
            if (moving) {
                pieces.push_back({{}, nullptr, 0, 0, nullptr, true});
            } else {
                for (const Chunk& chunk : with.chunks) {
                    if (chunk.FromSource())
                        pieces.push_back({{}, &chunk.source, chunk.sourceFrom, chunk.sourceTo});
                    else
                        pieces.push_back({*chunk.text, nullptr, 0, 0, &chunk.text});
                }
            }
            newLines += with.chunkLines;
        } else if (piece.source) {
            if (piece.from < piece.to && piece.to <= piece.source->Lines())
                pieces.push_back({{}, &piece.source, piece.from, piece.to});
            newLines += piece.to - piece.from;
        } else if (piece.chunk) {
            pieces.push_back({*piece.chunk, nullptr, 0, 0, &piece.chunk});
            newLines += Newlines(*piece.chunk);
        } else if (!piece.text.empty()) {
            pieces.push_back({piece.text});
            newLines += Newlines(piece.text);
        }
    }
    if (!pieces.empty() && !pieces.back().source && !pieces.back().run && pieces.back().bytes.back() != '\n')
        ++newLines;
}

void LineStore::ClampToLines(TextPos& from, TextPos& to) const
{
    from.column = std::min(from.column, LineSize(from.line));
    to.column = std::min(to.column, LineSize(to.line));
    if (to < from)
        to = from;
}

TextPos LineStore::Replace(TextPos from, TextPos to, const Fragment& with)
{
    ClampToLines(from, to);
    std::vector<PieceView> pieces;
    std::uint64_t newLines = 0;
    ViewsOf(with, false, pieces, newLines);
    if (pieces.empty() && from == to)
        return from;
    return ReplaceWithin(from, to, pieces, newLines);
}

LineStore::Exchanged LineStore::Exchange(TextPos from, TextPos to, Fragment& with)
{
    ClampToLines(from, to);
    std::vector<PieceView> pieces;
    std::uint64_t newLines = 0;
    ViewsOf(with, true, pieces, newLines);
    if (pieces.empty() && from == to) {
        with = Fragment();
        return {from, true};
    }
    Exchanging exchange{with};
    const TextPos after = ReplaceWithin(from, to, pieces, newLines, &exchange);
    return {after, exchange.kept};
}

void LineStore::SetText(std::string_view text)
{
    const PieceView pieces[] = {{text}, {"\n"}};
    ReplaceWithin({0, 0}, {lineCount_, 0}, pieces, Newlines(text) + 1);
}

void LineStore::AppendLines(std::string_view lines, std::uint64_t lineCount)
{
    if (lines.empty())
        return;
    const PieceView pieces[] = {{lines}, {"\n"}};
    // The lone empty line gives way to what is appended.
    const TextPos from = HoldsOnlyTheEmptyLine() ? TextPos{0, 0} : TextPos{lineCount_, 0};
    Appending appending(appending_);
    ReplaceWithin(from, {lineCount_, 0}, std::span(pieces, lines.back() == '\n' ? 1 : 2), lineCount);
}

void LineStore::AppendSource(std::shared_ptr<const LineSource> source)
{
    if (!source || source->Lines() == 0)
        return;
    if (source->Bytes() <= sourceAsBytes_) {
        std::string text;
        try {
            source->AppendText(0, source->Lines(), text);
        } catch (const std::bad_alloc&) {
            RefuseNoRoom(source->Lines());
        }
        AppendLines(text, source->Lines());
        return;
    }
    const PieceView pieces[] = {{{}, &source, 0, source->Lines()}};
    const TextPos from = HoldsOnlyTheEmptyLine() ? TextPos{0, 0} : TextPos{lineCount_, 0};
    Appending appending(appending_);
    ReplaceWithin(from, {lineCount_, 0}, pieces, source->Lines());
}

TextPos LineStore::Insert(TextPos at, std::string_view text)
{
    at.column = std::min(at.column, LineSize(at.line));
    if (text.empty())
        return at;
    std::uint64_t newLines = Newlines(text) + (text.back() != '\n' ? 1 : 0);
    const PieceView pieces[] = {{text}};
    return ReplaceWithin(at, at, pieces, newLines);
}

void LineStore::Remove(TextPos from, TextPos to)
{
    Replace(from, to, {});
}

LineStore::Fragment LineStore::Copy(TextPos from, TextPos to) const
{
    Fragment copy;
    ClampToLines(from, to);
    if (!(from < to))
        return copy;
    const ChunkPlace a = PlaceOf(from);
    const ChunkPlace z = PlaceOf(to);
    std::vector<PieceView> pieces;
    std::string made[4];
    if (a.chunk == z.chunk) {
        PartOf(a.chunk, a.byte, z.byte, pieces, made[0], made[1]);
    } else {
        PartOf(a.chunk, a.byte, static_cast<std::size_t>(chunks_[a.chunk].Bytes()), pieces, made[0], made[1]);
        for (std::size_t c = a.chunk + 1; c < z.chunk; ++c)
            PartOf(c, 0, static_cast<std::size_t>(chunks_[c].Bytes()), pieces, made[2], made[3]);
        PartOf(z.chunk, 0, z.byte, pieces, made[2], made[3]);
    }
    for (const PieceView& piece : pieces) {
        if (piece.source)
            copy.pieces.push_back({{}, *piece.source, piece.from, piece.to, nullptr});
        else if (piece.chunk)
            copy.pieces.push_back({{}, nullptr, 0, 0, *piece.chunk});
        else if (!copy.pieces.empty() && !copy.pieces.back().source && !copy.pieces.back().chunk)
            copy.pieces.back().text.append(piece.bytes);
        else
            copy.pieces.push_back({std::string(piece.bytes), nullptr, 0, 0, nullptr});
    }
    return copy;
}

LineStore::Fragment LineStore::Take(TextPos from, TextPos to)
{
    Fragment taken = Copy(from, to);
    Remove(from, to);
    return taken;
}

TextPos LineStore::Put(TextPos at, const Fragment& fragment)
{
    return Replace(at, at, fragment);
}

std::string LineStore::Text(TextPos from, TextPos to) const
{
    std::string text;
    AppendText(from, to, text);
    return text;
}

void LineStore::AppendText(TextPos from, TextPos to, std::string& out) const
{
    if (!(from < to))
        return;
    const std::size_t first = ChunkOf(from.line);
    const std::size_t last = ChunkOf(to.line);
    const std::size_t fromByte = ByteOf(first, from);
    const std::size_t toByte = ByteOf(last, to);
    if (first == last) {
        AppendChunkText(first, fromByte, toByte, out);
        return;
    }
    AppendChunkText(first, fromByte, static_cast<std::size_t>(chunks_[first].Bytes()), out);
    for (std::size_t c = first + 1; c < last; ++c)
        AppendChunkText(c, 0, static_cast<std::size_t>(chunks_[c].Bytes()), out);
    AppendChunkText(last, 0, toByte, out);
}

void LineStore::AppendChunkText(std::size_t chunk, std::size_t from, std::size_t to, std::string& out) const
{
    const Chunk& c = chunks_[chunk];
    if (from >= to)
        return;
    if (!c.FromSource()) {
        out.append(*c.text, from, to - from);
        return;
    }
    // The whole lines that hold the bytes, made, then cut to the bytes asked for.
    const std::uint64_t firstLine = c.source->LineAt(c.sourceStartByte + from);
    const std::uint64_t lastLine = c.source->LineAt(c.sourceStartByte + to - 1);
    const auto skip = static_cast<std::size_t>(c.sourceStartByte + from - c.source->ByteOf(firstLine));
    const std::size_t start = out.size();
    c.source->AppendText(firstLine, lastLine + 1, out);
    out.erase(start, skip);
    out.resize(start + (to - from));
}

void LineStore::PrepareUtf16() const
{
    if (utf16Valid_ == chunks_.size())
        return;
    firstUtf16_.resize(chunks_.size());  // within the capacity EnsureSlots keeps
    std::uint64_t units = utf16Valid_ == 0 ? 0 : firstUtf16_[utf16Valid_ - 1] + chunks_[utf16Valid_ - 1].utf16;
    for (std::size_t c = utf16Valid_; c < chunks_.size(); ++c) {
        firstUtf16_[c] = units;
        units += chunks_[c].utf16;
    }
    utf16Valid_ = chunks_.size();
}

std::uint64_t LineStore::Utf16Length() const
{
    PrepareUtf16();
    return firstUtf16_.back() + chunks_.back().utf16 - 1;  // the last line's '\n' is not text
}

std::uint64_t LineStore::Utf16Offset(TextPos pos) const
{
    PrepareUtf16();
    const std::size_t c = ChunkOf(pos.line);
    if (chunks_[c].FromSource())
        return firstUtf16_[c] + ByteOf(c, pos);
    return firstUtf16_[c] + Utf16Units(std::string_view(*chunks_[c].text).substr(0, ByteOf(c, pos)));
}

TextPos LineStore::FromUtf16Offset(std::uint64_t offset) const
{
    PrepareUtf16();
    offset = std::min(offset, Utf16Length());
    const auto after = std::upper_bound(firstUtf16_.begin(), firstUtf16_.end(), offset);
    const auto c = static_cast<std::size_t>(after - firstUtf16_.begin()) - 1;
    const Chunk& chunk = chunks_[c];
    if (chunk.FromSource()) {
        const std::uint64_t byteInSource = chunk.sourceStartByte + (offset - firstUtf16_[c]);
        const std::uint64_t line = chunk.source->LineAt(byteInSource);
        return {firstLine_[c] + (line - chunk.sourceFrom), static_cast<std::size_t>(byteInSource - chunk.source->ByteOf(line))};
    }
    const std::string& text = *chunk.text;
    const std::size_t byte = ByteOfUtf16(text, offset - firstUtf16_[c]);
    const auto line = static_cast<std::size_t>(std::upper_bound(chunk.starts.begin(), chunk.starts.end(), byte) - chunk.starts.begin()) - 1;
    return {firstLine_[c] + line, byte - chunk.starts[line]};
}

std::size_t LineStore::Slots() const noexcept
{
    return std::min({chunks_.capacity(), firstLine_.capacity(), firstUtf16_.capacity()});
}

void LineStore::MadeLines::AppendText(std::string& out) const
{
    for (const Chunk& chunk : chunks_) {
        if (chunk.FromSource())
            chunk.source->AppendText(chunk.sourceFrom, chunk.sourceTo, out);
        else
            out += *chunk.text;
    }
}

std::size_t LineStore::MadeLines::SourceChunks() const noexcept
{
    return static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.FromSource(); }));
}

LineStore::LineMaker::LineMaker() : builder_(std::make_unique<ChunkBuilder>(kDefaultChunkBytes)), lone_(true) {}

LineStore::LineMaker::LineMaker(const LineStore& store)
    : builder_(std::make_unique<ChunkBuilder>(store.chunkBytes_)),
      sourceAsBytes_(store.sourceAsBytes_),
      // Appends leave the user's edits their room, as the store's own do.
      capacity_(store.capacity_ > kEditRoom ? store.capacity_ - kEditRoom : 0),
      lone_(store.HoldsOnlyTheEmptyLine())
{
    // The lone empty line's chunk gives way to the first made; it is counted until then.
    tableBytes_ = store.MemoryBytes() - store.chunkAllocated_ - store.observers_.capacity() * sizeof(LineObserver*);
    held_ = store.MemoryBytes() - tableBytes_;
    loneBytes_ = lone_ ? store.chunks_.front().Allocated() : 0;
    lines_ = lone_ ? 0 : store.lineCount_;
    chunks_ = lone_ ? 0 : store.chunks_.size();
    slots_ = store.Slots();
}

LineStore::LineMaker::~LineMaker() = default;

std::uint64_t LineStore::LineMaker::OpenBytes() const noexcept
{
    const ChunkBuilder& b = *builder_;
    const std::uint64_t text = b.open_ ? kSharedStringBytes + HeapOf(b.open_->capacity()) : 0;
    return text + b.starts_.capacity() * sizeof(std::uint32_t);
}

std::uint64_t LineStore::LineMaker::StoreMemoryBytes() const noexcept
{
    // The lone empty line's chunk goes once the first made line is in.
    return held_ + finished_ + OpenBytes() + tableBytes_ - (lone_ && made_ > 0 ? loneBytes_ : 0);
}

std::uint64_t LineStore::LineMaker::StoreLines() const noexcept
{
    return lone_ && made_ == 0 ? 1 : lines_ + made_;
}

void LineStore::LineMaker::Refuse(std::uint64_t moreLines) const
{
    ThrowNoRoom(StoreLines(), moreLines);
}

LineStore::LineMaker::Place LineStore::LineMaker::Here() const noexcept
{
    const ChunkBuilder& b = *builder_;
    Place place;
    place.chunks = b.out_.size();
    if (b.open_ && !b.starts_.empty()) {
        place.bytes = b.open_->size();
        place.lines = b.starts_.size() - 1;  // the last start is where the next line will begin
    }
    place.made = made_;
    return place;
}

void LineStore::LineMaker::BackTo(Place place) noexcept
{
    ChunkBuilder& b = *builder_;
    // The chunk that was being filled at the place may have been finished since: it is cut back
    // and stays finished, so that nothing here needs memory.
    std::size_t keep = place.chunks;
    if (b.out_.size() > place.chunks) {
        if (place.bytes > 0) {
            Chunk& cut = b.out_[place.chunks];
            cut.text->resize(place.bytes);
            cut.starts.resize(place.lines);
            cut.utf16 = Utf16Units(*cut.text);
            ++keep;
        }
        b.out_.erase(b.out_.begin() + static_cast<std::ptrdiff_t>(keep), b.out_.end());
        b.open_.reset();
        b.starts_.clear();
        b.utf16_ = 0;
    } else if (b.open_) {
        b.open_->resize(place.bytes);
        b.starts_.resize(place.lines + 1);
        b.utf16_ = Utf16Units(*b.open_);
    }
    finished_ = 0;
    for (const Chunk& chunk : b.out_)
        finished_ += chunk.Allocated();
    counted_ = b.out_.size();
    made_ = place.made;
}

void LineStore::LineMaker::Check(Place before, std::uint64_t moreLines)
{
    ChunkBuilder& b = *builder_;
    for (; counted_ < b.out_.size(); ++counted_)
        finished_ += b.out_[counted_].Allocated();
    const bool open = b.open_ && !b.open_->empty();
    // Room to finish the chunk being filled without memory (Take), and in the store's tables for
    // every chunk made: had here, where a failure refuses this write.
    const std::size_t need = chunks_ + b.out_.size() + (open ? 1 : 0);
    MadeLines previous;
    const std::size_t slotsBefore = slots_;
    const std::uint64_t tableBytesBefore = tableBytes_;
    try {
        if (open && b.out_.capacity() == b.out_.size())
            b.out_.reserve(std::max<std::size_t>(8, 2 * b.out_.size()));
        if (need > slots_) {
            MadeLines grown;
            const std::size_t slots = Grown(slots_, need, SIZE_MAX / 2);
            grown.tableChunks_.reserve(slots);
            grown.tableFirstLines_.reserve(slots);
            grown.tableFirstUtf16_.reserve(slots);
            grown.grown_ = true;
            previous = std::exchange(tables_, std::move(grown));
            slots_ = slots;
            tableBytes_ = slots * (sizeof(Chunk) + 2 * sizeof(std::uint64_t));
        }
    } catch (const std::bad_alloc&) {
        BackTo(before);
        Refuse(moreLines);
    }
    if (StoreMemoryBytes() > capacity_) {
        if (slots_ != slotsBefore) {
            tables_ = std::move(previous);
            slots_ = slotsBefore;
            tableBytes_ = tableBytesBefore;
        }
        BackTo(before);
        Refuse(moreLines);
    }
}

template <class Add>
void LineStore::LineMaker::Make(std::uint64_t lineCount, Add&& add)
{
    const Place before = Here();
    try {
        add(*builder_);
    } catch (const std::bad_alloc&) {
        BackTo(before);
        Refuse(lineCount);
    }
    made_ += lineCount;
    Check(before, lineCount);
}

void LineStore::LineMaker::AddLines(std::string_view lines, std::uint64_t lineCount)
{
    if (!lines.empty())
        Make(lineCount, [lines](ChunkBuilder& builder) { builder.AddBytes(lines); });
}

void LineStore::LineMaker::AddSource(std::shared_ptr<const LineSource> source)
{
    if (!source || source->Lines() == 0)
        return;
    const std::uint64_t lines = source->Lines();
    if (source->Bytes() <= sourceAsBytes_) {
        // As the store keeps a short one: as its text.
        scratch_.clear();
        try {
            source->AppendText(0, lines, scratch_);
        } catch (const std::bad_alloc&) {
            Refuse(lines);
        }
        AddLines(scratch_, lines);
        return;
    }
    Make(lines, [&source, lines](ChunkBuilder& builder) { builder.AddSlice(source, 0, lines); });
}

LineStore::MadeLines LineStore::LineMaker::Take() noexcept
{
    ChunkBuilder& b = *builder_;
    if (b.open_ && !b.open_->empty()) {
        // Finished as the builder finishes a chunk, but with its own index moved rather than
        // copied, into the room Check kept: nothing here needs memory (a shrink that finds none
        // keeps the buffer as it is).
        std::string& text = *b.open_;
        if (text.capacity() > text.size() + text.size() / 4 + 64)
            text.shrink_to_fit();
        b.starts_.pop_back();
        Chunk chunk;
        chunk.starts = std::move(b.starts_);
        chunk.starts.shrink_to_fit();
        chunk.text = std::move(b.open_);
        chunk.utf16 = b.utf16_;
        b.out_.push_back(std::move(chunk));
    }
    b.open_.reset();
    b.starts_ = std::vector<std::uint32_t>();  // its room goes with it
    b.utf16_ = 0;
    MadeLines made = std::exchange(tables_, MadeLines());
    made.chunks_ = std::exchange(b.out_, {});
    made.lines_ = made_ - taken_;
    taken_ = made_;
    for (const Chunk& chunk : made.chunks_)
        held_ += chunk.Allocated();
    finished_ = 0;
    counted_ = 0;
    chunks_ += made.chunks_.size();
    return made;
}

void LineStore::AppendMade(MadeLines& made) noexcept
{
    if (made.chunks_.empty())
        return;
    const std::uint64_t linesBefore = lineCount_;
    const bool lone = HoldsOnlyTheEmptyLine();
    const TextPos from = lone ? TextPos{0, 0} : TextPos{lineCount_, 0};
    const TextPos to{lineCount_, 0};
    TextChange was;
    was.from = from.line < lineCount_ ? from : End();
    was.to = End();
    if (made.grown_) {
        // The tables grown for these lines, empty: the chunks move over, which needs no memory.
        for (Chunk& chunk : chunks_)
            made.tableChunks_.push_back(std::move(chunk));
        made.tableFirstLines_.assign(firstLine_.begin(), firstLine_.end());
        made.tableFirstUtf16_.assign(firstUtf16_.begin(), firstUtf16_.end());
        chunks_.swap(made.tableChunks_);
        firstLine_.swap(made.tableFirstLines_);
        firstUtf16_.swap(made.tableFirstUtf16_);
    }
    if (lone) {
        chunkAllocated_ -= chunks_.front().Allocated();
        chunks_.clear();
        firstLine_.clear();
        lineCount_ = 0;
        bytes_ = 0;
        utf16Valid_ = 0;
    }
    for (Chunk& chunk : made.chunks_) {
        firstLine_.push_back(lineCount_);
        lineCount_ += chunk.Lines();
        bytes_ += chunk.Bytes();
        chunkAllocated_ += chunk.Allocated();
        chunks_.push_back(std::move(chunk));
    }
    made = MadeLines();
    Appending appending(appending_);
    Notify(from, to, {lineCount_, 0}, linesBefore, was);
}

}  // namespace text
