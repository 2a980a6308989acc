// The program pressed under a limit on its memory, in a child process of its own: an address-space
// limit (wide ranges, then short ones until the memo is full, then a wide one again), and a real
// memory cgroup with a screen reader's bus up. It is never killed or crashes, the box says "Out of
// memory", and "output.txt" holds exactly the lines whose listings the memo took.
#include "Unit1.h"
#include "range/NumberTests.h"
#include "runtime/MemoryLimits.h"
#include "runtime/Process.h"
#include "window/Application.h"

#include "ChildProcess.h"
#include "WorkDir.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What "1 2147483647" lists: 1 and the primes up to 2^31 - 1.
constexpr std::uint64_t kWideLines = 105097566;
// What "1000000 1000200" lists: 16 primes, 15 of them without "13".
constexpr std::uint64_t kShortLines = 16;
constexpr int kShortInputLines = 3000000;

constexpr const char* kChildFlag = "--press-in";
constexpr const char* kPressesFlag = "--presses-in";
constexpr const char* kClearingChildFlag = "--press-and-clear-in";
constexpr const char* kShownChildFlag = "--press-when-shown-in";
constexpr const char* kAccessibilityBus = "/usr/libexec/at-spi-bus-launcher";

// What each child below sets up once its application object is made: the window shown, every
// box it puts up answered (its text kept), and an end with status 4 should it hang.
struct ChildWindow {
    explicit ChildWindow(int hangMs)
    {
        form.show();
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxText = box->text();
            for (const QAbstractButton* button : box->buttons())
                boxButtons += button->text() + u' ';
            box->accept();
        });
        poll.start(5);
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(4); });
        hang.start(hangMs);
    }
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;

    TForm1 form;
    QString boxText;
    QString boxButtons;
    QTimer poll;
    QTimer hang;
};

// The child: presses once in `folder`, dismisses the box, and prints what it saw.
int PressAsChild(int argc, char** argv)
{
    if (::chdir(argv[2]) != 0)
        return 3;
    window::TApplication application(argc, argv);
    ChildWindow child(120000);
    TForm1& form = child.form;
    QString& boxText = child.boxText;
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
    const int code = QCoreApplication::exec();
    std::printf("lines=%llu\nbox=%s\n", static_cast<unsigned long long>(form.Memo1->LineCount()), boxText.toUtf8().constData());
    std::fflush(stdout);
    return code;
}

// The child of a row of presses: presses `presses` times in `folder`, each time once the last
// box is dismissed, and prints a line a press: the memo's lines before and after it, the counts
// in "output.txt" and the box's text.
int PressesAsChild(int argc, char** argv)
{
    if (::chdir(argv[2]) != 0)
        return 3;
    const int presses = std::atoi(argv[3]);
    window::TApplication application(argc, argv);
    ChildWindow child(240000);
    TForm1& form = child.form;
    QString& boxText = child.boxText;
    int pressed = 0;
    std::uint64_t before = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (form.Busy() || (pressed > 0 && boxText.isEmpty()))
            return;
        if (pressed > 0) {
            // Counted in a buffer of the stack's: the memo may have left the heap nothing.
            std::size_t counts = 0;
            if (FILE* output = std::fopen("output.txt", "rb")) {
                char buffer[4096];
                for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, output)) > 0;)
                    counts += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
                std::fclose(output);
            }
            std::printf("%llu %llu %zu|%s\n", static_cast<unsigned long long>(before), static_cast<unsigned long long>(form.Memo1->LineCount()),
                        counts, boxText.toUtf8().constData());
            std::fflush(stdout);
        }
        if (pressed == presses) {
            QCoreApplication::exit(0);
            return;
        }
        ++pressed;
        boxText.clear();
        before = form.Memo1->LineCount();
        form.Button1->click();
    });
    step.start(10);
    return QCoreApplication::exec();
}

// The child that clears the memo: presses `presses` times in `folder`, dismissing each box, then
// as a user selects all the memo holds, deletes it, undoes and redoes that and undoes it again,
// and prints the memo's lines after each.
int PressAndClearAsChild(int argc, char** argv)
{
    if (::chdir(argv[2]) != 0)
        return 3;
    const int presses = std::atoi(argv[3]);
    window::TApplication application(argc, argv);
    ChildWindow child(200000);
    TForm1& form = child.form;
    QString& boxText = child.boxText;
    std::string said;
    int pressed = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (form.Busy() || (pressed > 0 && boxText.isEmpty()))
            return;
        if (pressed > 0)
            said += "box" + std::to_string(pressed) + "=" + boxText.toStdString() + "\n";
        if (pressed < presses) {
            boxText.clear();
            ++pressed;
            form.Button1->click();
            return;
        }
        step.stop();
        window::TMemo* const memo = form.Memo1;
        memo->setFocus();
        const auto lines = [&](const char* name) { said += std::string(name) + "=" + std::to_string(memo->LineCount()) + "\n"; };
        lines("full");
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_Delete);
        lines("deleted");
        QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
        lines("undone");
        QTest::keyClick(memo, Qt::Key_Y, Qt::ControlModifier);
        lines("redone");
        QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
        lines("undoneAgain");
        QCoreApplication::exit(0);
    });
    step.start(10);
    const int code = QCoreApplication::exec();
    std::printf("%sbox=%s\n", said.c_str(), boxText.toUtf8().constData());
    std::fflush(stdout);
    return code;
}

// The child that presses as a user does, once the window has shown its first frame and settled:
// prints what it had mapped then, and the box the press ended in, with its buttons.
int PressWhenShownAsChild(int argc, char** argv)
{
    if (::chdir(argv[2]) != 0)
        return 3;
    window::TApplication application(argc, argv);
    ChildWindow child(120000);
    TForm1& form = child.form;
    struct PaintSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            seen = seen || event->type() == QEvent::Paint;
            return false;
        }
    } paint;
    form.installEventFilter(&paint);
    int ticks = 0;
    std::uint64_t mapped = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        // The ticks after the first paint let what the window does once it is up come first.
        if (!paint.seen || ++ticks < 3)
            return;
        if (ticks == 3) {
            mapped = MappedBytes();
            form.Button1->click();
        } else if (!form.Busy() && !child.boxText.isEmpty()) {
            QCoreApplication::exit(0);
        }
    });
    step.start(10);
    const int code = QCoreApplication::exec();
    std::printf("mapped=%llu\nbuttons=%s\nbox=%s\n", static_cast<unsigned long long>(mapped), child.boxButtons.toUtf8().constData(),
                child.boxText.toUtf8().constData());
    std::fflush(stdout);
    return code;
}

// A memory cgroup of its own below this process's, removed when it goes; none where the system
// gives none (no memory controller, or no right to make a group), with the reason.
class MemoryCgroup {
public:
    explicit MemoryCgroup(std::uint64_t limit)
    {
        std::ifstream self("/proc/self/cgroup");
        std::string version1;
        std::string version2;
        for (std::string line; std::getline(self, line);) {
            const std::size_t first = line.find(':');
            const std::size_t second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (controllers.empty())
                version2 = path;
            else if (("," + controllers + ",").find(",memory,") != std::string::npos)
                version1 = path;
        }
        static int made = 0;
        const std::string name = "/primelist-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        if (!version1.empty()) {
            Make("/sys/fs/cgroup/memory" + (version1 == "/" ? std::string() : version1) + name, "memory.limit_in_bytes", limit);
        } else if (!version2.empty()) {
            const std::string root = std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers") ? "/sys/fs/cgroup" : "/sys/fs/cgroup/unified";
            Make(root + (version2 == "/" ? std::string() : version2) + name, "memory.max", limit);
        } else {
            reason_ = "this process is in no memory cgroup";
        }
    }
    ~MemoryCgroup()
    {
        if (path_.empty())
            return;
        // The buses the child started may linger a moment after it: they are ended, then the
        // group goes.
        for (int attempt = 0; attempt < 100 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++attempt) {
            std::ifstream procs(Procs());
            for (int pid = 0; procs >> pid;)
                ::kill(pid, attempt < 50 ? SIGTERM : SIGKILL);
            ::usleep(20000);
        }
    }
    // The programs in the group now.
    std::string Members() const
    {
        std::string names;
        std::ifstream procs(Procs());
        for (int pid = 0; procs >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            names += name + " ";
        }
        return names;
    }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    bool Made() const { return reason_.empty(); }
    const std::string& Reason() const { return reason_; }
    // Where a process writes its id to join the group.
    std::string Procs() const { return path_ + "/cgroup.procs"; }
    // For a child process before it starts the program: joins the group, so that all the program
    // takes is counted there, or ends with status 6.
    std::function<void()> Joining() const
    {
        return [procs = Procs()] {
            char id[32];
            const int length = std::snprintf(id, sizeof id, "%d", static_cast<int>(::getpid()));
            const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, id, static_cast<std::size_t>(length)) != length)
                ::_exit(6);
            ::close(fd);
        };
    }

private:
    void Make(const std::string& path, const char* limitFile, std::uint64_t limit)
    {
        if (::mkdir(path.c_str(), 0755) != 0) {
            reason_ = "no memory cgroup can be made at " + path + ": " + std::strerror(errno);
            return;
        }
        path_ = path;
        std::ofstream(path + "/" + limitFile) << limit;
        std::ifstream written(path + "/" + limitFile);
        std::uint64_t read = 0;
        if (!(written >> read) || read > limit)
            reason_ = std::string("the group's ") + limitFile + " does not take a limit";
    }

    std::string path_;
    std::string reason_;
};

// Runs the child press in a folder and returns what it printed; the process's ending as it was.
struct Pressed {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString said;
    QString errors;  // its standard error, also passed on to this process's
};

Pressed PressInChild(const std::filesystem::path& folder, std::function<void()> modifier, const QProcessEnvironment& environment,
                     bool withBus, const QStringList& flagAndMore = {QString::fromLatin1(kChildFlag)})
{
    QProcess child;
    QStringList arguments{flagAndMore.front(), QString::fromStdString(folder.string())};
    arguments += flagAndMore.mid(1);
    if (withBus) {
        // A session bus of its own, with the accessibility bus started on it as a desktop
        // session starts it for a screen reader.
        child.setProgram(QStringLiteral("dbus-run-session"));
        arguments.prepend(QCoreApplication::applicationFilePath());
        arguments = QStringList{QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("\"$0\" --launch-immediately & sleep 0.5; exec \"$@\""), QString::fromLatin1(kAccessibilityBus)} +
                    arguments;
    } else {
        child.setProgram(QCoreApplication::applicationFilePath());
    }
    child.setArguments(arguments);
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier(std::move(modifier));
    child.start();
    Pressed pressed;
    if (!child.waitForStarted(10000) || !child.waitForFinished(150000))
        return pressed;
    pressed.status = child.exitStatus();
    pressed.code = child.exitCode();
    pressed.said = QString::fromUtf8(child.readAllStandardOutput());
    pressed.errors = QString::fromUtf8(child.readAllStandardError());
    std::fputs(pressed.errors.toUtf8().constData(), stderr);
    return pressed;
}

// For a child process before it starts the program: an address-space limit of `limit` bytes;
// a limit that cannot be set ends it with status 5.
[[maybe_unused]] std::function<void()> AddressLimit(rlim_t limit)
{
    return [limit] {
        rlimit as{};
        ::getrlimit(RLIMIT_AS, &as);
        as.rlim_cur = limit;
        if (::setrlimit(RLIMIT_AS, &as) != 0)
            ::_exit(5);
    };
}

// ... and on Qt's offscreen platform. (Unused under AddressSanitizer, where no address-space
// limit can be set.)
[[maybe_unused]] void RunOffscreenUnderAddressLimit(QProcess& child, rlim_t limit)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier(AddressLimit(limit));
}

// The input that fills the memo line by line: a wide range, then 600,000 short ones of varied
// lengths.
[[maybe_unused]] std::string WideThenShortRanges()
{
    std::string text = "1 2147483647\n";
    for (int j = 0; j < 600000; ++j) {
        const int a = 1000000 + 300 * (j % 1000);
        text += std::to_string(a) + " " + std::to_string(a + 200 + j % 7) + "\n";
    }
    return text;
}

}  // namespace

class AddressLimitTest : public QObject {
    Q_OBJECT

private slots:
    void fullMemoUnderTheLimitEndsAtItsLine_data();
    void fullMemoUnderTheLimitEndsAtItsLine();
    void fullMemoInAMemoryCgroupWithAScreenReaderEndsAtItsLine_data();
    void fullMemoInAMemoryCgroupWithAScreenReaderEndsAtItsLine();
    void pressesUnderTheLimitEachEndAtTheirLine_data();
    void pressesUnderTheLimitEachEndAtTheirLine();
    void fullMemoOfSpansInAMemoryCgroupIsClearedAndBroughtBack_data();
    void fullMemoOfSpansInAMemoryCgroupIsClearedAndBroughtBack();
    void boxShowsAtTheTightestAddressLimit_data();
    void boxShowsAtTheTightestAddressLimit();
    void boxShowsInATightCgroup();
};

void AddressLimitTest::boxShowsAtTheTightestAddressLimit_data()
{
    QTest::addColumn<int>("margin");
    QTest::addColumn<bool>("shows");
    QTest::addColumn<qulonglong>("limit");
    // Limits about where the window, once shown, has just its room left, in MiB off it.
    QTest::newRow("8 MiB short of the window's room") << -8 << false << qulonglong{0};
    QTest::newRow("4 MiB above it") << 4 << true << qulonglong{0};
    QTest::newRow("4 MiB above it, again") << 4 << true << qulonglong{0};
    QTest::newRow("16 MiB above it") << 16 << true << qulonglong{0};
    // Limits as such, where the box's window once crashed in some runs: whether the window's
    // room is left depends on the CPUs a run may use, so either outcome is right, a crash never.
    for (int run = 1; run <= 3; ++run)
        QTest::addRow("125 MB, run %d", run) << 0 << true << qulonglong{125000000};
    QTest::newRow("130 MB") << 0 << true << qulonglong{130000000};
}

void AddressLimitTest::boxShowsAtTheTightestAddressLimit()
{
    // A press that fills the memo under the tightest limit the window starts at ends in its box,
    // with its text and its OK: the memo leaves what the box and a repaint need (on X the box's
    // icon alone is a large picture), and the run's threads take their own room. Below that the
    // program says why and ends, instead of crashing at its first box.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot be set under it");
#else
    QFETCH(int, margin);
    QFETCH(bool, shows);
    QFETCH(qulonglong, limit);
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("the box's window is made by a display's platform: run on an X server");
    const auto press = [](const std::filesystem::path& folder, std::function<void()> modifier) {
        return PressInChild(folder, std::move(modifier), QProcessEnvironment::systemEnvironment(), false, {QString::fromLatin1(kShownChildFlag)});
    };
    const auto value = [](const QString& said, const char* name) {
        return said.section(QString::fromLatin1(name) + "=", 1).section(u'\n', 0, 0);
    };
    // What the window maps once it is shown, measured without a limit.
    static std::uint64_t shown = 0;
    if (shown == 0 && limit == 0) {
        WorkDir measure;
        WorkDir::Write("input.txt", "10 20\n");
        const Pressed pressed = press(measure.Path(), [] {});
        QCOMPARE(pressed.code, 0);
        shown = value(pressed.said, "mapped").toULongLong();
        QVERIFY(shown > 0);
    }
    const bool limitAsSuch = limit != 0;
    if (!limitAsSuch) {
        const std::uint64_t floor = shown + rtl::kWindowRoom + rtl::RunRoom(rtl::MemoryLimits::Read());
        limit = static_cast<qulonglong>(static_cast<std::int64_t>(floor) + std::int64_t{margin} * (1 << 20));
    }
    WorkDir dir;
    WorkDir::Write("input.txt", WideThenShortRanges());
    const Pressed pressed = press(dir.Path(), AddressLimit(limit));
    qInfo("limit %llu MB: %s %s", static_cast<unsigned long long>(limit / 1000000), qPrintable(pressed.said.simplified()),
          qPrintable(pressed.errors.simplified()));
    QCOMPARE(pressed.status, QProcess::NormalExit);  // no crash
    if (!shows || (limitAsSuch && pressed.code == 1)) {
        QCOMPARE(pressed.code, 1);
        QVERIFY2(pressed.errors.contains(QStringLiteral("Primelist cannot show its window: its limits leave less than the ")),
                 qPrintable(pressed.errors));
        QCOMPARE(value(pressed.said, "box"), QString());
        return;
    }
    QCOMPARE(pressed.code, 0);
    QVERIFY2(value(pressed.said, "box").startsWith(QStringLiteral("Out of memory: ")), qPrintable(pressed.said));
    QCOMPARE(value(pressed.said, "buttons"), QStringLiteral("OK "));
#endif
}

void AddressLimitTest::boxShowsInATightCgroup()
{
    // The same in a memory cgroup just above what the window needs to start (20-25 MB here):
    // the press ends in its box with its OK, or the program says at once that it cannot show
    // one; the kernel never ends it.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow and quarantine take memory in the group that the memo's room cannot count");
#endif
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("the box's window is made by a display's platform: run on an X server");
    const MemoryCgroup group(30000000);
    if (!group.Made())
        QSKIP(group.Reason().c_str());
    WorkDir dir;
    WorkDir::Write("input.txt", WideThenShortRanges());
    const Pressed pressed = PressInChild(dir.Path(), group.Joining(), QProcessEnvironment::systemEnvironment(), false, {QString::fromLatin1(kShownChildFlag)});
    qInfo("%s", qPrintable(pressed.said.simplified()));
    QCOMPARE(pressed.status, QProcess::NormalExit);  // not killed by the kernel
    const QString box = pressed.said.section(QStringLiteral("box="), 1).section(u'\n', 0, 0);
    if (pressed.code == 1) {
        QCOMPARE(box, QString());
        return;
    }
    QCOMPARE(pressed.code, 0);
    QVERIFY2(box.startsWith(QStringLiteral("Out of memory: ")), qPrintable(pressed.said));
    QCOMPARE(pressed.said.section(QStringLiteral("buttons="), 1).section(u'\n', 0, 0), QStringLiteral("OK "));
}

void AddressLimitTest::fullMemoOfSpansInAMemoryCgroupIsClearedAndBroughtBack_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<int>("presses");
    QTest::newRow("150 MB, one press") << qulonglong{150000000} << 1;
    QTest::newRow("250 MB, two presses") << qulonglong{250000000} << 2;
}

void AddressLimitTest::fullMemoOfSpansInAMemoryCgroupIsClearedAndBroughtBack()
{
    // Deleting what a run left, undoing and redoing it, take what the memo's spans and chunks
    // take, not their lines: the kernel would end the program at the group's limit.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow and quarantine take memory in the group that the memo's room cannot count");
#endif
    QFETCH(qulonglong, limit);
    QFETCH(int, presses);
    const MemoryCgroup group(limit);
    if (!group.Made())
        QSKIP(group.Reason().c_str());
    WorkDir dir;
    // Each line lists 1 and 2 as one span, then the 3243 other primes below 30000 as another.
    WorkDir::WriteRepeated("input.txt", "1 30000\n", 1000000);
    const Pressed pressed = PressInChild(dir.Path(), group.Joining(), QProcessEnvironment::systemEnvironment(), false, {QString::fromLatin1(kClearingChildFlag), QString::number(presses)});
    qInfo("%s", qPrintable(pressed.said.simplified()));
    QCOMPARE(pressed.status, QProcess::NormalExit);  // not killed by the kernel
    QCOMPARE(pressed.code, 0);
    const auto lines = [&](const char* name) {
        return pressed.said.section(QString::fromLatin1(name) + "=", 1).section(u'\n', 0, 0).toULongLong();
    };
    const std::uint64_t full = lines("full");
    for (int press = 1; press <= presses; ++press)
        QVERIFY2(pressed.said.contains(QStringLiteral("box%1=Out of memory: the memo holds ").arg(press)), qPrintable(pressed.said));
    QVERIFY2(full > 100000, qPrintable(pressed.said));
    QCOMPARE(lines("deleted"), 1U);
    QCOMPARE(lines("undone"), full);
    QCOMPARE(lines("redone"), 1U);
    QCOMPARE(lines("undoneAgain"), full);
}

void AddressLimitTest::fullMemoInAMemoryCgroupWithAScreenReaderEndsAtItsLine_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::newRow("150 MB") << qulonglong{150000000};
    QTest::newRow("300 MB") << qulonglong{300000000};
}

void AddressLimitTest::fullMemoInAMemoryCgroupWithAScreenReaderEndsAtItsLine()
{
    // What the memo's room does not count (the screen reader's replies and events, Qt's own
    // caches) must not grow with it: the kernel would end the program at the group's limit.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow and quarantine take memory in the group that the memo's room cannot count");
#endif
    QFETCH(qulonglong, limit);
    const MemoryCgroup group(limit);
    if (!group.Made())
        QSKIP(group.Reason().c_str());
    WorkDir dir;
    // "1 20000" lists 1 and 2 as one span, then 2261 primes as another; 2060 have no "13".
    constexpr std::uint64_t kFirst = 2;
    constexpr std::uint64_t kLine = 2263;
    WorkDir::WriteRepeated("input.txt", "1 20000\n", 60000);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    // The accessibility bridge comes with the X11 and Wayland platforms, not the offscreen one.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("a screen reader's bus reaches the program only on a display: run on an X server");
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const bool withBus = !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() &&
                         std::filesystem::exists(kAccessibilityBus);
    const Pressed pressed = PressInChild(dir.Path(), group.Joining(), environment, withBus);
    qInfo("%s%s; left in the group: %s", withBus ? "" : "(no accessibility bus) ", qPrintable(pressed.said.simplified()),
          group.Members().c_str());
    QCOMPARE(pressed.status, QProcess::NormalExit);  // not killed by the kernel
    QCOMPARE(pressed.code, 0);
    const std::uint64_t lines = pressed.said.section(QStringLiteral("lines="), 1).section(u'\n', 0, 0).toULongLong();
    const QString box = pressed.said.section(QStringLiteral("box="), 1).trimmed();
    QVERIFY2(lines > 1 + kLine, qPrintable(pressed.said));
    const std::uint64_t whole = (lines - 1) / kLine;
    const std::uint64_t part = (lines - 1) % kLine;
    QVERIFY2(part == 0 || part == kFirst, qPrintable(pressed.said));
    QCOMPARE(box, QStringLiteral("Out of memory: the memo holds %1 lines and has no room for %2 more.")
                      .arg(lines)
                      .arg(part == 0 ? kFirst : kLine - kFirst));
    QCOMPARE(WorkDir::Read("output.txt"), WorkDir::Repeated("2060\r\n", static_cast<int>(whole)));
}

void AddressLimitTest::fullMemoUnderTheLimitEndsAtItsLine_data()
{
    QTest::addColumn<qulonglong>("limit");
    // Several runs of each: where the threads' memory lands in the address space differs from
    // run to run, and a late refusal showed in some runs only.
    for (const auto& [name, limit] : {std::pair{"850 MB", qulonglong{850000000}}, std::pair{"900 MB", qulonglong{900000000}},
                                      std::pair{"1.1 GB", qulonglong{1100000000}}}) {
        for (int run = 1; run <= 3; ++run)
            QTest::addRow("%s, run %d", name, run) << limit;
    }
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
    RunOffscreenUnderAddressLimit(child, limit);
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

void AddressLimitTest::pressesUnderTheLimitEachEndAtTheirLine_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("presses");
    // Many lines that each list a short span and a long one, pressed again and again: the memo's
    // chunk tables grow by doubling, and at 2^19 chunks they need more than the limit leaves.
    QTest::newRow("1 30000 x 1000000, 600 MB") << qulonglong{600000000} << QStringLiteral("1 30000") << 7;
    // A wide range, then short ranges of varied lengths until the memo is full, just above what
    // the window needs to start; a late refusal showed in some runs only.
    for (int run = 1; run <= 3; ++run)
        QTest::addRow("1 2147483647 then short ranges, 187 MB, run %d", run) << qulonglong{187000000} << QStringLiteral("varied") << 1;
}

void AddressLimitTest::pressesUnderTheLimitEachEndAtTheirLine()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot be set under it");
#else
    QFETCH(qulonglong, limit);
    QFETCH(QString, input);
    QFETCH(int, presses);
    WorkDir dir;
    // What each input line lists, in the order the run lists them.
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
    if (input == QStringLiteral("varied")) {
        ranges.emplace_back(1, 2147483647);
        for (int j = 0; j < 600000; ++j) {
            const std::int32_t a = 1000000 + 300 * (j % 1000);
            ranges.emplace_back(a, a + 200 + j % 7);
        }
    } else {
        for (int j = 0; j < 1000000; ++j)
            ranges.emplace_back(1, 30000);
    }
    std::string text;
    for (const auto& [a, b] : ranges)
        text += std::to_string(a) + " " + std::to_string(b) + "\n";
    WorkDir::Write("input.txt", text);
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QString::fromLatin1(kPressesFlag), QString::fromStdString(dir.Path().string()), QString::number(presses)});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    RunOffscreenUnderAddressLimit(child, limit);
    child.start();
    QVERIFY(child.waitForStarted(10000));
    QVERIFY2(child.waitForFinished(280000), "the pressed program did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);  // no crash
    QCOMPARE(child.exitCode(), 0);
    const QStringList said = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    qInfo("%s", qPrintable(said.join(QStringLiteral("; "))));
    QCOMPARE(said.size(), presses);
    // Lines listed by each input line, and the memo lines it makes before its count is written.
    std::vector<std::uint64_t> listed;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t> known;
    for (const auto& r : ranges) {
        auto [at, fresh] = known.try_emplace(r, kWideLines);
        if (fresh && r.second - r.first < 100000) {
            at->second = 0;
            for (std::int64_t k = r.first; k <= r.second; ++k)
                at->second += range::PassesTrialDivision(static_cast<std::int32_t>(k)) ? 1U : 0U;
        }
        listed.push_back(at->second);
    }
    bool refusedOnce = false;
    for (const QString& press : said) {
        const QStringList numbers = press.section(u'|', 0, 0).split(u' ');
        const QString box = press.section(u'|', 1);
        const std::uint64_t before = numbers.value(0).toULongLong();
        const std::uint64_t lines = numbers.value(1).toULongLong();
        const std::uint64_t counts = numbers.value(2).toULongLong();
        if (!box.startsWith(QStringLiteral("Out of memory"))) {
            QCOMPARE(counts, ranges.size());
            continue;
        }
        refusedOnce = true;
        // The memo holds every line listed for the counts in the file, and of the refused line at
        // most what it listed before the write that was refused; the box names what it holds.
        QVERIFY2(counts < ranges.size(), qPrintable(press));
        std::uint64_t expected = before;
        for (std::uint64_t c = 0; c < counts; ++c)
            expected += listed[c];
        QVERIFY2(lines >= expected && lines < expected + listed[counts], qPrintable(press));
        // The memo's own refusal names what it holds; an allocation of the run's own that failed
        // once the memo had taken the room ends the run with its own text.
        QVERIFY2(box.startsWith(QStringLiteral("Out of memory: the memo holds %1 lines and has no room for ").arg(lines)) ||
                     box == QStringLiteral("Out of memory: the run could not get the memory it needed."),
                 qPrintable(press));
    }
    QVERIFY(refusedOnce);
#endif
}

int main(int argc, char** argv)
{
    // The program's own settings, made as its main makes them.
    rtl::IgnoreWriteSignals();
    rtl::BoundAllocatorArenas();
    rtl::BoundThreadStacks();
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return PressAsChild(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], kPressesFlag) == 0)
        return PressesAsChild(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], kClearingChildFlag) == 0)
        return PressAndClearAsChild(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], kShownChildFlag) == 0)
        return PressWhenShownAsChild(argc, argv);
    window::TApplication application(argc, argv);
    AddressLimitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AddressLimitTest.moc"
