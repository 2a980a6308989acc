// The exception classes that the run-time layer raises: file failures and invalid integer texts.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace rtl {

// Base of every failure the program reports; its message is what the error display shows.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// A failed file operation. The code is either the platform's own (100, 101, 106) or the
// system's error translated to the matching code, and the message follows the code.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    EInOutError(int errorCode, std::string message);
    int ErrorCode() const noexcept { return errorCode_; }

    // Builds the error for a failed system call from its errno value.
    static EInOutError FromErrno(int err);

private:
    int errorCode_;
};

// A text that does not convert.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The message that belongs to an I/O error code.
std::string InOutErrorText(int errorCode);

// The code of the table that means the same as a system error (errno value), or 0 where none does.
int InOutErrorCode(int err) noexcept;

}  // namespace rtl
