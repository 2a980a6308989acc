// The application object: the main window, the event loop, the handlers and runs it starts.
#include "Application.h"
#include "platform/AccessibilityGuard.h"

#include "Form.h"
#include "MemoAccessible.h"
#include "VisibleText.h"

#include "runtime/Descriptor.h"
#include "runtime/MemoryLimits.h"
#include "runtime/Exceptions.h"
#include "text/Utf8.h"

#include <QFile>
#include <QFont>
#include <QIcon>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace window {

TApplication* Application = nullptr;

QString ApplicationTitle(std::string_view executablePath)
{
    std::string_view name = executablePath.substr(executablePath.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    std::string title;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = text::Utf8CharacterLength(name.substr(i));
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

TApplication::TApplication(int& argc, char** argv)
    : qt_(argc, argv), title_(ApplicationTitle(ExecutablePath())), boxes_(title_)
{
    // The stored layout names "MS Sans Serif"; where it is missing, fall back on fonts of the
    // same build rather than whatever fontconfig picks first.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    Application = this;
    MessageBoxes = &boxes_;
    AccessibilityGuard::InstallWhenActive();
    QAccessible::installFactory(MemoAccessibleFactory);
}

void TApplication::ShowIcon(bool runUnderWay)
{
    // The icon is a large picture, and decoding it and handing it to the server takes about as
    // long as the rest of the window's set-up: given once the window has shown its first frame.
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    // By now the window holds what it keeps open (the display's connection, the accessibility
    // bridge's, the icon's theme): with fewer descriptors left than a box and a repaint need, the
    // first box would wait for ever on the display, so the program ends here instead.
    if (!DescriptorsLeftToShow()) {
        QCoreApplication::exit(1);
        return;
    }
    // Likewise the memory a box and a repaint need, beside a run's threads: without it the first
    // box would crash inside the libraries that draw it.
    if (const std::uint64_t room = rtl::UnmetWindowRoom(rtl::MemoryLimits::Read(), !runUnderWay)) {
        std::fprintf(stderr, "Primelist cannot show its window: its limits leave less than the %llu MB of memory it needs free.\n",
                     static_cast<unsigned long long>((room + (1 << 20) - 1) >> 20));
        QCoreApplication::exit(1);
    }
}

bool TApplication::DescriptorsLeftToShow() noexcept
{
    if (rtl::LeavesDescriptorsFree())
        return true;
    std::fprintf(stderr, "Primelist cannot show its window: its limit on open files leaves fewer than the %d it needs free.\n",
                 rtl::kDescriptorsLeftFree);
    return false;
}

TApplication::~TApplication()
{
    forms_.clear();
    MessageBoxes = nullptr;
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

void TApplication::HandleException(TForm* form, std::exception_ptr error) noexcept
{
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::bad_alloc&) {
            // The memory is back once the run has unwound; what the user needs is the cause.
            boxes_.ShowException(rtl::Exception(std::string(kOutOfMemoryText)), form);
        } catch (const std::exception& failure) {
            boxes_.ShowException(failure, form);
        } catch (...) {
            boxes_.ShowException(std::runtime_error("Unknown exception"), form);
        }
    } catch (...) {
        // Not even the error display could be shown; the window goes on as before.
    }
}

}  // namespace window
