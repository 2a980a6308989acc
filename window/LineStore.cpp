// Chunked line storage for the memo.
#include "LineStore.h"

#include "runtime/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace window {

namespace {

// Appends the offset (plus base) just after every '\n' in text: the hot loop of appending
// millions of lines, so it looks at 16 bytes at a time where it can.
void LineStartsAfterNewlines(std::string_view text, std::uint32_t base, std::vector<std::uint32_t>& starts)
{
    // Shared by both loops: the second takes up where the 16-byte steps stop, at the last few
    // bytes, or does all the work without SSE2.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Bit k of the mask is set where byte k is a newline. For a block starting "ab\ncd\n" bits
        // 2 and 5 are set, and the starts added are base + i + 3 and base + i + 6.
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        while (mask != 0) {
            const auto bit = static_cast<std::uint32_t>(__builtin_ctz(mask));
            starts.push_back(base + static_cast<std::uint32_t>(i) + bit + 1);
            // Clears the lowest set bit, so the loop runs once for each newline and adds the
            // starts in ascending order.
            mask &= mask - 1;
        }
    }
#endif
    for (; i < text.size(); ++i) {
        if (text[i] == '\n')
            starts.push_back(base + static_cast<std::uint32_t>(i) + 1);
    }
}

}  // namespace

// Counts the UTF-16 units of UTF-8 text from its lead bytes alone; continuation bytes add nothing.
// A letter, a 2-byte and a 4-byte character are 7 bytes and give 1 + 1 + 2 = 4 units.
std::uint64_t Utf16Units(std::string_view text)
{
    std::uint64_t units = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Listed numbers are ASCII: 16 bytes without a high bit are 16 units.
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // The first block with a byte above ASCII ends the fast path for good; the loop below
        // counts everything from there on.
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        units += 16;
    }
#endif
    for (const char c : text.substr(i)) {
        if (!IsUtf8Continuation(c))
            units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;  // a 4-byte sequence is a surrogate pair
    }
    return units;
}

// The way back from Utf16Units: the byte at which the given unit begins. An index inside a
// surrogate pair lands after the whole character, so index 1 in a lone 4-byte character gives byte
// 4, and an index past the end gives the text's size.
std::size_t ByteOfUtf16(std::string_view text, std::uint64_t index)
{
    std::size_t byte = 0;
    std::uint64_t units = 0;
#if defined(__SSE2__)
    // ASCII runs: a byte a unit.
    while (byte + 16 <= text.size() && units + 16 <= index) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + byte));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        byte += 16;
        units += 16;
    }
#endif
    while (byte < text.size() && units < index) {
        const auto lead = static_cast<unsigned char>(text[byte]);
        units += lead >= 0xF0 ? 2 : 1;
        ++byte;
        while (byte < text.size() && IsUtf8Continuation(text[byte]))
            ++byte;
    }
    return byte;
}

// Rebuilds the line starts from the text, which must end in '\n'. "a\nbb\n" first gives 0, 2, 5
// and then 0, 2, so the number of starts is the number of lines. To be called after each change to
// the text other than the append in AppendWithin, which extends the starts itself.
void LineStore::Chunk::Index()
{
    starts.clear();
    starts.push_back(0);
    LineStartsAfterNewlines(text, 0, starts);
    starts.pop_back();  // the text ends in '\n': no line starts after it
}

// Makes a chunk that stands for the span's lines from `from` up to but not including `to`, without
// making their text. Several slices may share one span.
LineStore::Chunk LineStore::Chunk::Slice(std::shared_ptr<const range::ListedSpan> span, std::uint64_t from, std::uint64_t to)
{
    Chunk chunk;
    chunk.spanStartByte = span->ByteOf(from);
    chunk.spanBytes = span->ByteOf(to) - chunk.spanStartByte;
    // A span's lines are formatted numbers in ASCII, so bytes and UTF-16 units are the same count.
    chunk.utf16 = chunk.spanBytes;
    chunk.spanFrom = from;
    chunk.spanTo = to;
    // Moved last, since the lines above still read through the pointer.
    chunk.span = std::move(span);
    return chunk;
}

LineStore::LineStore(std::size_t chunkBytes, std::uint64_t spanAsBytes)
    : chunkBytes_(std::max<std::size_t>(chunkBytes, 1)), spanAsBytes_(spanAsBytes)
{
    // Even an empty memo has one empty line, held as a single '\n'. End, Utf16Length and others
    // rely on there being a last chunk and a last line.
    SetText({});
}

std::size_t LineStore::ChunkOf(std::uint64_t line) const
{
    if (line >= lineCount_)
        throw std::out_of_range("line past the end of the memo");
    const auto after = std::upper_bound(firstLine_.begin(), firstLine_.end(), line);
    return static_cast<std::size_t>(after - firstLine_.begin()) - 1;
}

// The view carries no '\n'. For held text it points into the chunk and lasts until the store
// changes; for a span's line it points into a small ring of buffers.
std::string_view LineStore::Line(std::uint64_t line) const
{
    const std::size_t c = ChunkOf(line);
    const Chunk& chunk = chunks_[c];
    if (chunk.IsSpan()) {
        // The buffers are reused in turn, so a view of a made line is overwritten once kMadeLines
        // more such lines have been asked for. The call is const but still moves the ring on.
        std::array<char, 16>& made = made_[nextMade_++ % kMadeLines];
        const std::size_t length = range::ListedSpan::Format(chunk.span->Number(chunk.spanFrom + (line - firstLine_[c])), made.data());
        return {made.data(), length};
    }
    const auto local = static_cast<std::size_t>(line - firstLine_[c]);
    const std::size_t begin = chunk.starts[local];
    // The chunk's last line has no next start and ends with the text. The 1 taken off below is the
    // line's own '\n'.
    const std::size_t end = local + 1 < chunk.starts.size() ? chunk.starts[local + 1] : chunk.text.size();
    return std::string_view(chunk.text).substr(begin, end - begin - 1);
}

TextPos LineStore::End() const
{
    return {lineCount_ - 1, Line(lineCount_ - 1).size()};
}

std::uint64_t LineStore::MemoryBytes() const noexcept
{
    // Counts what the vectors and strings have reserved, not what they use, so it can be more than
    // the sum CheckRoom works with.
    std::uint64_t total = firstLine_.capacity() * sizeof(std::uint64_t) + chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& chunk : chunks_)
        total += chunk.text.capacity() + chunk.starts.capacity() * sizeof(std::uint32_t);
    return total + spanMemory_;
}

std::size_t LineStore::SpanChunks() const noexcept
{
    return static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.IsSpan(); }));
}

// The line's offset within its own chunk, for both kinds: looked up in the index for held text,
// worked out from the span's byte positions for a slice.
std::size_t LineStore::LineStartByte(std::size_t chunk, std::uint64_t local) const
{
    const Chunk& c = chunks_[chunk];
    if (c.IsSpan())
        return static_cast<std::size_t>(c.span->ByteOf(c.spanFrom + local) - c.spanStartByte);
    return c.starts[static_cast<std::size_t>(local)];
}

// A column past the line's end is pulled back to just before its '\n', so no edit made through
// this can reach into the next line by its column.
std::size_t LineStore::ByteOf(std::size_t chunk, TextPos pos) const
{
    return LineStartByte(chunk, pos.line - firstLine_[chunk]) + std::min(pos.column, Line(pos.line).size());
}

std::size_t LineStore::Materialize(std::size_t chunk, std::uint64_t local)
{
    // A copy, because the chunk is erased below; it also keeps the span alive until the new slices
    // hold it.
    const Chunk slice = chunks_[chunk];
    const std::uint64_t line = slice.spanFrom + local;
    std::vector<Chunk> parts;
    if (line > slice.spanFrom)
        parts.push_back(Chunk::Slice(slice.span, slice.spanFrom, line));
    Chunk bytes;
    slice.span->AppendText(line, line + 1, bytes.text);
    bytes.Index();
    bytes.utf16 = bytes.text.size();
    parts.push_back(std::move(bytes));
    if (line + 1 < slice.spanTo)
        parts.push_back(Chunk::Slice(slice.span, line + 1, slice.spanTo));
    // The made line comes second if a slice was left before it, otherwise first.
    const std::size_t made = chunk + (line > slice.spanFrom ? 1 : 0);
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk), std::make_move_iterator(parts.begin()),
                   std::make_move_iterator(parts.end()));
    Reindex(chunk);
    return made;
}

// Restores everything derived from the chunks after a change: first lines from the given chunk on,
// and the totals over all of them. Chunks before `fromChunk` must have kept their line counts,
// since their first lines are trusted as they stand.
void LineStore::Reindex(std::size_t fromChunk)
{
    ++version_;
    firstLine_.resize(chunks_.size());
    std::uint64_t line = fromChunk == 0 ? 0 : firstLine_[fromChunk - 1] + chunks_[fromChunk - 1].Lines();
    for (std::size_t c = fromChunk; c < chunks_.size(); ++c) {
        firstLine_[c] = line;
        line += chunks_[c].Lines();
    }
    lineCount_ = line;
    bytes_ = 0;
    heldBytes_ = 0;
    heldLines_ = 0;
    spanMemory_ = 0;
    for (const Chunk& chunk : chunks_) {
        bytes_ += chunk.Bytes();
        if (chunk.IsSpan()) {
            // Adds the span's whole size for each slice, also where slices share one span.
            spanMemory_ += chunk.span->MemoryBytes();
        } else {
            heldBytes_ += chunk.text.size();
            heldLines_ += chunk.starts.size();
        }
    }
    // The table of UTF-16 offsets is only marked stale here and rebuilt by PrepareUtf16 when
    // someone asks.
    utf16Ready_ = false;
}

// Cuts a held chunk that has grown past twice the usual size, then goes on with its tail. The
// slack of two keeps small edits from cutting each time, and a chunk of a single line is left
// whole however long it is. First lines are stale afterwards, so callers follow up with Reindex.
void LineStore::SplitIfLarge(std::size_t c)
{
    while (!chunks_[c].IsSpan() && chunks_[c].text.size() > 2 * chunkBytes_ && chunks_[c].starts.size() > 1) {
        Chunk& big = chunks_[c];
        // Cut at the first line start past the middle, so each half holds whole lines.
        const auto middle = static_cast<std::uint32_t>(big.text.size() / 2);
        auto cut = std::upper_bound(big.starts.begin(), big.starts.end(), middle);
        // No line starts past the middle when the last line is very long, so the cut goes before
        // that line: 100 bytes with starts 0, 10 and 20 are cut at 20.
        if (cut == big.starts.end())
            cut = big.starts.end() - 1;
        if (cut == big.starts.begin())
            ++cut;
        Chunk tail;
        tail.text = big.text.substr(*cut);
        big.text.resize(*cut);
        big.Index();
        tail.Index();
        big.utf16 = Utf16Units(big.text);
        tail.utf16 = Utf16Units(tail.text);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
        c += 1;
    }
}

void LineStore::CheckRoom(std::uint64_t moreBytes, std::uint64_t moreIndexedLines, std::uint64_t moreLines) const
{
    // Each held line costs four bytes of index besides its text, so 10 more lines of 100 bytes in
    // all need 140. Reaching the capacity exactly is still allowed.
    const std::uint64_t need = heldBytes_ + spanMemory_ + moreBytes + 4 * (heldLines_ + moreIndexedLines);
    if (need > capacity_) {
        throw NoRoom(moreLines);
    }
}

void LineStore::SetText(std::string_view text)
{
    chunks_.clear();
    std::string all(text);
    // Gives the last line its '\n' like the others. Empty text becomes one empty line, and text
    // that already ends in '\n' gains an empty line after it.
    all.push_back('\n');
    std::size_t from = 0;
    while (from < all.size()) {
        // Whole lines of about a chunk's size each.
        std::size_t to = std::min(all.size(), from + chunkBytes_);
        if (to < all.size()) {
            // Searching from the chunk's last byte keeps the cut where it is if that byte is a
            // newline, and otherwise carries it to the end of the line. With chunks of 4 bytes
            // "ab\ncd\nef\n" is cut into "ab\ncd\n" and "ef\n".
            const std::size_t newline = all.find('\n', to - 1);
            to = newline == std::string::npos ? all.size() : newline + 1;
        }
        Chunk chunk;
        chunk.text = all.substr(from, to - from);
        chunk.Index();
        chunk.utf16 = Utf16Units(chunk.text);
        chunks_.push_back(std::move(chunk));
        from = to;
    }
    Reindex(0);
}

// Takes whole lines, each ending in '\n', with their number given by the caller. The capacity is
// checked before anything changes.
void LineStore::AppendLines(std::string_view lines, std::uint64_t lineCount)
{
    if (lines.empty())
        return;
    CheckRoom(lines.size(), lineCount, lineCount);
    // The lone empty line of an empty memo is replaced by what comes, so it must not count when
    // working out how many lines went in.
    const std::uint64_t linesBefore = lineCount_ == 1 && bytes_ == 1 ? 0 : lineCount_;
    try {
        AppendWithin(lines);
    } catch (const std::bad_alloc&) {
        // The system gave less than the capacity promised: the lines appended so far stay, the
        // store is whole again, and the failure reads as the capacity's does.
        const std::uint64_t appended = lineCount_ - linesBefore;
        // The empty line had given way and nothing took its place, so it is put back to keep the
        // store at one line or more.
        if (lineCount_ == 0)
            SetText({});
        // Reports only what is still missing: if 300 of 1000 lines went in, it tells of 700.
        throw NoRoom(lineCount - appended);
    }
}

void LineStore::GiveWayIfEmpty() noexcept
{
    // One line of one byte can only be a lone '\n'. After this the store has no lines at all, so
    // the caller must append some or put the empty line back.
    if (lineCount_ != 1 || bytes_ != 1)
        return;
    chunks_.clear();  // the one empty line gives way to what is appended
    firstLine_.clear();
    lineCount_ = 0;
    bytes_ = 0;
    heldBytes_ = 0;
    heldLines_ = 0;
}

rtl::Exception LineStore::NoRoom(std::uint64_t moreLines) const
{
    return rtl::Exception("Out of memory: the memo holds " + std::to_string(lineCount_) + " lines and has no room for " +
                          std::to_string(moreLines) + " more");
}

void LineStore::AppendSpan(std::shared_ptr<const range::ListedSpan> span)
{
    if (!span || span->Lines() == 0)
        return;
    // A small span is written out and appended as ordinary text; only a larger one is kept as a
    // chunk of its own.
    if (span->Bytes() <= spanAsBytes_) {
        std::string text;
        span->AppendText(0, span->Lines(), text);
        AppendLines(text, span->Lines());
        return;
    }
    // A span's lines cost no index: only its tables count.
    CheckRoom(span->MemoryBytes() + sizeof(Chunk) + sizeof(std::uint64_t), 0, span->Lines());
    try {
        // Both vectors get their room first, so the additions below cannot fail halfway and leave
        // them of different lengths.
        chunks_.reserve(chunks_.size() + 1);
        firstLine_.reserve(chunks_.size() + 1);
    } catch (const std::bad_alloc&) {
        throw NoRoom(span->Lines());
    }
    GiveWayIfEmpty();
    // Read before the pointer is moved into the chunk.
    const std::uint64_t lines = span->Lines();
    ++version_;
    spanMemory_ += span->MemoryBytes();
    chunks_.push_back(Chunk::Slice(std::move(span), 0, lines));
    // The new chunk begins at the line count so far. The totals are brought up to date by hand
    // here, so an append does not go over all chunks as Reindex would.
    firstLine_.push_back(lineCount_);
    lineCount_ += lines;
    bytes_ += chunks_.back().Bytes();
    utf16Ready_ = false;
}

void LineStore::AppendWithin(std::string_view lines)
{
    ++version_;
    utf16Ready_ = false;
    GiveWayIfEmpty();
    while (!lines.empty()) {
        // A span's chunk takes no bytes, so text after one starts a fresh chunk, as it does after
        // a full one.
        if (chunks_.empty() || chunks_.back().IsSpan() || chunks_.back().text.size() >= chunkBytes_) {
            // Everything that may fail comes before the store changes.
            Chunk fresh;
            fresh.text.reserve(chunkBytes_ + 64);
            chunks_.reserve(chunks_.size() + 1);
            firstLine_.reserve(chunks_.size() + 1);
            if (!chunks_.empty())
                chunks_.back().starts.shrink_to_fit();  // a full chunk's index grows no more
            chunks_.push_back(std::move(fresh));
            firstLine_.push_back(lineCount_);
        }
        Chunk& chunk = chunks_.back();
        // Take whole lines up to the chunk's size.
        std::size_t take = std::min(lines.size(), chunkBytes_ - std::min(chunkBytes_, chunk.text.size()));
        if (take < lines.size()) {
            // Extends the piece to the end of its line. With chunks of 10 bytes and 8 already
            // used, "abc\ndef\n" offers 2 bytes of room but "abc\n" is taken, and the chunk ends
            // up at 12.
            const std::size_t newline = lines.find('\n', take == 0 ? 0 : take - 1);
            take = newline == std::string_view::npos ? lines.size() : newline + 1;
        }
        const std::string_view piece = lines.substr(0, take);
        const std::size_t before = chunk.starts.size();
        try {
            // The piece's first line starts where the text ends now. For "abc\n" added at 8 the
            // starts gain 8 and 12, and the 12 is dropped again because no line begins there yet.
            chunk.starts.push_back(static_cast<std::uint32_t>(chunk.text.size()));
            LineStartsAfterNewlines(piece, static_cast<std::uint32_t>(chunk.text.size()), chunk.starts);
            chunk.starts.pop_back();
            // The text is appended last: if that fails it is unchanged, and only the starts have
            // to be taken back.
            chunk.text.append(piece);
        } catch (const std::bad_alloc&) {
            // Back to the lines before this piece; a chunk left without lines goes.
            chunk.starts.resize(before);
            if (chunk.starts.empty()) {
                chunks_.pop_back();
                firstLine_.pop_back();
            }
            throw;
        }
        // Reached only once text and starts agree, so the counters describe whole pieces even when
        // a later piece fails.
        chunk.utf16 += Utf16Units(piece);
        lineCount_ += chunk.starts.size() - before;
        heldLines_ += chunk.starts.size() - before;
        bytes_ += piece.size();
        heldBytes_ += piece.size();
        lines.remove_prefix(take);
    }
}

TextPos LineStore::Insert(TextPos at, std::string_view text)
{
    std::size_t c = ChunkOf(at.line);
    if (chunks_[c].IsSpan())
        c = Materialize(c, at.line - firstLine_[c]);
    const std::size_t byte = ByteOf(c, at);
    // The column after clamping, taken before the text changes; the returned position is built on
    // it and not on the column passed in.
    const std::size_t columnBytes = byte - chunks_[c].starts[static_cast<std::size_t>(at.line - firstLine_[c])];
    Chunk& chunk = chunks_[c];
    chunk.text.insert(byte, text);
    chunk.Index();
    chunk.utf16 = Utf16Units(chunk.text);
    // Splitting comes before Reindex, which then gives the added chunks their first lines.
    SplitIfLarge(c);
    Reindex(c);
    const auto newlines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (newlines == 0)
        return {at.line, columnBytes + text.size()};
    return {at.line + newlines, text.size() - text.rfind('\n') - 1};
}

void LineStore::MaterializeEnds(TextPos from, TextPos to)
{
    // Only the lines at the two ends become bytes; everything between goes whole.
    if (const std::size_t c = ChunkOf(to.line); chunks_[c].IsSpan())
        Materialize(c, to.line - firstLine_[c]);
    // Looked up anew, as the cut above may have moved the chunks. If both ends are on one line, it
    // is already bytes by now.
    if (const std::size_t c = ChunkOf(from.line); chunks_[c].IsSpan())
        Materialize(c, from.line - firstLine_[c]);
}

LineStore::Fragment LineStore::Fragment::Of(std::string text)
{
    Fragment fragment;
    if (!text.empty())
        fragment.pieces.push_back({std::move(text), nullptr, 0, 0});
    return fragment;
}

// Works out where Put would end without touching a store. A span's piece is whole lines, so it
// ends at column 0.
TextPos LineStore::Fragment::After(TextPos at) const
{
    for (const Piece& piece : pieces) {
        if (piece.span) {
            at = {at.line + (piece.to - piece.from), 0};
            continue;
        }
        const auto newlines = static_cast<std::uint64_t>(std::count(piece.text.begin(), piece.text.end(), '\n'));
        if (newlines == 0)
            at.column += piece.text.size();
        else
            at = {at.line + newlines, piece.text.size() - piece.text.rfind('\n') - 1};
    }
    return at;
}

LineStore::Fragment LineStore::Take(TextPos from, TextPos to)
{
    Fragment taken;
    if (!(from < to))
        return taken;
    // Done before the chunk indexes are taken, since cutting a slice shifts them. From here on the
    // first and last chunks are held bytes.
    MaterializeEnds(from, to);
    const std::size_t first = ChunkOf(from.line);
    const std::size_t last = ChunkOf(to.line);
    const std::size_t fromByte = ByteOf(first, from);
    const std::size_t toByte = ByteOf(last, to);
    const auto addText = [&](std::string_view text) {
        if (text.empty())
            return;
        // Neighbouring text is joined into one piece, so a new piece begins only at the start or
        // after a span.
        if (!taken.pieces.empty() && !taken.pieces.back().span)
            taken.pieces.back().text.append(text);
        else
            taken.pieces.push_back({std::string(text), nullptr, 0, 0});
    };
    if (first == last) {
        addText(std::string_view(chunks_[first].text).substr(fromByte, toByte - fromByte));
    } else {
        addText(std::string_view(chunks_[first].text).substr(fromByte));
        for (std::size_t c = first + 1; c < last; ++c) {
            // A slice lying wholly inside is passed on as a reference to its span, so taking
            // millions of listed lines makes no text for them.
            if (chunks_[c].IsSpan())
                taken.pieces.push_back({{}, chunks_[c].span, chunks_[c].spanFrom, chunks_[c].spanTo});
            else
                addText(chunks_[c].text);
        }
        addText(std::string_view(chunks_[last].text).substr(0, toByte));
    }
    Remove(from, to);
    return taken;
}

// Puts the slice's lines before the given line. Within a chunk of 10 lines, before its fifth, this
// leaves chunks of 4 lines, the slice, and 6 lines.
void LineStore::InsertSlice(std::uint64_t line, const Fragment::Piece& slice)
{
    std::size_t c = ChunkOf(line);
    const std::uint64_t local = line - firstLine_[c];
    if (local > 0) {
        // Cut the chunk before the line, so the slice goes between whole lines.
        Chunk& whole = chunks_[c];
        Chunk tail;
        if (whole.IsSpan()) {
            // The tail is made first, because the next line replaces the chunk whose bounds it
            // needs.
            tail = Chunk::Slice(whole.span, whole.spanFrom + local, whole.spanTo);
            whole = Chunk::Slice(whole.span, whole.spanFrom, whole.spanFrom + local);
        } else {
            const std::size_t cut = whole.starts[static_cast<std::size_t>(local)];
            tail.text = whole.text.substr(cut);
            tail.Index();
            tail.utf16 = Utf16Units(tail.text);
            whole.text.resize(cut);
            whole.Index();
            whole.utf16 = Utf16Units(whole.text);
        }
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
        ++c;
    }
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c), Chunk::Slice(slice.span, slice.from, slice.to));
    // Starts one chunk back, at the one that may have been cut and now holds fewer lines.
    Reindex(c == 0 ? 0 : c - 1);
}

TextPos LineStore::Put(TextPos at, const Fragment& fragment)
{
    for (const Fragment::Piece& piece : fragment.pieces) {
        if (!piece.span) {
            at = Insert(at, piece.text);
        } else if (at.column == 0) {
            InsertSlice(at.line, piece);
            at.line += piece.to - piece.from;
        } else {
            // In the middle of a line the first of the span's lines joins what stands before it,
            // so the lines are made into text and inserted as such.
            std::string text;
            piece.span->AppendText(piece.from, piece.to, text);
            at = Insert(at, text);
        }
    }
    return at;
}

void LineStore::Remove(TextPos from, TextPos to)
{
    if (!(from < to))
        return;
    MaterializeEnds(from, to);
    const std::size_t first = ChunkOf(from.line);
    const std::size_t last = ChunkOf(to.line);
    const std::size_t fromByte = ByteOf(first, from);
    const std::size_t toByte = ByteOf(last, to);
    if (first == last) {
        chunks_[first].text.erase(fromByte, toByte - fromByte);
    } else {
        chunks_[first].text.resize(fromByte);
        chunks_[first].text.append(chunks_[last].text, toByte);
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                      chunks_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    chunks_[first].Index();
    chunks_[first].utf16 = Utf16Units(chunks_[first].text);
    SplitIfLarge(first);
    Reindex(first);
}

// Copies the text between two positions without changing any chunk; lines of a span are made
// straight into the result.
std::string LineStore::Text(TextPos from, TextPos to) const
{
    std::string text;
    if (!(from < to))
        return text;
    const std::size_t first = ChunkOf(from.line);
    const std::size_t last = ChunkOf(to.line);
    const std::size_t fromByte = ByteOf(first, from);
    const std::size_t toByte = ByteOf(last, to);
    if (first == last) {
        AppendChunkText(first, fromByte, toByte, text);
        return text;
    }
    AppendChunkText(first, fromByte, static_cast<std::size_t>(chunks_[first].Bytes()), text);
    for (std::size_t c = first + 1; c < last; ++c)
        AppendChunkText(c, 0, static_cast<std::size_t>(chunks_[c].Bytes()), text);
    AppendChunkText(last, 0, toByte, text);
    return text;
}

void LineStore::AppendChunkText(std::size_t chunk, std::size_t from, std::size_t to, std::string& out) const
{
    const Chunk& c = chunks_[chunk];
    if (from >= to)
        return;
    if (!c.IsSpan()) {
        out.append(c.text, from, to - from);
        return;
    }
    // The whole lines that hold the bytes, made, then cut to the bytes asked for.
    const std::uint64_t firstLine = c.span->LineAt(c.spanStartByte + from);
    const std::uint64_t lastLine = c.span->LineAt(c.spanStartByte + to - 1);
    // How far into its first line the range begins. For lines "7\n8\n9\n" and bytes 1 to 5 this is
    // 1: all three lines are made, the "7" is erased, and the resize leaves "\n8\n9".
    const std::size_t skip = static_cast<std::size_t>(c.spanStartByte + from - c.span->ByteOf(firstLine));
    const std::size_t start = out.size();
    c.span->AppendText(firstLine, lastLine + 1, out);
    out.erase(start, skip);
    out.resize(start + (to - from));
}

// Adds up the chunks' units into the offset at which each begins. It fills its table inside a
// const call, so even readers write to the store the first time after a change.
void LineStore::PrepareUtf16() const
{
    if (utf16Ready_)
        return;
    firstUtf16_.resize(chunks_.size());
    std::uint64_t units = 0;
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        firstUtf16_[c] = units;
        units += chunks_[c].utf16;
    }
    utf16Ready_ = true;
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
    // One byte is one unit in a span, so the byte offset serves as it is; held text has to be
    // counted up to the position.
    if (chunks_[c].IsSpan())
        return firstUtf16_[c] + ByteOf(c, pos);
    return firstUtf16_[c] + Utf16Units(std::string_view(chunks_[c].text).substr(0, ByteOf(c, pos)));
}

TextPos LineStore::FromUtf16Offset(std::uint64_t offset) const
{
    PrepareUtf16();
    // An offset past the end becomes the end of the last line, before its '\n', so it always falls
    // within a chunk.
    offset = std::min(offset, Utf16Length());
    const auto after = std::upper_bound(firstUtf16_.begin(), firstUtf16_.end(), offset);
    const auto c = static_cast<std::size_t>(after - firstUtf16_.begin()) - 1;
    const Chunk& chunk = chunks_[c];
    if (chunk.IsSpan()) {
        const std::uint64_t byteInSpan = chunk.spanStartByte + (offset - firstUtf16_[c]);
        const std::uint64_t line = chunk.span->LineAt(byteInSpan);
        return {firstLine_[c] + (line - chunk.spanFrom), static_cast<std::size_t>(byteInSpan - chunk.span->ByteOf(line))};
    }
    std::uint64_t units = firstUtf16_[c];
    std::size_t byte = 0;
    // Walks the chunk a character at a time from its start. An offset in the middle of a surrogate
    // pair ends up after the character, as in ByteOfUtf16.
    while (byte < chunk.text.size() && units < offset) {
        const auto lead = static_cast<unsigned char>(chunk.text[byte]);
        units += lead >= 0xF0 ? 2 : 1;
        ++byte;
        while (byte < chunk.text.size() && IsUtf8Continuation(chunk.text[byte]))
            ++byte;
    }
    const auto line = static_cast<std::size_t>(std::upper_bound(chunk.starts.begin(), chunk.starts.end(), byte) - chunk.starts.begin()) - 1;
    return {firstLine_[c] + line, byte - chunk.starts[line]};
}

}  // namespace window
