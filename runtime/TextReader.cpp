// Line reading over POSIX file descriptors.
#include "TextReader.h"

#include "Descriptor.h"
#include "Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtl {

namespace {

constexpr char kCtrlZ = '\x1A';

// The first LF, CR or Ctrl-Z in [from, end), or end. Lines may be a gigabyte long, so it looks
// at 16 bytes at a time where it can.
std::size_t LineBreakFrom(const char* data, std::size_t from, std::size_t end) noexcept
{
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i eof = _mm_set1_epi8(kCtrlZ);
    for (; i + 16 <= end; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)), _mm_cmpeq_epi8(bytes, eof));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < end && data[i] != '\n' && data[i] != '\r' && data[i] != kCtrlZ)
        ++i;
    return i;
}

}  // namespace

TextReader::TextReader(const char* path, std::size_t bufferSize)
    : buffer_(std::make_unique_for_overwrite<char[]>(bufferSize == 0 ? 1 : bufferSize)), capacity_(bufferSize == 0 ? 1 : bufferSize)
{
    // O_NONBLOCK: opening a named pipe must not wait for a writer; the file type is checked
    // before anything is read. Reading a file never finds it not ready, so it stays on.
    fd_ = OpenFollowingLinksSafely(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw EInOutError::FromErrno(errno);
    struct stat info {};
    int err = 0;
    if (::fstat(fd_, &info) != 0)
        err = errno;
    else if (!S_ISREG(info.st_mode))
        err = EACCES;  // a folder, pipe, socket or device is no file to read
    if (err != 0) {
        ::close(fd_);
        fd_ = -1;
        throw EInOutError::FromErrno(err);
    }
    identity_ = {info.st_dev, info.st_ino};
}

TextReader::~TextReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TextReader::Close()
{
    CloseOrThrow(fd_);
}

bool TextReader::Fill()
{
    if (fd_ < 0)
        throw EInOutError(103);  // not open
    const ssize_t got = ReadWaiting(fd_, buffer_.get(), capacity_);
    if (got < 0)
        throw EInOutError::FromErrno(errno);
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got > 0;
}

bool TextReader::Eof()
{
    return AtEnd() || buffer_[pos_] == kCtrlZ;
}

namespace {

class StringSink final : public TextReader::LineSink {
public:
    explicit StringSink(std::string& line) : line_(line) {}
    void Take(std::string_view piece) override { line_.append(piece); }

private:
    std::string& line_;
};

}  // namespace

void TextReader::ReadLine(std::string& line)
{
    line.clear();
    StringSink sink(line);
    ReadLine(sink);
}

void TextReader::ReadLine(LineSink& sink)
{
    while (!AtEnd()) {
        const char* const data = buffer_.get();
        const std::size_t stop = LineBreakFrom(data, pos_, end_);
        if (stop > pos_)
            sink.Take({data + pos_, stop - pos_});
        pos_ = stop;
        if (stop == end_)
            continue;
        const char c = data[pos_++];
        if (c == '\n')
            return;
        if (c == '\r') {
            if (!AtEnd() && buffer_[pos_] == '\n') {
                ++pos_;
                return;
            }
            continue;  // a lone CR is dropped and the line goes on
        }
        SkipRestOfLine();
        return;
    }
}

void TextReader::SkipRestOfLine()
{
    while (!AtEnd()) {
        const char c = buffer_[pos_];
        if (c == kCtrlZ)
            return;  // left in place: it ends the input
        ++pos_;
        if (c == '\n')
            return;
    }
}

}  // namespace rtl
