// The application object and its message boxes.
#include "Application.h"

#include "Form.h"
#include "FrameRequest.h"
#include "FrameWatch.h"
#include "Utf8.h"
#include "VisibleText.h"

#include "runtime/Exceptions.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QResizeEvent>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>

#include <new>
#include <stdexcept>

namespace window {

TApplication* Application = nullptr;

namespace {

// A message box's text as it is shown: invisible characters escaped, cut in the middle so that
// the box fits on the screen, unbroken runs given places to wrap inside the box's width, and
// the paragraph kept left to right whatever letters it holds.
QString BoxText(const QString& message, const QFont& font, const QScreen* screen)
{
    const QFontMetrics metrics(font);
    const QSize area = screen ? screen->availableGeometry().size() : QSize(800, 600);
    // The width a message box wraps its text at, a little less than its own soft limit.
    const int wrapWidth = std::max(100, std::min(area.width() / 2, 500) - 60);
    // Room for the text in two thirds of the screen's height.
    const int lines = std::max(4, area.height() * 2 / 3 / std::max(1, metrics.lineSpacing()));
    const auto fits = static_cast<qsizetype>(lines) * wrapWidth / std::max(1, metrics.horizontalAdvance(u'0'));
    const qsizetype most = std::min<qsizetype>(TApplication::kMaxMessageCharacters, std::max<qsizetype>(40, fits));

    QString text = VisibleText(message);
    if (text.size() > most)
        text = text.left(most / 2) + QStringLiteral(" … ") + text.right(most / 2);

    QString shown;
    shown.reserve(text.size() + text.size() / 32 + 1);
    // A wrapped message takes its direction from its first strong letter: a left-to-right mark
    // keeps one that holds right-to-left letters reading left to right.
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.direction() == QChar::DirR || c.direction() == QChar::DirAL; }))
        shown += QChar(0x200E);
    int run = 0;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\n') {
            run = 0;
        } else {
            run += metrics.horizontalAdvance(c);
            if (run > wrapWidth) {
                shown += QChar(0x200B);  // zero-width space: a place to wrap a long run
                run = metrics.horizontalAdvance(c);
            }
        }
        shown += c;
    }
    return shown;
}

// A message box centred on the screen by its outer frame: the frame the window manager says it
// will give the box, or, where it cannot say, that of the window the box belongs to, so that it
// seldom has to move once the real frame is known. A box that changes its size after it is
// shown (its layout settles then) is centred again.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (event->spontaneous())
            return;
        frame_ = RequestFrameExtents(this);
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (frame_.isNull() && owner && owner->windowHandle())
            frame_ = owner->windowHandle()->frameMargins();
        centring_ = true;
        Centre();
        new FrameWatch(this, [this](QMargins frame) {
            frame_ = frame;
            Centre();
        });
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QMessageBox::resizeEvent(event);
        if (centring_)
            Centre();
    }

private:
    void Centre()
    {
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QSize outer = size() + QSize(frame_.left() + frame_.right(), frame_.top() + frame_.bottom());
        const QPoint corner = screen->availableGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2);
        // Placed by its client area, from the frame as read here: a move() by the frame's
        // corner would rest on Qt's own reading of the frame at that moment, which is at times
        // not there yet.
        setGeometry(QRect(corner + QPoint(frame_.left(), frame_.top()), size()));
    }

    QMargins frame_;
    bool centring_ = false;
};

// Drops the user's input on its way to a widget while it is installed; everything else passes.
class InputDropper : public QObject {
protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        return event->spontaneous() && event->isInputEvent();
    }
};

}  // namespace

QString ApplicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorDisplayText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

TApplication::TApplication(int& argc, char** argv) : qt_(argc, argv)
{
    title_ = ApplicationTitle(QCoreApplication::applicationFilePath());
    // The stored layout names "MS Sans Serif"; where it is missing, fall back on fonts of the
    // same build rather than whatever fontconfig picks first.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    Application = this;
}

TApplication::~TApplication()
{
    forms_.clear();
    Application = nullptr;
}

void TApplication::AddForm(std::unique_ptr<TForm> form)
{
    forms_.push_back(std::move(form));
}

int TApplication::Run()
{
    if (!forms_.empty())
        forms_.front()->show();
    return QApplication::exec();
}

void TApplication::ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* owner)
{
    CentredMessageBox box(icon, title_, {}, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(text, box.font(), owner ? owner->screen() : nullptr));
    // A close asked for during the run waits among the window system's events, and X holds it
    // back with the user's input; once the box is up its window is blocked and Qt would drop
    // the close. Taking the waiting events now lets the form note the close for after the run.
    // The input that waited is dropped, as the blocked window would drop it.
    {
        InputDropper dropper;
        QCoreApplication::instance()->installEventFilter(&dropper);
        QCoreApplication::processEvents();
        QCoreApplication::instance()->removeEventFilter(&dropper);
    }
    box.exec();
}

void TApplication::BeginHandler(TForm* form) noexcept
{
    if (form)
        form->BeginHandler();
}

void TApplication::EndHandler(TForm* form) noexcept
{
    if (form && form->EndHandler())
        form->close();
}

void TApplication::ShowMessage(const QString& text, QWidget* owner)
{
    ShowBox(QMessageBox::NoIcon, text, owner);
}

void TApplication::ShowException(const std::exception& error, QWidget* owner)
{
    // The run-time layer's messages may hold NUL bytes, which what() would end the text at.
    const auto* own = dynamic_cast<const rtl::Exception*>(&error);
    const QString text = own ? FromUtf8(own->Message()) : QString::fromUtf8(error.what());
    ShowBox(QMessageBox::Critical, ErrorDisplayText(text), owner);
}

void TApplication::ShowRefusal(const QString& text, QWidget* owner)
{
    auto* box = new CentredMessageBox(QMessageBox::Warning, title_, {}, QMessageBox::Ok, owner ? owner->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setText(BoxText(text, box->font(), owner ? owner->screen() : nullptr));
    box->open();
}

void TApplication::HandleException(TForm* form, std::exception_ptr error) noexcept
{
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::bad_alloc&) {
            // The memory is back once the run has unwound; what the user needs is the cause.
            ShowException(rtl::Exception(std::string(kOutOfMemoryText)), form);
        } catch (const std::exception& failure) {
            ShowException(failure, form);
        } catch (...) {
            ShowException(std::runtime_error("Unknown exception"), form);
        }
    } catch (...) {
        // Not even the error display could be shown; the window goes on as before.
    }
}

}  // namespace window
