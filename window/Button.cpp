// The button's keys.
#include "Button.h"

#include <QKeyEvent>

namespace window {

void TButton::keyPressEvent(QKeyEvent* event)
{
    // Outside a dialog Qt leaves Enter to the default button; on the original platform the
    // focused button takes it. A held key does not repeat the click.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace window
