// Byte texts of the core shown as Qt strings: UTF-8, with invalid bytes as U+FFFD.
#pragma once

#include "text/LineStore.h"

#include <QString>
#include <QStringDecoder>

#include <string_view>

namespace window {

// A byte-order mark at the start is kept as a character: QString::fromUtf8 would drop it, and
// the text would then be shorter than the bytes it stands for.
inline QString FromUtf8(std::string_view text)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}
inline QString FromUtf8(const text::LineText& line)
{
    return FromUtf8(line.View());
}

}  // namespace window
