// Window geometry and colour from the stored layout.
#include "Form.h"

#include "Colors.h"

#include <QCloseEvent>
#include <QShowEvent>

namespace window {

TForm::TForm(QWidget* parent) : QWidget(parent) {}

void TForm::SetColor(const QString& name)
{
    color_ = name;
    const QColor color = NamedColor(name, palette());
    if (!color.isValid())
        return;
    QPalette filled = palette();
    filled.setColor(QPalette::Window, color);
    setPalette(filled);
    setAutoFillBackground(true);
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (framed_ || event->spontaneous())
        return;
    framed_ = true;
    const QSize outer = size();
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty())
        resize(outer - frame);
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (handlers_ > 0) {
        closeWaiting_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace window
