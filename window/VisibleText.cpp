// Escaping invisible characters and bytes that are not UTF-8.
#include "VisibleText.h"

#include "text/Utf8.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace window {

namespace {

bool Invisible(char32_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;  // printable ASCII, the space included: the common case
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The code point at i, and how many UTF-16 units it takes.
char32_t CodePointAt(const QString& text, qsizetype i, qsizetype& units)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    units = 1;
    return c.unicode();
}

QString Escape(char32_t c)
{
    const bool basic = c <= 0xFFFF;
    return (basic ? QStringLiteral("\\u") : QStringLiteral("\\U")) +
           QString::number(c, 16).toUpper().rightJustified(basic ? 4 : 8, u'0');
}

bool PrintableAscii(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

}  // namespace

QString VisibleText(std::string_view bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return PrintableAscii(static_cast<unsigned char>(b)); }))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));  // nearly every text
    QString shown;
    shown.reserve(static_cast<qsizetype>(bytes.size()));
    // Each run of well-formed UTF-8 is shown as text, whose characters may join; a byte that
    // is not UTF-8 stands on its own.
    QString run;
    for (std::size_t i = 0; i < bytes.size();) {
        // Decoded here, not by QString::fromUtf8, which drops a byte-order mark at the start.
        run.clear();
        for (std::size_t length = 0; i < bytes.size(); i += length) {
            const char32_t c = text::DecodeUtf8(bytes.substr(i), length);
            if (length == 0)
                break;
            if (c > 0xFFFF)
                run += QString::fromUcs4(&c, 1);
            else
                run += QChar(static_cast<char16_t>(c));
        }
        if (!run.isEmpty()) {
            shown += VisibleText(run);
            continue;
        }
        shown += QStringLiteral("\\x") +
                 QString::number(static_cast<unsigned char>(bytes[i]), 16).toUpper().rightJustified(2, u'0');
        ++i;
    }
    return shown;
}

QString VisibleText(const QString& text)
{
    qsizetype units = 1;
    qsizetype first = 0;
    while (first < text.size() && !Invisible(CodePointAt(text, first, units)))
        first += units;
    if (first == text.size())
        return text;  // nothing to escape, as in nearly every text
    // An invisible character is escaped where it stands on its own: in a character as the
    // reader sees it (a grapheme cluster) that shows nothing else. Where it joins visible
    // characters into one (an emoji sequence's joiners, a flag's tags, a non-joiner between
    // letters), escaping it would break what is shown.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    clusters.setPosition(first);
    if (!clusters.isAtBoundary())
        clusters.toPreviousBoundary();
    qsizetype start = clusters.position();
    QString shown = text.left(start);
    for (qsizetype end = clusters.toNextBoundary(); end > start; start = end, end = clusters.toNextBoundary()) {
        bool ink = false;
        bool hidden = false;
        for (qsizetype i = start; i < end; i += units) {
            const char32_t c = CodePointAt(text, i, units);
            const bool invisible = Invisible(c);
            hidden = hidden || invisible;
            ink = ink || (!invisible && c != u' ');
        }
        if (!hidden || ink) {
            shown += QStringView(text).sliced(start, end - start);
            continue;
        }
        for (qsizetype i = start; i < end; i += units) {
            const char32_t c = CodePointAt(text, i, units);
            if (Invisible(c))
                shown += Escape(c);
            else
                shown += text.mid(i, units);
        }
    }
    return shown;
}

}  // namespace window
