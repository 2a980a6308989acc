// Buffered line writing over POSIX file descriptors.
#include "TextWriter.h"

#include "Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rtl {

TextWriter::TextWriter(const char* path) : lastWrite_(std::chrono::steady_clock::now())
{
    do
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw EInOutError::FromErrno(errno);
    buffer_.reserve(kBufferBytes + 64);
}

TextWriter::~TextWriter()
{
    if (fd_ < 0)
        return;
    try {
        Flush();
    } catch (const EInOutError&) {
        // Already failing: the error that unwinds the caller is the one to report.
    }
    ::close(fd_);
}

void TextWriter::WriteLine(std::string_view text)
{
    if (fd_ < 0)
        throw EInOutError(103);  // not open
    buffer_.append(text).append("\r\n");
    const auto now = std::chrono::steady_clock::now();
    if (buffer_.size() >= kBufferBytes || now - lastWrite_ >= kFlushInterval)
        Flush();
}

void TextWriter::Flush()
{
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t put = ::write(fd_, data, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int err = put < 0 ? errno : ENOSPC;
            // Keep the whole lines that made it; a part of one is taken back.
            const std::string_view done(buffer_.data(), buffer_.size() - left);
            const std::size_t whole = done.rfind('\n') == std::string_view::npos ? 0 : done.rfind('\n') + 1;
            written_ += static_cast<long long>(whole);
            if (whole != done.size() && ::ftruncate(fd_, written_) == 0)
                ::lseek(fd_, written_, SEEK_SET);
            buffer_.clear();
            throw EInOutError::FromErrno(err);
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    written_ += static_cast<long long>(buffer_.size());
    buffer_.clear();
    lastWrite_ = std::chrono::steady_clock::now();
}

void TextWriter::Close()
{
    if (fd_ < 0)
        return;
    try {
        Flush();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw EInOutError::FromErrno(errno);
}

}  // namespace rtl
