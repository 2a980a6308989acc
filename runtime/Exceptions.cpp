// Error codes and texts of the run-time layer's exceptions.
#include "Exceptions.h"

#include <cerrno>

namespace rtl {

EInOutError::EInOutError(int errorCode) : EInOutError(errorCode, InOutErrorText(errorCode)) {}

EInOutError::EInOutError(int errorCode, std::string message)
    : Exception(std::move(message)), errorCode_(errorCode)
{
}

EInOutError EInOutError::FromErrno(int err)
{
    // An errno value may collide with a code of the table (EIO is 5): only mapped ones take
    // the table's text, the rest keep the system's number.
    if (const int code = InOutErrorCode(err); code != 0)
        return EInOutError(code);
    return EInOutError(err, "I/O error " + std::to_string(err));
}

std::string InOutErrorText(int errorCode)
{
    switch (errorCode) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(errorCode);
    }
}

int InOutErrorCode(int err) noexcept
{
    switch (err) {
    case ENOENT: return 2;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    default: return 0;
    }
}

}  // namespace rtl
