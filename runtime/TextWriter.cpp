// Line writing over POSIX file descriptors, and the checks made before a file is emptied.
#include "TextWriter.h"

#include "Descriptor.h"
#include "Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

TextWriter::TextWriter(const char* path, std::optional<FileIdentity> notSameAs)
{
    // Before the open: once the descriptor is held, nothing here may throw but the refusals below.
    line_.reserve(32);
    // Without O_TRUNC: the file is emptied only once it is known to be no other name of the input.
    const int fd = OpenFollowingLinksSafely(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EInOutError::FromErrno(errno);
    struct stat info {};
    int err = 0;
    if (::fstat(fd, &info) != 0)
        err = errno;
    else if (notSameAs && *notSameAs == FileIdentity{info.st_dev, info.st_ino})
        err = EACCES;
    else if (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        throw EInOutError::FromErrno(err);
    }
    fd_ = fd;
}

TextWriter::~TextWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TextWriter::WriteLine(std::string_view text)
{
    line_.assign(text).append("\r\n");
    WriteLines(line_);
}

void TextWriter::WriteLines(std::string_view lines)
{
    if (fd_ < 0)
        throw EInOutError(103);  // not open
    const char* data = lines.data();
    std::size_t left = lines.size();
    while (left > 0) {
        // Left non-blocking from the open: a pipe or device that takes nothing yet is waited
        // for where a close of the window can end the wait.
        const ssize_t put = WriteWaiting(fd_, data, left);
        if (put <= 0) {
            const int err = put < 0 ? errno : ENOSPC;
            // The whole lines before the one that failed stay; the part of it that made it is taken back.
            const std::string_view done = lines.substr(0, lines.size() - left);
            const std::size_t whole = done.rfind('\n') + 1;  // 0 when no line end made it
            written_ += static_cast<long long>(whole);
            if (whole != done.size() && ::ftruncate(fd_, written_) == 0)
                ::lseek(fd_, written_, SEEK_SET);
            throw EInOutError::FromErrno(err);
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    written_ += static_cast<long long>(lines.size());
}

void TextWriter::Close()
{
    CloseOrThrow(fd_);
}

}  // namespace rtl
