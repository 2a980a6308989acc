// The program's message boxes: the completion message, the error display and the refusals.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace window {

// A window that takes none of the user's input while one of its boxes is up.
class BusyWindow {
public:
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;

protected:
    ~BusyWindow() = default;
};

// The error display's text for a message given as UTF-8 bytes: "." appended when the text is not
// empty and its last character sorts after ".", then escaped as VisibleText does.
QString ErrorDisplayText(std::string_view message);

// The boxes belong to the window they are shown for, which is busy while one is up (when it is a
// BusyWindow), so closing that window while a box is up still ends the program once the box is
// gone. They are modal but shown without an event loop of their own: the call returns at once,
// and `dismissed` is called when the user has dismissed the box.
class TMessageBoxes {
public:
    explicit TMessageBoxes(QString title);

    // The completion message: the text, the title as caption, no icon, one OK button, centred.
    void ShowMessage(const QString& text, QWidget* owner, std::function<void()> dismissed = {});
    // The default error display: the exception's text, the title, a stop icon and an OK button.
    void ShowException(const std::exception& error, QWidget* owner);
    // Says why an edit or a copy was refused, in a box modal for the owner's window that is
    // shown without waiting: the handler that refused has ended before the user dismisses it.
    void ShowRefusal(const QString& text, QWidget* owner);

    // Upper bound on the characters a message box shows; longer texts are cut in the middle.
    static constexpr int kMaxMessageCharacters = 2000;

private:
    // Shows a centred modal box with one OK button, the text as it is given.
    void ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* owner, std::function<void()> dismissed);
    // Shows a box, its owner busy until it is dismissed; `dismissed` is called then.
    static void ShowBusy(std::unique_ptr<QMessageBox> box, QWidget* owner, std::function<void()> dismissed);
    // A box with one OK button and the text fitted to the screen, not yet shown.
    std::unique_ptr<QMessageBox> MakeBox(QMessageBox::Icon icon, const QString& text, QWidget* parent) const;
    static void BeginBusy(QWidget* owner) noexcept;
    static void EndBusy(QWidget* owner) noexcept;

    QString title_;
};

// The program's boxes, set while the application object exists.
extern TMessageBoxes* MessageBoxes;

}  // namespace window
