// The program itself in a child process under a real window manager: a close that ends a run
// blocked on its output, and boxes that work with few descriptors left.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include "WorkDir.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDeadlineMs = 20000;

// Runs an X tool to its end (or its deadline) and gives what it printed; nothing when it failed.
std::optional<QString> XTool(const QStringList& arguments, int deadlineMs = 10000)
{
    QProcess tool;
    tool.start(arguments.front(), arguments.mid(1));
    if (!tool.waitForFinished(deadlineMs)) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// The program, started in a folder with the descriptors of the test closed and, where given,
// its limit on open files lowered.
class Program {
public:
    explicit Program(const std::filesystem::path& folder, rlim_t openFiles = RLIM_INFINITY)
    {
        process_.setProgram(QStringLiteral(PRIMELIST_EXECUTABLE));
        process_.setWorkingDirectory(QString::fromStdString(folder.string()));
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.setChildProcessModifier([openFiles] {
            // The program holds only what a caller would pass it: its standard streams.
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            if (openFiles != RLIM_INFINITY) {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = openFiles;
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    ::_exit(125);
            }
        });
        process_.start();
        process_.waitForStarted(kDeadlineMs);
    }
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    QString Pid() const { return QString::number(process_.processId()); }
    bool Running() const { return process_.state() == QProcess::Running; }

    // The visible window of the program with this title once it is up; nothing when the program
    // ends first or none comes up within the deadline.
    std::optional<QString> WindowTitled(const QString& title)
    {
        QProcess search;
        QEventLoop wait;
        QObject::connect(&search, &QProcess::finished, &wait, &QEventLoop::quit);
        QObject::connect(&process_, &QProcess::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(kDeadlineMs, &wait, &QEventLoop::quit);
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), Pid(), QStringLiteral("--name"), "^" + title + "$"});
        if (search.waitForStarted(kDeadlineMs))
            wait.exec();
        if (search.state() != QProcess::NotRunning) {
            search.kill();
            search.waitForFinished();
            return std::nullopt;
        }
        const QString found = QString::fromLocal8Bit(search.readAllStandardOutput()).trimmed();
        if (search.exitCode() != 0 || found.isEmpty())
            return std::nullopt;
        return found.section(u'\n', 0, 0);
    }

    // Gives a window the focus and a key, as the user's keyboard would.
    static bool Key(const QString& window, const QString& key)
    {
        return XTool({QStringLiteral("xdotool"), QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                      QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key})
            .has_value();
    }

    // Whether a visible window of the program with this title is up now.
    bool HasWindowTitled(const QString& title) const
    {
        return XTool({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), Pid(), QStringLiteral("--name"), "^" + title + "$"})
            .has_value();
    }

    // Asks the window manager to close a window, as its close button does.
    static bool Close(const QString& window)
    {
        return XTool({QStringLiteral("wmctrl"), QStringLiteral("-i"), QStringLiteral("-c"), window}).has_value();
    }

    // Whether the program ended by itself, with status 0, within the deadline.
    bool EndsWithin(int ms)
    {
        if (!EndedWithin(ms))
            return false;
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    // Whether it ended at all within the deadline, however.
    bool EndedWithin(int ms) { return process_.state() == QProcess::NotRunning || process_.waitForFinished(ms); }

private:
    QProcess process_;
};

// What the rows under low limits on open files saw.
struct LimitRows {
    int notStarted = 0;  // the program ended by itself before it showed a box
    int failureBoxes = 0;
    int completionBoxes = 0;
};
LimitRows limitRows;

// "output.txt" made a pipe with a reader that never reads; Full() tells when the run can put
// no more into it, as a write end of the test's own that polls it sees.
class UnreadPipe {
public:
    UnreadPipe()
    {
        if (::mkfifo("output.txt", 0600) != 0)
            return;
        // The reader is there before the run opens it, and so is the end that looks.
        reader_ = ::open("output.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        looker_ = ::open("output.txt", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~UnreadPipe()
    {
        for (int fd : {reader_, looker_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    UnreadPipe(const UnreadPipe&) = delete;
    UnreadPipe& operator=(const UnreadPipe&) = delete;

    bool Made() const { return reader_ >= 0 && looker_ >= 0; }
    bool Full() const
    {
        pollfd room{looker_, POLLOUT, 0};
        return ::poll(&room, 1, 0) == 0;
    }
    // Everything in the pipe, once its writers are gone.
    std::string ReadAll()
    {
        ::close(std::exchange(looker_, -1));
        std::string read;
        char buffer[65536];
        for (ssize_t got; (got = ::read(reader_, buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(got));
        return read;
    }

private:
    int reader_ = -1;
    int looker_ = -1;
};

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void closeEndsARunBlockedOnItsOutput();
    void boxesWorkWithFewDescriptorsLeft_data();
    void boxesWorkWithFewDescriptorsLeft();
    void lowLimitsEndedInFailureBoxes();
    void resizeWhileARunWaitsUnderALowLimit_data();
    void resizeWhileARunWaitsUnderALowLimit();
};

void ProgramTest::closeEndsARunBlockedOnItsOutput()
{
    // "output.txt" is a pipe whose reader never reads: the run fills it and waits. A close from
    // the window manager ends the program all the same, and the reader then finds whole lines.
    constexpr int kLines = 100000;
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", kLines);
    UnreadPipe output;
    QVERIFY(output.Made());
    Program program(dir.Path());
    const std::optional<QString> window = program.WindowTitled(QStringLiteral("Form1"));
    QVERIFY2(window, "the window did not come up");
    QVERIFY(Program::Key(*window, QStringLiteral("Return")));  // the button has the focus
    QTRY_VERIFY_WITH_TIMEOUT(output.Full(), kDeadlineMs);
    QVERIFY(program.Running());
    QElapsedTimer closing;
    closing.start();
    QVERIFY(Program::Close(*window));
    QVERIFY2(program.EndsWithin(kDeadlineMs), "the close was not carried out while the run waited on its output");
    qInfo("ended %lld ms after the close", static_cast<long long>(closing.elapsed()));
    const std::string read = output.ReadAll();
    QVERIFY(!read.empty());
    QVERIFY(read.size() < 3U * kLines);
    QCOMPARE(read, WorkDir::Repeated("2\r\n", static_cast<int>(read.size() / 3)));
}

void ProgramTest::boxesWorkWithFewDescriptorsLeft_data()
{
    QTest::addColumn<int>("limit");
    // From below the lowest limit at which the window comes up, through those where the run
    // finds no descriptor for its files and its error box needs what is left, to where the run
    // completes.
    for (int limit = 8; limit <= 17; ++limit)
        QTest::addRow("%d open files", limit) << limit;
}

void ProgramTest::boxesWorkWithFewDescriptorsLeft()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers need descriptors of their own (UndefinedBehaviorSanitizer reads memory through a pipe), which these limits leave none of");
#endif
    // Under any limit the program either ends by itself before its window is of use, or the box
    // its press ends in has its text and its OK: it takes Return, and a close of the window,
    // carried out once the box is gone, ends the program. A box that waits for ever on the
    // display's connection takes neither.
    QFETCH(int, limit);
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    Program program(dir.Path(), static_cast<rlim_t>(limit));
    const std::optional<QString> window = program.WindowTitled(QStringLiteral("Form1"));
    const bool pressed = window && Program::Key(*window, QStringLiteral("Return"));
    const std::optional<QString> box = pressed ? program.WindowTitled(QStringLiteral("Primelist")) : std::nullopt;
    if (!box) {
        QVERIFY2(program.EndedWithin(kDeadlineMs), "the program neither showed a box nor ended");
        qInfo("the program does not start with %d open files", limit);
        ++limitRows.notStarted;
        return;
    }
    QVERIFY(Program::Key(*box, QStringLiteral("Return")));
    QVERIFY(Program::Close(*window));
    QVERIFY2(program.EndsWithin(kDeadlineMs), "the box took no key, or the window did not close after it");
    const std::string output = WorkDir::Read("output.txt");
    QVERIFY2(output.empty() || output == "3\r\n", output.c_str());
    ++(output.empty() ? limitRows.failureBoxes : limitRows.completionBoxes);
}

void ProgramTest::lowLimitsEndedInFailureBoxes()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers need descriptors of their own (UndefinedBehaviorSanitizer reads memory through a pipe), which these limits leave none of");
#endif
    // The rows above reached each way: a limit the program does not start under, a run refused
    // for want of descriptors whose box worked, and a run that completed.
    qInfo("not started: %d, failure boxes: %d, completion boxes: %d", limitRows.notStarted, limitRows.failureBoxes,
          limitRows.completionBoxes);
    QVERIFY(limitRows.notStarted > 0);
    QVERIFY(limitRows.failureBoxes > 0);
    QVERIFY(limitRows.completionBoxes > 0);
}

void ProgramTest::resizeWhileARunWaitsUnderALowLimit_data()
{
    QTest::addColumn<int>("limit");
    // Where the run is refused its files, where it would take the last descriptors, and where
    // it has them with some to spare.
    for (int limit = 10; limit <= 13; ++limit)
        QTest::addRow("%d open files", limit) << limit;
}

void ProgramTest::resizeWhileARunWaitsUnderALowLimit()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers need descriptors of their own (UndefinedBehaviorSanitizer reads memory through a pipe), which these limits leave none of");
#endif
    // The run holds its files while it waits on a pipe nobody reads; the window is resized
    // meanwhile and must paint itself at its new size (which takes a descriptor), and then close.
    // Where the run is refused its files, its box comes up instead and is answered.
    QFETCH(int, limit);
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", 100000);
    UnreadPipe output;
    QVERIFY(output.Made());
    Program program(dir.Path(), static_cast<rlim_t>(limit));
    const std::optional<QString> window = program.WindowTitled(QStringLiteral("Form1"));
    QVERIFY2(window, "the window did not come up");
    QVERIFY(Program::Key(*window, QStringLiteral("Return")));
    bool boxUp = false;
    QTRY_VERIFY_WITH_TIMEOUT(output.Full() || (boxUp = program.HasWindowTitled(QStringLiteral("Primelist"))), kDeadlineMs);
    QVERIFY(XTool({QStringLiteral("xdotool"), QStringLiteral("windowsize"), *window, QStringLiteral("700"), QStringLiteral("520")}));
    if (boxUp) {
        const std::optional<QString> box = program.WindowTitled(QStringLiteral("Primelist"));
        QVERIFY(box);
        QVERIFY(Program::Key(*box, QStringLiteral("Return")));
    }
    QVERIFY(Program::Close(*window));
    QVERIFY2(program.EndsWithin(kDeadlineMs), "the window did not close after it was resized");
    qInfo("%s", boxUp ? "the run was refused its files" : "the run waited on its output");
}

QTEST_GUILESS_MAIN(ProgramTest)

#include "ProgramTest.moc"
