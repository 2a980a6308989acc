// Escaping invisible characters.
#include "VisibleText.h"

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

}  // namespace

QString VisibleText(const QString& text)
{
    qsizetype units = 1;
    qsizetype first = 0;
    while (first < text.size() && !Invisible(CodePointAt(text, first, units)))
        first += units;
    if (first == text.size())
        return text;  // nothing to escape, as in nearly every text
    QString shown = text.left(first);
    for (qsizetype i = first; i < text.size(); i += units) {
        const char32_t c = CodePointAt(text, i, units);
        if (Invisible(c))
            shown += Escape(c);
        else
            shown += text.mid(i, units);
    }
    return shown;
}

}  // namespace window
