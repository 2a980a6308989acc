// Byte texts of the core shown as Qt strings: UTF-8, with invalid bytes as U+FFFD.
#pragma once

#include <QString>

#include <string_view>

namespace window {

inline QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace window
