// Auto-sizing, plain-text labels.
#include "Label.h"

#include "Colors.h"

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
    if (caption == text() && caption.size() <= kMaxShownCharacters)
        return;  // already shown and sized; runs of short lines repeat their captions
    if (caption.size() > kMaxShownCharacters)
        setText(caption.left(kMaxShownCharacters - 1) + QChar(0x2026));
    else
        setText(caption);
    if (text().isEmpty()) {
        resize(emptySize_);
        return;
    }
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(text()), metrics.height());
}

}  // namespace window
