// The application object: title, main window, message boxes and the default error display.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <exception>
#include <memory>
#include <string_view>
#include <vector>

namespace window {

class TForm;

// The title rule: the executable's file name without its folder, cut at its first ".", with
// every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The error display's text: "." appended when the text is not empty and its last character
// sorts after ".".
QString ErrorDisplayText(const QString& message);

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    const QString& Title() const { return title_; }

    // Creates a window owned by the application; the first one created is the main window.
    template <class Form>
    void CreateForm(Form*& reference)
    {
        auto form = std::make_unique<Form>();
        reference = form.get();
        AddForm(std::move(form));
    }

    // Shows the main window and runs the event loop until it is closed.
    int Run();

    // The boxes belong to the window they are shown for, so closing that window while a box is
    // up still ends the program once the box is gone.

    // The completion message: the text, the title as caption, no icon, one OK button, centred.
    void ShowMessage(const QString& text, QWidget* owner);
    // The default error display: the exception's text, the title, a stop icon and an OK button.
    void ShowException(const std::exception& error, QWidget* owner);
    // Says why an edit or a copy was refused, in a box modal for the owner's window that is
    // shown without waiting: the handler that refused has ended before the user dismisses it.
    void ShowRefusal(const QString& text, QWidget* owner);

    // Runs an event handler, and shows what it throws in the error display: exceptions never
    // cross the event loop. A close of the form asked for while the handler ran is carried
    // out once it has ended.
    template <class Handler>
    void Guard(TForm* form, Handler&& handler) noexcept
    {
        BeginHandler(form);
        try {
            handler();
        } catch (...) {
            HandleException(form, std::current_exception());
        }
        EndHandler(form);
    }

    // Connects a button's click to a form's handler, called with the button as sender.
    template <class Form>
    void ConnectClick(QAbstractButton* button, Form* form, void (Form::*handler)(QObject* sender));

    QApplication& Qt() { return qt_; }

    // What the error display shows for an allocation that failed anywhere in a handler.
    static constexpr std::string_view kOutOfMemoryText = "Out of memory: the run could not get the memory it needed";

    // Upper bound on the characters a message box shows; longer texts are cut in the middle.
    static constexpr int kMaxMessageCharacters = 2000;

private:
    void AddForm(std::unique_ptr<TForm> form);
    void HandleException(TForm* form, std::exception_ptr error) noexcept;
    static void BeginHandler(TForm* form) noexcept;
    static void EndHandler(TForm* form) noexcept;
    // Shows a centred box with one OK button and waits until it is dismissed.
    void ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* owner);

    QApplication qt_;
    QString title_;
    std::vector<std::unique_ptr<TForm>> forms_;
};

// The one application object, set while it exists.
extern TApplication* Application;

}  // namespace window

template <class Form>
void window::TApplication::ConnectClick(QAbstractButton* button, Form* form, void (Form::*handler)(QObject*))
{
    QObject::connect(button, &QAbstractButton::clicked, form,
                     [this, button, form, handler] { Guard(form, [&] { (form->*handler)(button); }); });
}
