// Window geometry and colour from the stored layout.
#include "Form.h"

#include "Colors.h"
#include "FrameRequest.h"
#include "FrameWatch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>

namespace window {

namespace {

// Assistive technology takes a plain widget for a filler; a form is a window (a frame), named
// by its title.
QAccessibleInterface* FormAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("window::TForm") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

TForm::TForm(QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(FormAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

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
    if (placed_ || event->spontaneous())
        return;
    placed_ = true;
    stored_ = QRect(pos(), size());
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // Asked of the window manager before the window first shows, so that it shows at its final
    // size; the frame it then puts around the window is still watched for.
    const bool known = !frame.isNull();
    if (!known)
        frame = RequestFrameExtents(this);
    PlaceFrame(frame);
    if (!known)
        new FrameWatch(this, [this](QMargins watched) { PlaceFrame(watched); });
}

void TForm::PlaceFrame(QMargins frame)
{
    const QSize decoration(frame.left() + frame.right(), frame.top() + frame.bottom());
    QRect outer = stored_;
    const QScreen* screen = QGuiApplication::screenAt(stored_.center());
    if (!screen)
        screen = this->screen();
    if (screen) {
        // Qt gives the frame's sides in its own whole pixels; at a scale above 1 a border
        // thinner than one of them is rounded, so a window pushed to an edge keeps a pixel
        // away from it.
        const int inset = devicePixelRatio() > 1 ? 1 : 0;
        const QRect area = screen->availableGeometry().adjusted(inset, inset, -inset, -inset);
        if (!screen->availableGeometry().contains(outer)) {
            outer.setSize(outer.size().boundedTo(area.size()));
            outer.moveLeft(std::clamp(outer.left(), area.left(), area.right() + 1 - outer.width()));
            outer.moveTop(std::clamp(outer.top(), area.top(), area.bottom() + 1 - outer.height()));
        }
    }
    resize(outer.size() - decoration);
    // A top-level window's position is that of its frame.
    move(outer.topLeft());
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
