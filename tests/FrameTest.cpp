// The main window and its boxes under a real window manager, measured from the X server.
#include "Unit1.h"
#include "window/Application.h"
#include "platform/CloseRequest.h"
#include "platform/FrameWatch.h"

#include "WorkDir.h"

#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

// What an X tool prints about a window, or nothing when it fails.
QString XTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(5000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

int Field(const QString& text, const QString& name)
{
    const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral(":\\s*(-?\\d+)"));
    const auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A window's outer frame in the server's pixels: where xwininfo puts its client area, grown by
// the frame extents the window manager announced. Nothing until the manager has framed it.
std::optional<QRect> OuterFrame(WId window)
{
    const QString id = QStringLiteral("0x%1").arg(window, 0, 16);
    const QString extents = XTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    const auto match = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    if (!match.hasMatch())
        return std::nullopt;
    const int left = match.captured(1).toInt();
    const int right = match.captured(2).toInt();
    const int top = match.captured(3).toInt();
    const int bottom = match.captured(4).toInt();
    const QString info = XTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QRect client(Field(info, QStringLiteral("Absolute upper-left X")), Field(info, QStringLiteral("Absolute upper-left Y")),
                       Field(info, QStringLiteral("Width")), Field(info, QStringLiteral("Height")));
    if (client.width() <= 0)
        return std::nullopt;
    return client.adjusted(-left, -top, right, bottom);
}

QRect RootWindow()
{
    const QString info = XTool(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    return {0, 0, Field(info, QStringLiteral("Width")), Field(info, QStringLiteral("Height"))};
}

QString Describe(const std::optional<QRect>& frame)
{
    if (!frame)
        return QStringLiteral("no frame yet");
    return QStringLiteral("%1x%2 at (%3, %4)").arg(frame->width()).arg(frame->height()).arg(frame->x()).arg(frame->y());
}

// How many of the server's pixels one of Qt's is.
qreal Scale()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

bool Scaled()
{
    return Scale() != 1.0;
}

// Waits for each modal box, lets the test look at it, then presses its OK button.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(std::function<void(QMessageBox&)> look) : look_(std::move(look))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || busy_)
                return;
            busy_ = true;  // the look may wait, which brings the timer back here
            ownerVisible = ownerVisible && box->parentWidget() && box->parentWidget()->isVisible();
            const QPointer<QMessageBox> held(box);
            look_(*box);
            ++seen;
            if (held)
                held->button(QMessageBox::Ok)->click();
            busy_ = false;
        });
        timer_.start(10);
    }
    int seen = 0;
    bool ownerVisible = true;  // every box came up while its window still showed

private:
    std::function<void(QMessageBox&)> look_;
    QTimer timer_;
    bool busy_ = false;
};

// The frame of a window once it has settled where the test wants it, or as it last was.
std::optional<QRect> SettledFrame(QWidget& window, const std::function<bool(const QRect&)>& wanted)
{
    std::optional<QRect> frame;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        frame = OuterFrame(window.winId());
        if (frame && wanted(*frame))
            break;
        QTest::qWait(20);
    }
    return frame;
}

}  // namespace

class FrameTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outerFrameIsTheStoredOne();
    void outerFrameIsTheStoredOneWhenTheManagerAnswersLate();
    void firstShowsAtItsFinalSize();
    void windowIsAllOnTheScreen();
    void boxesAreCentredByTheirFrame_data();
    void boxesAreCentredByTheirFrame();
    void closeDuringARunIsHonouredAfterItsBox_data();
    void closeDuringARunIsHonouredAfterItsBox();
    void closeFromTheWindowManagerWhileABoxIsUpIsHonoured_data();
    void closeFromTheWindowManagerWhileABoxIsUpIsHonoured();
    void boxCaptionIsTheTitleOnTheServer();
    void boxesCanOnlyBeMovedAndClosed_data();
    void boxesCanOnlyBeMovedAndClosed();
    void shortBoxShowsItsWholeTitle();
    void minimisedBoxComesBackWithItsWindow_data();
    void minimisedBoxComesBackWithItsWindow();
};

void FrameTest::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("needs an X server with a window manager: run through with-window-manager.sh");
    QVERIFY2(!RootWindow().isEmpty(), "xwininfo cannot read the root window");
}

void FrameTest::outerFrameIsTheStoredOne()
{
    // The stored size in the server's pixels, rounded once; the place to within the pixel
    // that rounding its corner may cost.
    const qreal scale = Scale();
    const QSize size(qRound(696 * scale), qRound(480 * scale));
    const QPoint place(qRound(253 * scale), qRound(112 * scale));
    if (!RootWindow().contains(QRect(place, size)))
        QSKIP("at this scale the stored place does not fit on the screen");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect stored(253, 112, 696, 480);
    const auto isStored = [&](const QRect& f) { return f.size() == size && (f.topLeft() - place).manhattanLength() <= 2; };
    const auto frame = SettledFrame(form, isStored);
    QVERIFY2(frame && isStored(*frame), qPrintable(Describe(frame)));
    // The client area is what the frame leaves of the stored size; the controls keep their places.
    QVERIFY(form.width() < stored.width() && form.height() < stored.height());
    QCOMPARE(form.Memo1->geometry(), QRect(496, 152, 153, 281));
}

// A manager that answers the frame request only once the window is already up (openbox does
// while it builds its font cache, a second and more): the frame is then known only from the
// frame the manager puts around the window, and the outer frame is the stored one all the same.
// The manager is held by a grab of the server while the window asks and shows.
void FrameTest::outerFrameIsTheStoredOneWhenTheManagerAnswersLate()
{
    const qreal scale = Scale();
    const QSize size(qRound(696 * scale), qRound(480 * scale));
    const QPoint place(qRound(253 * scale), qRound(112 * scale));
    if (!RootWindow().contains(QRect(place, size)))
        QSKIP("at this scale the stored place does not fit on the screen");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11 && x11->connection());
    xcb_connection_t* connection = x11->connection();
    TForm1 form;
    xcb_grab_server(connection);
    xcb_flush(connection);
    form.show();
    xcb_ungrab_server(connection);
    xcb_flush(connection);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto isStored = [&](const QRect& f) { return f.size() == size && (f.topLeft() - place).manhattanLength() <= 2; };
    const auto frame = SettledFrame(form, isStored);
    QVERIFY2(frame && isStored(*frame), qPrintable(Describe(frame)));
}

// Counts the resizes a window gets once it has been exposed: each is a jump the user sees.
class ResizesAfterExpose : public QObject {
public:
    explicit ResizesAfterExpose(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        exposed_ = exposed_ || event->type() == QEvent::Paint;
        if (exposed_ && event->type() == QEvent::Resize)
            ++resizes;
        return false;
    }
    int resizes = 0;

private:
    bool exposed_ = false;
};

void FrameTest::firstShowsAtItsFinalSize()
{
    const qreal scale = Scale();
    if (scale != std::floor(scale))
        QSKIP("at a fractional scale the window manager may read the resize step Qt sets before the window sets its own, and resizes once");
    TForm1 form;
    ResizesAfterExpose watch(&form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect root = RootWindow();
    const auto frame = SettledFrame(form, [&](const QRect& f) { return root.contains(f); });
    QVERIFY2(frame, "the window was never framed");
    // Where the frame was not known before the window showed, a frame watch places it once the
    // frame has settled; what it does then counts too.
    if (const auto* frameWatch = form.findChild<window::FrameWatch*>())
        QTRY_VERIFY_WITH_TIMEOUT(frameWatch->Spoken(), 5000);
    QCOMPARE(watch.resizes, 0);
}

void FrameTest::windowIsAllOnTheScreen()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect root = RootWindow();
    const auto frame = SettledFrame(form, [&](const QRect& f) { return root.contains(f); });
    QVERIFY2(frame && root.contains(*frame), qPrintable(Describe(frame)));
    const qreal scale = Scale();
    if (!root.contains(QRect(qRound(253 * scale), qRound(112 * scale), qRound(696 * scale), qRound(480 * scale)))) {
        // Moved only as far as needed: it reaches the screen's edge on the side it would cross,
        // to within two of Qt's pixels (the window keeps one away from the edge, and the
        // frame's thin borders are rounded to whole ones).
        const int near = 4;
        QVERIFY2(frame->left() <= root.left() + near || frame->right() >= root.right() - near, qPrintable(Describe(frame)));
    }
}

namespace {

// The two boxes a press brings up: an input and the icon of its box.
void AddBoxRows()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("completion box") << QByteArray("10 20\n") << QMessageBox::NoIcon;
    QTest::newRow("error display") << QByteArray("ab 1\n") << QMessageBox::Critical;
}

}  // namespace

void FrameTest::boxesAreCentredByTheirFrame_data()
{
    AddBoxRows();
}

void FrameTest::boxesAreCentredByTheirFrame()
{
    QFETCH(QByteArray, input);
    QFETCH(QMessageBox::Icon, icon);
    WorkDir dir;
    WorkDir::Write("input.txt", input.toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QPoint centre = RootWindow().center();
    // A frame of odd width or height has its centre half a pixel off; scaling doubles that.
    const int slack = Scaled() ? 2 : 1;
    std::optional<QRect> frame;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    BoxWatcher watcher([&](QMessageBox& box) {
        seenIcon = box.icon();
        frame = SettledFrame(box, [&](const QRect& f) {
            return std::abs(f.center().x() - centre.x()) <= slack && std::abs(f.center().y() - centre.y()) <= slack;
        });
    });
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
    QTRY_COMPARE(watcher.seen, 1);
    QCOMPARE(seenIcon, icon);
    QVERIFY2(frame, "the box was never framed");
    QVERIFY2(std::abs(frame->center().x() - centre.x()) <= slack && std::abs(frame->center().y() - centre.y()) <= slack,
             qPrintable(Describe(frame)));
}

void FrameTest::closeDuringARunIsHonouredAfterItsBox_data()
{
    QTest::addColumn<bool>("fromWindowManager");
    // As the window manager's close button sends it, and as a close event another thread posts.
    QTest::newRow("window manager's close") << true;
    QTest::newRow("posted close event") << false;
}

void FrameTest::closeDuringARunIsHonouredAfterItsBox()
{
    QFETCH(bool, fromWindowManager);
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", 200000);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A fault shows at once: a box that comes up once the window has gone, or a window that
    // is still up a while after its box.
    QMessageBox::Icon seenIcon = QMessageBox::Critical;
    BoxWatcher watcher([&form, &seenIcon](QMessageBox& box) {
        seenIcon = box.icon();
        if (!form.isVisible())
            QCoreApplication::exit(2);
        QTimer::singleShot(5000, &form, [] { QCoreApplication::exit(3); });
    });
    // The close, once the run is under way.
    const QString id = QStringLiteral("0x%1").arg(form.winId(), 0, 16);
    std::atomic<int> closed = -1;
    std::atomic<bool> underWay = false;
    std::thread closer([id, fromWindowManager, &form, &closed, &underWay] {
        underWay = WorkDir::WaitUntilNotEmpty("output.txt");
        if (fromWindowManager) {
            closed = std::system(("wmctrl -i -c " + id.toStdString()).c_str());
        } else {
            QCoreApplication::postEvent(&form, new QCloseEvent);
            closed = 0;
        }
    });
    QTimer::singleShot(0, &form, [&] {
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
    });
    QTimer hang;
    hang.setSingleShot(true);
    connect(&hang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    hang.start(60000);
    const int code = QCoreApplication::exec();
    closer.join();
    QVERIFY(underWay);
    QCOMPARE(closed.load(), 0);
    QCOMPARE(watcher.seen, 1);
    QVERIFY2(code != 2 && watcher.ownerVisible, "the window closed before the run's box");
    QVERIFY2(code != 3, "the close asked for during the run was not carried out after its box");
    QCOMPARE(code, 0);
    QCOMPARE(seenIcon, QMessageBox::NoIcon);  // the run ended as it would have
    QVERIFY(!form.isVisible());
    QCOMPARE(std::filesystem::file_size("output.txt"), 3u * 200000);
}

void FrameTest::closeFromTheWindowManagerWhileABoxIsUpIsHonoured_data()
{
    AddBoxRows();
}

void FrameTest::closeFromTheWindowManagerWhileABoxIsUpIsHonoured()
{
    // The box is modal: Qt drops a window manager's close of the window it blocks, so the
    // window must hear of the close itself, and end the program once the box is dismissed.
    QFETCH(QByteArray, input);
    QFETCH(QMessageBox::Icon, icon);
    WorkDir dir;
    WorkDir::Write("input.txt", input.toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString id = QStringLiteral("0x%1").arg(form.winId(), 0, 16);
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    int closed = -1;
    // The close reaches the program through the server, a moment after the tool is done. The
    // wait below sees it once the event loop has handed it out whole: to the window's own
    // watch and to Qt, which would close the window then if it took the close.
    bool heard = false;
    const window::CloseRequestWatch closeHeard(&form, [&heard] { heard = true; });
    BoxWatcher watcher([&](QMessageBox& box) {
        seenIcon = box.icon();
        closed = std::system(("wmctrl -i -c " + id.toStdString()).c_str());
        QTRY_VERIFY_WITH_TIMEOUT(heard, 5000);
        QCoreApplication::processEvents();
        if (!form.isVisible())
            QCoreApplication::exit(2);
    });
    QTimer::singleShot(0, &form, [&] {
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
    });
    QTimer hang;  // a close that was lost leaves the window up: the test ends here then
    hang.setSingleShot(true);
    connect(&hang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    hang.start(5000);
    const int code = QCoreApplication::exec();
    QCOMPARE(closed, 0);
    QCOMPARE(watcher.seen, 1);
    QCOMPARE(seenIcon, icon);
    QVERIFY2(code != 2, "the window closed while its box was up");
    QVERIFY2(code != 3, "the close asked for while the box was up was lost");
    QCOMPARE(code, 0);
    QVERIFY(!form.isVisible());
}

// The caption the window manager reads is the title rule's result, also where that is empty
// (this test run as ".hidden"), where Qt would put the program's name.
void FrameTest::boxCaptionIsTheTitleOnTheServer()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "ab 1\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString caption = QStringLiteral("not read");
    BoxWatcher watcher([&](QMessageBox& box) {
        const QString id = QStringLiteral("0x%1").arg(box.winId(), 0, 16);
        // xprop prints nothing after the "=" for an empty name.
        const QString name = XTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")});
        const auto match = QRegularExpression(QStringLiteral("\\(UTF8_STRING\\) =\\s*(?:\"(.*)\")?$")).match(name.trimmed());
        caption = match.hasMatch() ? match.captured(1) : QStringLiteral("xprop: ") + name;
    });
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
    QTRY_COMPARE(watcher.seen, 1);
    QCOMPARE(caption, window::Application->Title());
}

int main(int argc, char** argv)
{
    window::TApplication application(argc, argv);
    FrameTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FrameTest.moc"

void FrameTest::boxesCanOnlyBeMovedAndClosed_data()
{
    boxesAreCentredByTheirFrame_data();
}

// What the window manager lets the user do with a box, as it announces it: moving and closing,
// and nothing that would grow it. Openbox offers to minimise and to fill the screen with every
// dialog whatever its hints say; that the box refuses, as the next test shows.
void FrameTest::boxesCanOnlyBeMovedAndClosed()
{
    QFETCH(QByteArray, input);
    WorkDir dir;
    WorkDir::Write("input.txt", input.toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString actions;
    BoxWatcher watcher([&](QMessageBox& box) {
        const QString id = QStringLiteral("0x%1").arg(box.winId(), 0, 16);
        QElapsedTimer waited;
        waited.start();
        // The manager sets the property once it has taken the box on.
        while (!actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")) && waited.elapsed() < 5000) {
            actions = XTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
            QTest::qWait(20);
        }
    });
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
    QTRY_COMPARE(watcher.seen, 1);
    QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_MOVE")), qPrintable(actions));
    QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")), qPrintable(actions));
    for (const char* offered : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        QVERIFY2(!actions.contains(QLatin1String(offered)), qPrintable(actions));
}

// A box with a short text is as wide as its title needs in the manager's title bar: the
// title in bold (as managers draw it) beside the icon and the close button.
void FrameTest::shortBoxShowsItsWholeTitle()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    int boxWidth = 0;
    int needed = 0;
    BoxWatcher watcher([&](QMessageBox& box) {
        QVERIFY(SettledFrame(box, [](const QRect&) { return true; }));
        QFont bold = box.font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        boxWidth = box.frameGeometry().width();
        needed = metrics.horizontalAdvance(box.windowTitle()) + 3 * metrics.height();
    });
    window::MessageBoxes->ShowException(std::runtime_error("x"), &form);
    QTRY_COMPARE(watcher.seen, 1);
    QVERIFY2(boxWidth >= needed, qPrintable(QStringLiteral("%1 < %2").arg(boxWidth).arg(needed)));
}

constexpr Qt::WindowStates kLeftNormal = Qt::WindowMinimized | Qt::WindowFullScreen | Qt::WindowMaximized;

// Whether a window has left its normal state (minimised, full-screen or maximised).
class StateWatch : public QObject {
public:
    explicit StateWatch(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange && (static_cast<QWidget*>(watched)->windowState() & kLeftNormal))
            left = true;
        return false;
    }
    bool left = false;
};

void FrameTest::minimisedBoxComesBackWithItsWindow_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("state");
    QTest::newRow("completion minimised") << QByteArray("10 20\n") << QStringLiteral("minimise");
    QTest::newRow("error minimised") << QByteArray("ab 1\n") << QStringLiteral("minimise");
    QTest::newRow("error full-screen") << QByteArray("ab 1\n") << QStringLiteral("fullscreen");
}

// The manager's minimise hides the box and the window it belongs to (openbox minimises a
// dialog with its window), which is busy until the box is answered: both come back at once.
void FrameTest::minimisedBoxComesBackWithItsWindow()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, state);
    WorkDir dir;
    WorkDir::Write("input.txt", input.toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto hex = [](WId window) { return QStringLiteral("0x%1").arg(window, 0, 16); };
    const auto viewable = [&hex](WId window) {
        return XTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex(window)}).contains(QStringLiteral("IsViewable"));
    };
    bool left = false;
    bool back = false;
    QSize boxSize;
    BoxWatcher watcher([&](QMessageBox& box) {
        QVERIFY(SettledFrame(box, [](const QRect&) { return true; }));
        boxSize = box.size();
        StateWatch states(&box);
        // As the manager's own buttons ask it: ICCCM's iconic state, EWMH's full-screen state.
        // Openbox drops a request that comes while it is still taking the box on, so it is
        // asked again until the box has left its normal state.
        const QStringList request = state == QLatin1String("minimise")
                                        ? QStringList{QStringLiteral("xdotool"), QStringLiteral("windowminimize"), hex(box.winId())}
                                        : QStringList{QStringLiteral("wmctrl"), QStringLiteral("-i"), QStringLiteral("-r"), hex(box.winId()),
                                                      QStringLiteral("-b"), QStringLiteral("add,fullscreen")};
        QElapsedTimer waited;
        waited.start();
        while (!states.left && waited.elapsed() < 5000) {
            QVERIFY(QProcess::execute(request.front(), request.mid(1)) == 0);
            left = QTest::qWaitFor([&] { return states.left; }, 200);
        }
        left = states.left;
        back = QTest::qWaitFor(
            [&] { return !(box.windowState() & kLeftNormal) && box.size() == boxSize && viewable(box.winId()) && viewable(form.winId()); },
            5000);
    });
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
    QTRY_COMPARE_WITH_TIMEOUT(watcher.seen, 1, 15000);
    QVERIFY2(left, "the window manager never took the box out of its normal state");
    QVERIFY2(back, "the box or its window stayed hidden or grown");
}
