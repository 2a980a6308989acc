// The application object and its message boxes.
#include "Application.h"

#include "Form.h"
#include "Utf8.h"

#include "runtime/Exceptions.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>

#include <new>
#include <stdexcept>

namespace window {

TApplication* Application = nullptr;

namespace {

QString Shortened(const QString& text)
{
    constexpr int keep = TApplication::kMaxMessageCharacters / 2;
    if (text.size() <= TApplication::kMaxMessageCharacters)
        return text;
    return text.left(keep) + QStringLiteral(" … ") + text.right(keep);
}

// A message box that centres itself on the screen once it knows its final size.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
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

void TApplication::ShowBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowTitle(title_);
    // A close asked for during the run waits among the window system's events; once the box is
    // up its window is blocked and Qt would drop the close. Taking the waiting events now (but
    // no input, which stays for the box's loop) lets the form note it for after the box.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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
    CentredMessageBox box(QMessageBox::NoIcon, title_, Shortened(text), QMessageBox::NoButton, owner);
    ShowBox(box);
}

void TApplication::ShowException(const std::exception& error, QWidget* owner)
{
    // The run-time layer's messages may hold NUL bytes, which what() would end the text at.
    const auto* own = dynamic_cast<const rtl::Exception*>(&error);
    const QString text = own ? FromUtf8(own->Message()) : QString::fromUtf8(error.what());
    CentredMessageBox box(QMessageBox::Critical, title_, Shortened(ErrorDisplayText(text)), QMessageBox::NoButton, owner);
    ShowBox(box);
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
