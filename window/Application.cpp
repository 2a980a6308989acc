// The application object and its message boxes.
#include "Application.h"

#include "Form.h"
#include "FrameRequest.h"
#include "FrameWatch.h"
#include "VisibleText.h"

#include "runtime/Exceptions.h"

#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace window {

TApplication* Application = nullptr;

namespace {

// Where a message box's text wraps, and how many characters of it are shown: a little less
// than the box's own soft limit on its width, and what fills two thirds of the screen's height.
struct BoxFit {
    int wrapWidth = 0;
    qsizetype characters = 0;
};

BoxFit FitFor(const QFont& font, const QScreen* screen)
{
    const QFontMetrics metrics(font);
    const QSize area = screen ? screen->availableGeometry().size() : QSize(800, 600);
    BoxFit fit;
    fit.wrapWidth = std::max(100, std::min(area.width() / 2, 500) - 60);
    const int lines = std::max(4, area.height() * 2 / 3 / std::max(1, metrics.lineSpacing()));
    const auto fits = static_cast<qsizetype>(lines) * fit.wrapWidth / std::max(1, metrics.horizontalAdvance(u'0'));
    fit.characters = std::min<qsizetype>(TApplication::kMaxMessageCharacters, std::max<qsizetype>(40, fits));
    return fit;
}

// A text too long for the box, cut in the middle, both ends kept and the cut marked.
QString CutToFit(const QString& text, qsizetype most)
{
    if (text.size() <= most)
        return text;
    return text.left(most / 2) + QStringLiteral(" … ") + text.right(most / 2);
}

// Lays out and paints a box's label itself, its text as it is: wrapped at word boundaries
// where it can be and anywhere in a run too long for a line, the paragraph left to right
// whatever letters it holds. Qt's label would wrap at spaces only, and take the paragraph's
// direction from its first strong letter.
class BoxTextLayout : public QObject {
public:
    BoxTextLayout(QLabel* label, int wrapWidth) : QObject(label), label_(label)
    {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setLayoutDirection(Qt::LeftToRight);
        QTextLayout natural;
        const int width = std::min(wrapWidth, static_cast<int>(std::ceil(LayOut(natural, 1e6).width())));
        QTextLayout wrapped;
        const int height = static_cast<int>(std::ceil(LayOut(wrapped, width).height()));
        const QMargins margins = label->contentsMargins();
        label->setFixedSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        QPainter painter(label_);
        painter.setPen(label_->palette().color(label_->foregroundRole()));
        const QRect area = label_->contentsRect();
        QTextLayout layout;
        LayOut(layout, area.width());
        layout.draw(&painter, area.topLeft());
        return true;
    }

private:
    // The size the lines take at a width.
    QSizeF LayOut(QTextLayout& layout, qreal width) const
    {
        QString text = label_->text();
        text.replace(u'\n', QChar::LineSeparator);  // a line end in the text starts a new line
        layout.setText(text);
        layout.setFont(label_->font());
        QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        qreal y = 0;
        qreal widest = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        return {widest, y};
    }

    QLabel* label_;
};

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
        if (windowTitle().isEmpty())
            ShowEmptyServerTitle(this);  // the title rule's result, even where it is empty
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

}  // namespace

QString ApplicationTitle(std::string_view executablePath)
{
    std::string_view name = executablePath.substr(executablePath.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    std::string title;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = Utf8CharacterLength(name.substr(i));
        if (length == 0) {
            title += name[i++];  // a byte that is no character has no case
            continue;
        }
        const std::string_view character = name.substr(i, length);
        if (i == 0)
            title += character;
        else
            title += QString::fromUtf8(character.data(), static_cast<qsizetype>(length)).toLower().toStdString();
        i += length;
    }
    return VisibleText(title);
}

QString ErrorDisplayText(std::string_view message)
{
    // A character past ASCII ends in a byte past 0x7F, and so does a byte that is not UTF-8.
    const bool fullStop = !message.empty() && static_cast<unsigned char>(message.back()) > '.';
    return VisibleText(message) + (fullStop ? QStringLiteral(".") : QString());
}

namespace {

// The executable's path as the bytes the kernel has for it: Qt's own path is text, which has
// lost the bytes of a name that is not UTF-8.
std::string ExecutablePath()
{
    std::string path(4096, '\0');
    const ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= path.size())
        return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    path.resize(static_cast<std::size_t>(got));
    // An executable replaced while it runs (by a new build) is named as it was.
    constexpr std::string_view kDeleted = " (deleted)";
    struct stat info {};
    if (path.ends_with(kDeleted) && ::lstat(path.c_str(), &info) != 0)
        path.resize(path.size() - kDeleted.size());
    return path;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : qt_(argc, argv)
{
    title_ = ApplicationTitle(ExecutablePath());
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

std::unique_ptr<QMessageBox> TApplication::MakeBox(QMessageBox::Icon icon, const QString& text, QWidget* parent) const
{
    auto box = std::make_unique<CentredMessageBox>(icon, title_, QString(), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    const BoxFit fit = FitFor(box->font(), parent ? parent->screen() : nullptr);
    box->setText(CutToFit(text, fit.characters));
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        new BoxTextLayout(label, fit.wrapWidth);
    return box;
}

void TApplication::ShowBox(QMessageBox::Icon icon, const QString& text, TForm* owner, std::function<void()> dismissed)
{
    std::unique_ptr<QMessageBox> box = MakeBox(icon, text, owner);
    box->setWindowModality(Qt::ApplicationModal);
    ShowBusy(std::move(box), owner, std::move(dismissed));
}

void TApplication::ShowBusy(std::unique_ptr<QMessageBox> box, TForm* owner, std::function<void()> dismissed)
{
    // The window is busy from here until the box is dismissed; a box that cannot be shown
    // leaves it as it was.
    QObject::connect(box.get(), &QDialog::finished, box.get(), [owner, dismissed = std::move(dismissed)] {
        if (dismissed)
            dismissed();
        EndBusy(owner);
    });
    BeginBusy(owner);
    try {
        box->show();
    } catch (...) {
        EndBusy(owner);
        throw;
    }
    box.release();
}

void TApplication::BeginBusy(TForm* form) noexcept
{
    if (form)
        form->BeginBusy();
}

void TApplication::EndBusy(TForm* form) noexcept
{
    if (form)
        form->EndBusy();
}

void TApplication::StartRun(TForm* form, std::function<void()> handler) noexcept
{
    if (!form || form->Busy())
        return;
    form->BeginBusy();
    try {
        form->StartRun(
            [handler = std::move(handler)]() -> std::exception_ptr {
                // The run's thread ends here: what the handler throws is shown on the window's.
                try {
                    handler();
                } catch (...) {
                    return std::current_exception();
                }
                return nullptr;
            },
            [this, form](std::exception_ptr error) {
                if (error)
                    HandleException(form, std::move(error));
                form->EndBusy();
            });
    } catch (...) {
        // No thread for the run: it does not start, and the error display says why.
        HandleException(form, std::current_exception());
        form->EndBusy();
    }
}

void TApplication::ShowMessage(const QString& text, TForm* owner, std::function<void()> dismissed)
{
    ShowBox(QMessageBox::NoIcon, VisibleText(text), owner, std::move(dismissed));
}

void TApplication::ShowException(const std::exception& error, TForm* owner)
{
    // The run-time layer's messages may hold NUL bytes, which what() would end the text at.
    const auto* own = dynamic_cast<const rtl::Exception*>(&error);
    ShowBox(QMessageBox::Critical, ErrorDisplayText(own ? std::string_view(own->Message()) : std::string_view(error.what())), owner, {});
}

void TApplication::ShowRefusal(const QString& text, QWidget* owner)
{
    QWidget* const window = owner ? owner->window() : nullptr;
    std::unique_ptr<QMessageBox> box = MakeBox(QMessageBox::Warning, text, window);
    // Modal for its window, which takes no press, not even an assistive tool's, while it is up.
    box->setWindowModality(Qt::WindowModal);
    ShowBusy(std::move(box), qobject_cast<TForm*>(window), {});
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
