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
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int err = put < 0 ? errno : ENOSPC;
            if (left != line.size() && ::ftruncate(fd_, written_) == 0)
                ::lseek(fd_, written_, SEEK_SET);
            throw EInOutError::FromErrno(err);
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    written_ += static_cast<long long>(line.size());
}

void TextWriter::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throw EInOutError::FromErrno(errno);
}

}  // namespace rtl
