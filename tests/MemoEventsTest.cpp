// What the memo tells a listening screen reader of its changes: every edit and every run's frame
// as text inserted and removed, and the caret and the selection where they go.
#include "range/ListedSpan.h"
#include "window/Application.h"
#include "window/Memo.h"
#include "window/MemoAccessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QtTest>

#include <memory>
#include <vector>

using text::TextPos;

namespace {

// The events as the accessibility bridge would be handed them.
struct Told {
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = 0;
    QString removed;
    QString inserted;
    int selectionStart = -1;
    int selectionEnd = -1;
};
std::vector<Told> g_told;

void Record(QAccessibleEvent* event)
{
    Told told;
    told.type = event->type();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        told.position = inserted->changePosition();
        told.inserted = inserted->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        told.position = removed->changePosition();
        told.removed = removed->textRemoved();
        break;
    }
    case QAccessible::TextUpdated: {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        told.position = updated->changePosition();
        told.removed = updated->textRemoved();
        told.inserted = updated->textInserted();
        break;
    }
    case QAccessible::TextSelectionChanged: {
        const auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
        told.selectionStart = selection->selectionStart();
        told.selectionEnd = selection->selectionEnd();
        break;
    }
    case QAccessible::TextCaretMoved:
        told.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
    default:
        return;
    }
    g_told.push_back(told);
}

// A client's copy of the memo's text, kept by the events alone; false when an event does not fit
// the copy (it removes what the copy does not hold there).
bool Apply(QString& copy, const std::vector<Told>& told)
{
    for (const Told& t : told) {
        if (t.type != QAccessible::TextInserted && t.type != QAccessible::TextRemoved && t.type != QAccessible::TextUpdated)
            continue;
        if (t.position < 0 || t.position > copy.size() || copy.mid(t.position, t.removed.size()) != t.removed)
            return false;
        copy.replace(t.position, t.removed.size(), t.inserted);
    }
    return true;
}

int Count(const std::vector<Told>& told, QAccessible::Event type)
{
    return static_cast<int>(std::count_if(told.begin(), told.end(), [&](const Told& t) { return t.type == type; }));
}

enum class Action {
    Type, Backspace, Delete, Paste, Cut, Undo, Redo, TypeOverSelection, AppendFrame, AppendHugeSpan, HugeEdge, HugeEditBefore, HugeDeleteAll, HugeDeleteFirstLine
};

}  // namespace

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(text::TextPos)

class MemoEventsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyChangeIsToldAsText_data();
    void everyChangeIsToldAsText();
    void theSelectionIsToldWhereItChanges();
};

void MemoEventsTest::initTestCase()
{
    // The bridge turns accessibility on once it has found the bus, a few turns of the event loop
    // in; without a bus it never does, and the tests skip.
    window::TMemo memo;
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    static_cast<void>(QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000));
}

void MemoEventsTest::init()
{
    if (!QAccessible::isActive())
        QSKIP("accessibility is not active: run under tests/with-accessibility-bus.sh, with dbus-daemon and at-spi2-core");
    g_told.clear();
}

void MemoEventsTest::cleanup()
{
    QAccessible::installUpdateHandler(nullptr);
}

void MemoEventsTest::everyChangeIsToldAsText_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<text::TextPos>("anchor");
    QTest::addColumn<text::TextPos>("caret");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("removed");   // all the change removed, as told
    QTest::addColumn<QString>("inserted");  // all it inserted; null where the window decides
    const QString memo = QStringLiteral("Memo1\n13\n17");
    QTest::newRow("a typed key") << memo << text::TextPos{0, 5} << text::TextPos{0, 5} << Action::Type << QString() << QString("x");
    QTest::newRow("backspace over a letter and its mark") << QString::fromUtf8("e\u0301te\u0301") << text::TextPos{0, 7} << text::TextPos{0, 7}
                                                          << Action::Backspace << QString::fromUtf8("e\u0301") << QString();
    QTest::newRow("delete of an emoji with its modifier") << QString::fromUtf8("a👍🏽b") << text::TextPos{0, 1} << text::TextPos{0, 1}
                                                          << Action::Delete << QString::fromUtf8("👍🏽") << QString();
    QTest::newRow("delete of a line's end") << memo << text::TextPos{0, 5} << text::TextPos{0, 5} << Action::Delete << QString("\n") << QString();
    QTest::newRow("a paste of lines") << memo << text::TextPos{1, 1} << text::TextPos{1, 1} << Action::Paste << QString() << QString("1\n2\n3");
    QTest::newRow("a cut across lines") << memo << text::TextPos{0, 2} << text::TextPos{1, 1} << Action::Cut << QString("mo1\n1") << QString();
    QTest::newRow("an undone paste") << memo << text::TextPos{1, 1} << text::TextPos{1, 1} << Action::Undo << QString("1\n2\n3") << QString();
    QTest::newRow("a redone paste") << memo << text::TextPos{1, 1} << text::TextPos{1, 1} << Action::Redo << QString() << QString("1\n2\n3");
    QTest::newRow("typing over a selection") << memo << text::TextPos{0, 2} << text::TextPos{0, 4} << Action::TypeOverSelection << QString("mo")
                                             << QString("x");
    QTest::newRow("a run's frame") << memo << text::TextPos{0, 0} << text::TextPos{0, 0} << Action::AppendFrame << QString()
                                   << QString("\n19\n23\n29\n31\n37");
    // The window's edges on a memo too large for it: what comes into the window is told.
    QTest::newRow("a huge span appended") << memo << text::TextPos{0, 0} << text::TextPos{0, 0} << Action::AppendHugeSpan << QString() << QString();
    QTest::newRow("typing at a huge memo's end") << memo << text::TextPos{0, 0} << text::TextPos{0, 0} << Action::HugeEdge << QString()
                                                 << QString();
    QTest::newRow("an edit before a huge memo's window") << memo << text::TextPos{0, 0} << text::TextPos{0, 0} << Action::HugeEditBefore
                                                         << QString() << QString();
    // A line goes, and at the window's end the next comes into it.
    QTest::newRow("the first line of a huge memo deleted") << memo << text::TextPos{0, 0} << text::TextPos{1, 0} << Action::HugeDeleteFirstLine
                                                           << QString() << QString();
    QTest::newRow("all of a huge memo deleted") << memo << text::TextPos{0, 0} << text::TextPos{0, 0} << Action::HugeDeleteAll << QString()
                                                << QString();
}

// Whatever the change, a client that applies what it is told to its copy of the text holds the
// text the memo answers, and is told what the change removed and inserted; a run's frame is one
// insert, however many pieces it appends.
void MemoEventsTest::everyChangeIsToldAsText()
{
    QFETCH(QString, plain);
    QFETCH(text::TextPos, anchor);
    QFETCH(text::TextPos, caret);
    QFETCH(Action, action);
    QFETCH(QString, removed);
    QFETCH(QString, inserted);
    window::TMemo memo;
    memo.setPlainText(plain);
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    memo.SetCursor(anchor);
    memo.SetCursor(caret, true);
    if (action == Action::Undo || action == Action::Redo) {
        QApplication::clipboard()->setText("1\n2\n3");
        memo.Paste();
        if (action == Action::Redo)
            memo.Undo();
    }
    if (action == Action::HugeDeleteFirstLine) {
        memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
        memo.SetCursor(anchor);
        memo.SetCursor(caret, true);
    }
    if (action == Action::HugeEdge || action == Action::HugeEditBefore || action == Action::HugeDeleteAll) {
        memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    }
    QCoreApplication::processEvents();
    QString copy = text->text(0, -1);
    QAccessible::installUpdateHandler(Record);
    switch (action) {
    case Action::Type:
    case Action::TypeOverSelection:
    case Action::HugeEdge:
        QTest::keyClick(&memo, Qt::Key_X);
        break;
    case Action::Backspace:
        QTest::keyClick(&memo, Qt::Key_Backspace);
        break;
    case Action::Delete:
        QTest::keyClick(&memo, Qt::Key_Delete);
        break;
    case Action::Paste:
        QApplication::clipboard()->setText("1\n2\n3");
        QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
        break;
    case Action::Cut:
        QTest::keyClick(&memo, Qt::Key_X, Qt::ControlModifier);
        break;
    case Action::Undo:
        QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
        break;
    case Action::Redo:
        QTest::keyClick(&memo, Qt::Key_Y, Qt::ControlModifier);
        break;
    case Action::AppendFrame:
        // A frame of the run: lines and a span, appended in one turn of the event loop.
        memo.AppendLines("19\n23\n", 2);
        memo.AppendLine("29");
        memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(31, 31)));
        memo.AppendLine("37");
        break;
    case Action::HugeEditBefore:
        // Not at the caret, as a run or another view of the document may edit.
        memo.Document().Replace({0, 0}, {1, 0}, "X");
        break;
    case Action::HugeDeleteFirstLine:
        QTest::keyClick(&memo, Qt::Key_Delete);
        break;
    case Action::HugeDeleteAll:
        QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&memo, Qt::Key_Delete);
        break;
    case Action::AppendHugeSpan:
        memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
        break;
    }
    QCoreApplication::processEvents();
    // A client told of a change asks again: the window may then follow the view the change moved.
    const int length = text->characterCount();
    QAccessible::installUpdateHandler(nullptr);
    QVERIFY2(Apply(copy, g_told), "an event that does not fit the text before it");
    QCOMPARE(copy.size(), length);
    QVERIFY(copy == text->text(0, -1));
    QString allRemoved;
    QString allInserted;
    for (const Told& t : g_told) {
        allRemoved += t.removed;
        allInserted += t.inserted;
    }
    if (!removed.isNull() || !inserted.isNull()) {
        QCOMPARE(allRemoved, removed.isNull() ? QString() : removed);
        QCOMPARE(allInserted, inserted.isNull() ? QString() : inserted);
    }
    const int textEvents =
        Count(g_told, QAccessible::TextInserted) + Count(g_told, QAccessible::TextRemoved) + Count(g_told, QAccessible::TextUpdated);
    const bool appended = action == Action::AppendFrame || action == Action::AppendHugeSpan;
    if (appended)
        QCOMPARE(Count(g_told, QAccessible::TextInserted), 1);  // and the window's move, as an update
    else if (action == Action::HugeEditBefore)
        QCOMPARE(textEvents, 0);  // the window's text is as it was
    else
        QVERIFY(textEvents > 0);
    // An edit leaves the caret where the client is told it is.
    if (!appended && action != Action::HugeEditBefore) {
        QVERIFY(Count(g_told, QAccessible::TextCaretMoved) > 0);
        const auto last = std::find_if(g_told.rbegin(), g_told.rend(), [](const Told& t) { return t.type == QAccessible::TextCaretMoved; });
        QCOMPARE(last->position, text->cursorPosition());
    }
}

// Shift+Right selects and says so at each step; a move without Shift ends the selection and says
// that too; a move with no selection before or after tells only the caret.
void MemoEventsTest::theSelectionIsToldWhereItChanges()
{
    window::TMemo memo;
    memo.setPlainText(QString::fromUtf8("e\u0301t 13"));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    memo.SetCursor({0, 0});
    QAccessible::installUpdateHandler(Record);
    const auto selections = [] {
        std::vector<std::pair<int, int>> told;
        for (const Told& t : g_told) {
            if (t.type == QAccessible::TextSelectionChanged)
                told.emplace_back(t.selectionStart, t.selectionEnd);
        }
        g_told.clear();
        return told;
    };
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(selections(), (std::vector<std::pair<int, int>>{{0, 2}}));
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(selections(), (std::vector<std::pair<int, int>>{{0, 3}}));
    QTest::keyClick(&memo, Qt::Key_Right);
    QCOMPARE(selections(), (std::vector<std::pair<int, int>>{{3, 3}}));
    QTest::keyClick(&memo, Qt::Key_Right);
    QCOMPARE(selections(), (std::vector<std::pair<int, int>>{}));
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(selections(), (std::vector<std::pair<int, int>>{{0, 6}}));
}

int main(int argc, char** argv)
{
    // As when a screen reader runs: the bridge listens whether or not the desktop says one does.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    window::TApplication application(argc, argv);
    MemoEventsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MemoEventsTest.moc"
