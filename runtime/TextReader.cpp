// Line reading over POSIX file descriptors.
#include "TextReader.h"

#include "Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {

constexpr char kCtrlZ = '\x1A';

}  // namespace

TextReader::TextReader(const char* path, std::size_t bufferSize)
    : buffer_(std::make_unique_for_overwrite<char[]>(bufferSize == 0 ? 1 : bufferSize)), capacity_(bufferSize == 0 ? 1 : bufferSize)
{
    do
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw EInOutError::FromErrno(errno);
    // A directory opens for reading here but is no file to read: refuse it as the open itself.
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int err = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd_);
        fd_ = -1;
        throw EInOutError::FromErrno(err);
    }
}

TextReader::~TextReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TextReader::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throw EInOutError::FromErrno(errno);
}

bool TextReader::Fill()
{
    if (fd_ < 0)
        throw EInOutError(103);  // not open
    ssize_t got;
    do
        got = ::read(fd_, buffer_.get(), capacity_);
    while (got < 0 && errno == EINTR);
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

void TextReader::ReadLine(std::string& line)
{
    line.clear();
    while (!AtEnd()) {
        const char* const data = buffer_.get();
        std::size_t stop = pos_;
        while (stop < end_ && data[stop] != '\n' && data[stop] != '\r' && data[stop] != kCtrlZ)
            ++stop;
        line.append(data + pos_, stop - pos_);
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
