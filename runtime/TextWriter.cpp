// Line writing over POSIX file descriptors.
#include "TextWriter.h"

#include "Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace rtl {

TextWriter::TextWriter(const char* path)
{
    do
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw EInOutError::FromErrno(errno);
}

TextWriter::~TextWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TextWriter::WriteLine(std::string_view text)
{
    if (fd_ < 0)
        throw EInOutError(103);  // not open
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t put = ::write(fd_, data, left);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError::FromErrno(errno);
        }
        if (put == 0)
            throw EInOutError(101);
        data += put;
        left -= static_cast<std::size_t>(put);
    }
}

void TextWriter::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throw EInOutError::FromErrno(errno);
}

}  // namespace rtl
