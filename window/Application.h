// The application object: title, main window, event loop, and the handlers it runs.
#pragma once

#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace window {

class TForm;

// The title rule, on the bytes of the executable's path: its file name without its folder, cut
// at its first ".", with every character after the first in lower case; shown as labels show
// bytes, so a name that is not UTF-8 keeps its bytes, escaped, and an empty result stays empty.
QString ApplicationTitle(std::string_view executablePath);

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

    // The program's boxes, also as MessageBoxes: the completion message, the error display and
    // the refusals.
    TMessageBoxes& Boxes() noexcept { return boxes_; }

    // Runs an event handler on this thread, and shows what it throws in the error display:
    // exceptions never cross the event loop.
    template <class Handler>
    void Guard(TForm* form, Handler&& handler) noexcept
    {
        BeginBusy(form);
        try {
            handler();
        } catch (...) {
            HandleException(form, std::current_exception());
        }
        EndBusy(form);
    }

    // Runs a handler as a run of the form on a thread of its own, unless the form is busy: one
    // run at a time however the press came (mouse, keys, an assistive tool, a click queued in
    // the meantime). What it throws is caught on its thread and shown in the error display on
    // this one, after every display write it made; the form is busy until that box is gone.
    void StartRun(TForm* form, std::function<void()> handler) noexcept;

    // Connects a button's click to a form's handler, run as a run of the form, with the button
    // as sender.
    template <class Form>
    void ConnectClick(QAbstractButton* button, Form* form, void (Form::*handler)(QObject* sender));

    QApplication& Qt() { return qt_; }

    // Gives the program's windows its icon, the stored MAINICON, unless they have it already;
    // once the first frame is up. Ends the event loop with 1 when the descriptors or the memory
    // left would not show a box; a run already under way (a click quicker than the first frame)
    // holds its threads' memory by then.
    static void ShowIcon(bool runUnderWay = false);

    // Whether the limit on open files leaves the descriptors a box and a repaint need; if not,
    // says so on standard error.
    static bool DescriptorsLeftToShow() noexcept;

    // What the error display shows for an allocation that failed anywhere in a handler.
    static constexpr std::string_view kOutOfMemoryText = "Out of memory: the run could not get the memory it needed";

private:
    void AddForm(std::unique_ptr<TForm> form);
    void HandleException(TForm* form, std::exception_ptr error) noexcept;
    static void BeginBusy(TForm* form) noexcept;
    static void EndBusy(TForm* form) noexcept;

    QApplication qt_;
    QString title_;
    TMessageBoxes boxes_;
    std::vector<std::unique_ptr<TForm>> forms_;
};

// The one application object, set while it exists.
extern TApplication* Application;

}  // namespace window

template <class Form>
void window::TApplication::ConnectClick(QAbstractButton* button, Form* form, void (Form::*handler)(QObject*))
{
    QObject::connect(button, &QAbstractButton::clicked, form,
                     [this, button, form, handler] { StartRun(form, [button, form, handler] { (form->*handler)(button); }); });
}
