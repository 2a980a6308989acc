// Window geometry and colour from the stored layout.
#include "Form.h"

#include "Colors.h"
#include "platform/FrameRequest.h"
#include "platform/FrameWatch.h"
#include "Application.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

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

// Drops the user's input on its way to one window while it is installed.
class InputRefusal : public QObject {
public:
    InputRefusal(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Text composed by an input method (compose key, dead keys, ibus) comes as an event of
        // its own that is neither spontaneous nor an input event, and it is the user's too.
        const bool users = event->type() == QEvent::InputMethod || (event->spontaneous() && event->isInputEvent());
        if (!users)
            return false;
        if (watched == window_->windowHandle())
            return true;
        const auto* widget = qobject_cast<QWidget*>(watched);
        return widget && OwnedPopupOrSelf(widget->window());
    }

public:
    // The window itself, or a popup (a context menu, a list) opened from it, which is a window
    // of its own; its boxes are not popups and take the user's answer.
    bool OwnedPopupOrSelf(const QWidget* window) const
    {
        for (; window; window = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
            if (window == window_)
                return true;
            if (window->windowType() != Qt::Popup)
                return false;
        }
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

TForm::~TForm()
{
    StopRun();
}

TForm::TForm(QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(FormAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // A box that is up blocks the window, and Qt drops a close of a blocked window: it is
    // heard of here and carried out when the window is busy no more.
    closeRequests_ = std::make_unique<CloseRequestWatch>(this, [this] {
        if (busy_ > 0)
            CloseWaits();
    });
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

bool TForm::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !iconAsked_) {
        iconAsked_ = true;
        // After this frame, which is on its way to the screen by the time the timer fires.
        QTimer::singleShot(0, this, [this] { TApplication::ShowIcon(Busy()); });
    }
    return handled;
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

void TForm::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (visible && !server_.isNull())
        AllowEveryServerSize(this, server_.topLeft(), server_.size());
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
    QSize client = outer.size() - decoration;
    const qreal ratio = devicePixelRatioF();
    const QMargins sides = ratio != std::floor(ratio) ? ServerFrameExtents(this) : QMargins();
    if (!sides.isNull()) {
        // At a fractional scale the frame's sides and the client's size, each rounded to Qt's
        // pixels, miss the stored size by a pixel or two: the client is sized on the server,
        // from the stored size and the frame there, rounded once. Qt's own size is the one it
        // will read back from the server's, so it sees nothing to put right.
        const QSize server(qRound(outer.width() * ratio) - sides.left() - sides.right(),
                           qRound(outer.height() * ratio) - sides.top() - sides.bottom());
        server_ = QRect(QPoint(qRound(outer.left() * ratio) + sides.left(), qRound(outer.top() * ratio) + sides.top()), server);
        client = QSize(qRound(server.width() / ratio), qRound(server.height() / ratio));
    }
    resize(client);
    // A top-level window's position is that of its frame.
    move(outer.topLeft());
    if (!sides.isNull() && isVisible())
        SetServerClientSize(this, server_.size());
}

void TForm::BeginBusy()
{
    if (busy_ == 0) {
        if (!inputRefusal_)
            inputRefusal_ = new InputRefusal(this, this);
        QCoreApplication::instance()->installEventFilter(inputRefusal_);
        // A menu left open would be a way in while the window is busy: it goes, as a click
        // elsewhere would close it.
        const auto* refusal = static_cast<InputRefusal*>(inputRefusal_);
        while (QWidget* popup = QApplication::activePopupWidget()) {
            if (popup == this || !refusal->OwnedPopupOrSelf(popup) || !popup->close())
                break;
        }
    }
    ++busy_;
}

void TForm::EndBusy()
{
    if (--busy_ > 0)
        return;
    QCoreApplication::instance()->removeEventFilter(inputRefusal_);
    if (std::exchange(closeWaiting_, false))
        close();
}

void TForm::StartRun(std::function<std::exception_ptr()> body, std::function<void(std::exception_ptr)> ended)
{
    RunStarting();
    run_.Start(std::move(body), std::move(ended));
}

void TForm::CloseWaits() noexcept
{
    closeWaiting_ = true;
    run_.CancelWaits();
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (busy_ > 0) {
        CloseWaits();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace window
