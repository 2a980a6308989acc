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

namespace {

QString Cut(QString shown)
{
    if (shown.size() > TLabel::kMaxShownCharacters)
        shown = shown.left(TLabel::kMaxShownCharacters - 1) + QChar(0x2026);
    return shown;
}

}  // namespace

void TLabel::SetCaption(const QString& caption)
{
    ShowText(Cut(VisibleText(caption)));
}

QString TLabel::ShownCaption(std::string_view caption)
{
    // No byte makes less than a third of a UTF-16 unit, so what lies past this many bytes is cut
    // anyway; a caption of 64 KiB is not escaped whole to show 4 KiB of it.
    constexpr std::size_t kEnough = 4 * static_cast<std::size_t>(kMaxShownCharacters);
    return Cut(VisibleText(caption.substr(0, kEnough)));
}

void TLabel::ShowText(const QString& shown)
{
    if (emptySize_.isEmpty())
        emptySize_ = size();  // the stored size stands for a label without caption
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
