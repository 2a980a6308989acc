// Auto-sizing, plain-text labels.
#include "Label.h"

#include "Colors.h"
#include "VisibleText.h"

#include <QFontMetrics>

namespace window {

TLabel::TLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);  // a caption read from a file must never load images or links
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setIndent(0);
}

void TLabel::SetColor(const QString& name)
{
    color_ = name;
    ApplyColor();
}

void TLabel::ApplyColor()
{
    const QColor color = NamedColor(color_, palette());
    setAutoFillBackground(color.isValid());
    if (color.isValid()) {
        QPalette filled = palette();
        filled.setColor(QPalette::Window, color);
        setPalette(filled);
    }
}

void TLabel::SetCaption(const QString& caption)
{
    if (emptySize_.isEmpty())
        emptySize_ = size();  // the stored size stands for a label without caption
    QString shown = VisibleText(caption);
    if (shown.size() > kMaxShownCharacters)
        shown = shown.left(kMaxShownCharacters - 1) + QChar(0x2026);
    if (shown == text())
        return;  // already shown and sized; runs of short lines repeat their captions
    setText(shown);
    if (text().isEmpty()) {
        resize(emptySize_);
        return;
    }
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(text()), metrics.height());
}

}  // namespace window
