// The program pressed under an address-space limit, in a child process of its own: wide ranges,
// then short ones until the memo is full, then a wide one again. It never crashes, the box says
// "Out of memory", and "output.txt" holds exactly the lines whose listings the memo took.
#include "Unit1.h"
#include "runtime/Process.h"
#include "window/Application.h"

#include "WorkDir.h"

#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// What "1 2147483647" lists: 1 and the primes up to 2^31 - 1.
constexpr std::uint64_t kWideLines = 105097566;
// What "1000000 1000200" lists: 16 primes, 15 of them without "13".
constexpr std::uint64_t kShortLines = 16;
constexpr int kShortInputLines = 3000000;

constexpr const char* kChildFlag = "--press-in";

// The child: presses once in `folder`, dismisses the box, and prints what it saw.
int PressAsChild(int argc, char** argv)
{
    if (::chdir(argv[2]) != 0)
        return 3;
    window::TApplication application(argc, argv);
    TForm1 form;
    form.show();
    QString boxText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxText = box->text();
        box->accept();
    });
    poll.start(5);
    QTimer::singleShot(0, &form, [&] { form.Button1->click(); });
    QTimer::singleShot(0, &form, [&] {
        // The click starts the run at once; the form is busy until its box is dismissed.
        QTimer* done = new QTimer(&form);
        QObject::connect(done, &QTimer::timeout, [&] {
            if (!form.Busy() && !boxText.isEmpty())
                QCoreApplication::exit(0);
        });
        done->start(10);
    });
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(4); });
    hang.start(120000);
    const int code = QCoreApplication::exec();
    std::printf("lines=%llu\nbox=%s\n", static_cast<unsigned long long>(form.Memo1->LineCount()), boxText.toUtf8().constData());
    std::fflush(stdout);
    return code;
}

}  // namespace

class AddressLimitTest : public QObject {
    Q_OBJECT

private slots:
    void fullMemoUnderTheLimitEndsAtItsLine_data();
    void fullMemoUnderTheLimitEndsAtItsLine();
};

void AddressLimitTest::fullMemoUnderTheLimitEndsAtItsLine_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::newRow("850 MB") << qulonglong{850000000};
    QTest::newRow("900 MB") << qulonglong{900000000};
    QTest::newRow("1.1 GB") << qulonglong{1100000000};
}

void AddressLimitTest::fullMemoUnderTheLimitEndsAtItsLine()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot be set under it");
#else
    QFETCH(qulonglong, limit);
    WorkDir dir;
    WorkDir::Write("input.txt", "1 2147483647\n" + WorkDir::Repeated("1000000 1000200\n", kShortInputLines) + "1 2147483647\n");
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QString::fromLatin1(kChildFlag), QString::fromStdString(dir.Path().string())});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const rlim_t lowered = limit;
    child.setChildProcessModifier([lowered] {
        rlimit as{};
        ::getrlimit(RLIMIT_AS, &as);
        as.rlim_cur = lowered;
        if (::setrlimit(RLIMIT_AS, &as) != 0)
            ::_exit(5);
    });
    child.start();
    QVERIFY(child.waitForStarted(10000));
    QVERIFY2(child.waitForFinished(150000), "the pressed program did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);  // no crash
    QCOMPARE(child.exitCode(), 0);
    const QString said = QString::fromUtf8(child.readAllStandardOutput());
    const std::uint64_t lines = said.section(QStringLiteral("lines="), 1).section(u'\n', 0, 0).toULongLong();
    const QString box = said.section(QStringLiteral("box="), 1).trimmed();
    qInfo("%s", qPrintable(said.simplified()));
    // "Memo1", the first wide line, then whole short lines: the refused line left nothing.
    QVERIFY2(lines > 1 + kWideLines, qPrintable(said));
    QCOMPARE((lines - 1 - kWideLines) % kShortLines, 0U);
    const std::uint64_t shortDone = (lines - 1 - kWideLines) / kShortLines;
    QVERIFY(shortDone < kShortInputLines);
    QCOMPARE(box, QStringLiteral("Out of memory: the memo holds %1 lines and has no room for %2 more.").arg(lines).arg(kShortLines));
    const std::string output = WorkDir::Read("output.txt");
    const std::size_t first = output.find("\r\n");
    QVERIFY(first != std::string::npos);
    QCOMPARE(output.substr(first + 2), WorkDir::Repeated("15\r\n", static_cast<int>(shortDone)));
#endif
}

int main(int argc, char** argv)
{
    // The program's own settings, made as its main makes them.
    rtl::IgnoreWriteSignals();
    rtl::BoundAllocatorArenas();
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return PressAsChild(argc, argv);
    window::TApplication application(argc, argv);
    AddressLimitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AddressLimitTest.moc"
