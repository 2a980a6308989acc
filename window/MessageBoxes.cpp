// The message boxes: laid out to fit the screen, centred by their frame, their window busy while up.
#include "MessageBoxes.h"

#include "platform/FrameRequest.h"
#include "platform/FrameWatch.h"
#include "VisibleText.h"

#include "runtime/Exceptions.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace window {

TMessageBoxes* MessageBoxes = nullptr;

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
    fit.characters = std::min<qsizetype>(TMessageBoxes::kMaxMessageCharacters, std::max<qsizetype>(40, fits));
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
        // As wide as the title needs in the manager's title bar, as its text is: window managers
        // draw the title in bold, beside the window's icon and its buttons.
        QFont bold = font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        const int titleNeeds = metrics.horizontalAdvance(windowTitle()) + 4 * metrics.height();
        if (width() < titleNeeds)
            setFixedWidth(titleNeeds);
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

    // A manager that offers to minimise a box whatever its hints say (openbox does for every
    // dialog) hides the box's window with it, and the window is busy until the box is answered:
    // the box comes back at once, and its window with it. A box made full-screen comes back to
    // its own size.
    void changeEvent(QEvent* event) override
    {
        QMessageBox::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || !(windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen | Qt::WindowMaximized)))
            return;
        QTimer::singleShot(0, this, [this] {
            if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner->isMinimized())
                owner->showNormal();
            showNormal();
        });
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

QString ErrorDisplayText(std::string_view message)
{
    // A character past ASCII ends in a byte past 0x7F, and so does a byte that is not UTF-8.
    const bool fullStop = !message.empty() && static_cast<unsigned char>(message.back()) > '.';
    return VisibleText(message) + (fullStop ? QStringLiteral(".") : QString());
}

TMessageBoxes::TMessageBoxes(QString title) : title_(std::move(title)) {}

std::unique_ptr<QMessageBox> TMessageBoxes::MakeBox(QMessageBox::Icon icon, const QString& text, QWidget* parent) const
{
    auto box = std::make_unique<CentredMessageBox>(icon, title_, QString(), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    const BoxFit fit = FitFor(box->font(), parent ? parent->screen() : nullptr);
    box->setText(CutToFit(text, fit.characters));
    // The label that shows the box's text, found by what it shows (the icon's label shows none).
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (!box->text().isEmpty() && label->text() == box->text()) {
            new BoxTextLayout(label, fit.wrapWidth);
            break;
        }
    }
    return box;
}

void TMessageBoxes::ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* owner, std::function<void()> dismissed)
{
    std::unique_ptr<QMessageBox> box = MakeBox(icon, text, owner);
    box->setWindowModality(Qt::ApplicationModal);
    ShowBusy(std::move(box), owner, std::move(dismissed));
}

void TMessageBoxes::ShowBusy(std::unique_ptr<QMessageBox> box, QWidget* owner, std::function<void()> dismissed)
{
    // The window is busy from here until the box is dismissed; a box that cannot be shown
    // leaves it as it was.
    QObject::connect(box.get(), &QDialog::finished, box.get(), [owner, dismissed = std::move(dismissed)] {
        if (dismissed)
            dismissed();
        EndBusy(owner);
    });
    // Moved and closed, nothing else: a box minimised would hide its window with it (a manager
    // minimises a window's boxes together), and one maximised or resized only shows space. Set
    // last: QMessageBox gives the box a dialog's flags again whenever its modality is set.
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    BeginBusy(owner);
    try {
        box->show();
    } catch (...) {
        EndBusy(owner);
        throw;
    }
    box.release();
}

void TMessageBoxes::BeginBusy(QWidget* owner) noexcept
{
    if (auto* busy = dynamic_cast<BusyWindow*>(owner))
        busy->BeginBusy();
}

void TMessageBoxes::EndBusy(QWidget* owner) noexcept
{
    if (auto* busy = dynamic_cast<BusyWindow*>(owner))
        busy->EndBusy();
}

void TMessageBoxes::ShowMessage(const QString& text, QWidget* owner, std::function<void()> dismissed)
{
    ShowBox(QMessageBox::NoIcon, VisibleText(text), owner, std::move(dismissed));
}

void TMessageBoxes::ShowException(const std::exception& error, QWidget* owner)
{
    // The run-time layer's messages may hold NUL bytes, which what() would end the text at.
    const auto* own = dynamic_cast<const rtl::Exception*>(&error);
    ShowBox(QMessageBox::Critical, ErrorDisplayText(own ? std::string_view(own->Message()) : std::string_view(error.what())), owner, {});
}

void TMessageBoxes::ShowRefusal(const QString& text, QWidget* owner)
{
    QWidget* const window = owner ? owner->window() : nullptr;
    std::unique_ptr<QMessageBox> box = MakeBox(QMessageBox::Warning, text, window);
    // Modal for its window, which takes no press, not even an assistive tool's, while it is up.
    box->setWindowModality(Qt::WindowModal);
    ShowBusy(std::move(box), window, {});
}

}  // namespace window
