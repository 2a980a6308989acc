// The program as the screen-reader tests start it: its window, with the memo holding the text it is given.
#include "Unit1.h"
#include "range/ListedSpan.h"
#include "runtime/Process.h"
#include "window/Application.h"
#include "window/Memo.h"

#include <QFile>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

// Usage: screen_reader_host [--text FILE] [--full-range]
// FILE's UTF-8 text replaces the memo's; --full-range appends the listing of every 32-bit number.
// A line "end" on the standard input moves the memo's caret to its text's end, as Ctrl+End does.
int main(int argc, char** argv)
{
    rtl::IgnoreWriteSignals();
    rtl::BoundAllocatorArenas();
    rtl::BoundThreadStacks();
    // As a screen reader's presence turns it on.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    window::TApplication application(argc, argv);
    application.CreateForm(Form1);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
            QFile file(QString::fromLocal8Bit(argv[++i]));
            if (!file.open(QIODevice::ReadOnly))
                return 2;
            Form1->Memo1->setPlainText(QString::fromUtf8(file.readAll()));
        } else if (std::strcmp(argv[i], "--full-range") == 0) {
            Form1->Memo1->AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
            Form1->Memo1->SetCursor({0, 0});
        }
    }
    QSocketNotifier commands(0, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&commands] {
        char line[64];
        const ssize_t got = ::read(0, line, sizeof line);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        if (std::string_view(line, static_cast<std::size_t>(got)).starts_with("end"))
            Form1->Memo1->SetCursor(Form1->Memo1->Store().End());
    });
    return application.Run();
}
