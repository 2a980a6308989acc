// The program as a screen reader reaches it over the accessibility bus: questions whose
// arguments Qt's own bridge cannot answer in bounded time are answered, and the rest as before.
#include "Unit1.h"
#include "range/ListedSpan.h"
#include "window/Application.h"
#include "window/Memo.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QRect>
#include <QtTest>

#include <climits>
#include <memory>
#include <vector>

namespace {

// The accessibility bus as a screen reader finds it: its address from the session bus.
QString AccessibilityBusAddress()
{
    // The session bus only hands out the address; the accessibility bus is a separate one, reached
    // by connecting to that address.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // This blocks for up to five seconds, and a failed call gives an empty string, which the
    // caller turns into a skip.
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
    return address.isValid() ? address.value() : QString();
}

}  // namespace

// One test asks over D-Bus through a connection of its own, as another process would; the other
// catches the memo's events inside the process. Each builds its own form.
class ScreenReaderBusTest : public QObject {
    Q_OBJECT

private slots:
    void rangeExtentsAnswerForAnyRange_data();
    void rangeExtentsAnswerForAnyRange();
    void aWindowMoveIsAnnouncedAsTheChangeOfText();
};

void ScreenReaderBusTest::rangeExtentsAnswerForAnyRange_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("whole");  // the answer is the rect of the memo's whole text
    // The memo starts with the five characters "Memo1", so 0 to 5 covers them all.
    QTest::newRow("the whole text") << 0 << 5 << true;
    QTest::newRow("to the end, as -1") << 0 << -1 << true;
    QTest::newRow("far past the end") << 0 << INT_MAX << true;
    QTest::newRow("from before the start") << -100 << INT_MAX << true;
    QTest::newRow("an empty range") << 3 << 3 << false;
}

void ScreenReaderBusTest::rangeExtentsAnswerForAnyRange()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, whole);
    const QString address = AccessibilityBusAddress();
    if (address.isEmpty())
        QSKIP("no accessibility bus: run under tests/with-accessibility-bus.sh, with dbus-daemon and at-spi2-core");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The window settles in its frame at the stored place (where the window manager answers late
    // it moves there once it shows): the extents asked for below are those of where it stays.
    QTRY_VERIFY_WITH_TIMEOUT(form.frameGeometry() != form.geometry() && form.frameGeometry().topLeft() == QPoint(253, 112), 10000);
    QAccessibleInterface* const memo = QAccessible::queryAccessibleInterface(form.Memo1);
    QVERIFY(memo && memo->textInterface());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection(QStringLiteral("a11y")).isConnected(), 10000);
    QDBusConnection reader = QDBusConnection::connectToBus(address, QStringLiteral("reader"));
    QVERIFY(reader.isConnected());
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(memo));
    const auto ask = [&](int first, int last) {
        QDBusMessage call = QDBusMessage::createMethodCall(QDBusConnection(QStringLiteral("a11y")).baseService(), path,
                                                           QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetRangeExtents"));
        call << first << last << 1U;  // in the window's coordinates, which a move of the window leaves
        return reader.asyncCall(call, 5000);
    };
    // The bridge is on the bus once a first question has been answered.
    QDBusPendingCall first = ask(0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 10000);
    QElapsedTimer clock;
    clock.start();
    // Four integers, as libatspi reads them.
    QDBusPendingReply<int, int, int, int> reply = ask(from, to);
    QTRY_VERIFY_WITH_TIMEOUT(reply.isFinished(), 10000);
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    qInfo("answered in %lld ms", static_cast<long long>(clock.elapsed()));
    // The window manager may still be moving the window: its place and the characters' are
    // read at one moment, the answer was made relative to the window's place of its own moment.
    QRect text;
    for (int i = 0; i < 5; ++i)
        text |= memo->textInterface()->characterRect(i);
    text.translate(-form.mapToGlobal(QPoint(0, 0)));
    const QRect answer(reply.argumentAt<0>(), reply.argumentAt<1>(), reply.argumentAt<2>(), reply.argumentAt<3>());
    QCOMPARE(answer, whole ? text : QRect());
    QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
}

namespace {

// What the memo announces, as the accessibility bridge would be handed it.
struct TextUpdate {
    QObject* object;
    int position;
    QString removed;
    QString inserted;
};
// Global because the update handler is a plain function pointer and can carry no state.
std::vector<TextUpdate> g_updates;

void RecordTextUpdates(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::TextUpdated) {
        const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        // The strings are copied out, as the event need not outlive the call.
        g_updates.push_back({update->object(), update->changePosition(), update->textRemoved(), update->textInserted()});
    }
}

}  // namespace

void ScreenReaderBusTest::aWindowMoveIsAnnouncedAsTheChangeOfText()
{
    if (!QAccessible::isActive())
        QSKIP("accessibility is not active: run under tests/with-accessibility-bus.sh, with dbus-daemon and at-spi2-core");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    window::TMemo& memo = *form.Memo1;
    // That is 4294967296 lines, far more text than the interface's int offsets can address, so it
    // exposes only a window of them.
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
    QAccessibleTextInterface* const text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    memo.SetCursor({0, 0});
    const QString before = text->text(0, text->characterCount());
    QVERIFY(before.startsWith(QStringLiteral("Memo1\n-2147483648\n")));

    g_updates.clear();
    QAccessible::installUpdateHandler(RecordTextUpdates);
    // Within the window the caret moves alone; past it the window follows, and says so.
    memo.SetCursor({3, 0});
    // Counted before the far move, so that an announcement from the short one cannot pass for the
    // expected single update.
    const std::size_t within = g_updates.size();
    memo.SetCursor({2000000000, 3});
    const QString after = text->text(0, text->characterCount());
    // Removed ahead of the checks, since a failing QCOMPARE returns at once and would leave the
    // recorder installed.
    QAccessible::installUpdateHandler(nullptr);

    QCOMPARE(within, 0U);
    QCOMPARE(g_updates.size(), 1U);
    const TextUpdate& moved = g_updates.front();
    QCOMPARE(moved.object, &memo);
    QCOMPARE(moved.position, 0);
    QVERIFY(moved.removed == before);
    QVERIFY(moved.inserted == after);
    QVERIFY(after != before);
    QVERIFY(after.contains(QString::number(-2147483648LL + 1999999999)));
}

int main(int argc, char** argv)
{
    // Set before the application is built, because Qt reads it while setting up its accessibility
    // bridge.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    window::TApplication application(argc, argv);
    ScreenReaderBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScreenReaderBusTest.moc"
