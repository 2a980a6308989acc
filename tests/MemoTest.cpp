// The memo: its line store held against a plain string, editing by keyboard and mouse, scrolling,
// wrapping and what assistive technology reads.
#include "runtime/Exceptions.h"
#include "window/Application.h"
#include "run/SpanSource.h"
#include "window/Memo.h"
#include "window/MemoAccessible.h"
#include "window/MemoLayout.h"
#include "window/TextPieces.h"
#include "text/CaretMoves.h"
#include "runtime/MemoryLimits.h"

#include "AccessibleTextModel.h"
#include "PlainText.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <thread>

using text::LineStore;
using text::TextPos;
Q_DECLARE_METATYPE(text::TextPos)

namespace {

// Ends the test program with a message when what it guards has not returned in time, so that a
// query that never returns fails its test rather than stall the run until the runner's timeout.
class Deadline {
public:
    Deadline(std::chrono::seconds limit, const char* what)
        : watch_([this, limit, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!returned_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "FAIL: %s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
                  std::_Exit(3);
              }
          })
    {
    }
    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        returned_.notify_one();
        watch_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable returned_;
    bool done_ = false;
    std::thread watch_;
};

// A long line of words: numbers, a space after each, to at least `units` characters.
QString NumberWords(qsizetype units)
{
    QString words;
    for (int i = 0; words.size() < units; ++i)
        words += QString::number(i * 7919) + u' ';
    return words;
}

// The long lines the row tests cut, each of at least `units` characters: one word of digits,
// number words with two spaces after every fifth, words of other scripts (Cyrillic, a character
// beyond 16 bits), and one long word of them.
void AddLongLineRows(qsizetype units)
{
    QTest::addColumn<QString>("line");
    QTest::newRow("one long word") << QString(units, u'7');
    QString words;
    for (int i = 0; words.size() < units; ++i)
        words += QString::number(i * 7919) + (i % 5 == 0 ? "  " : " ");
    QTest::newRow("words") << words;
    const QString otherWords = QString::fromUtf8("Перевірте 𝄞 файл ");
    QTest::newRow("other scripts") << otherWords.repeated(units / otherWords.size() + 1);
    const QString otherWord = QString::fromUtf8("Перевірте𝄞файл");
    QTest::newRow("one long word of other scripts") << otherWord.repeated(units / otherWord.size() + 1);
}

// A memo of the size the long-line tests use, showing a long line between two short ones.
void ShowLongLine(window::TMemo& memo, const QString& line)
{
    memo.setPlainText("a\n" + line + "\nz");
    memo.resize(150, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
}

// The long line's rows are row for row those of a memo given the same text afresh.
void CompareRowsWithAFreshMemo(window::TMemo& memo)
{
    window::TMemo fresh;
    fresh.setPlainText(memo.toPlainText());
    fresh.resize(memo.size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(memo.RowsOf(1), fresh.RowsOf(1));
    for (int row = 0; row < fresh.RowsOf(1); ++row)
        QCOMPARE(memo.RowStart(1, row), fresh.RowStart(1, row));
}

}  // namespace

class MemoTest : public QObject {
    Q_OBJECT

private slots:
    void cgroupLimitsAreReadUpTheTree();
    void addressSpaceLimitBoundsTheCapacity();
    void typingAndDeleting();
    void deletingBelowTheFirstShownLineKeepsTheViewValid();
    void randomEditsSelectionsAndScrollsKeepTheViewValid();
    void selectionCopyCutPaste();
    void mouseSetsTheCaretAndSelects();
    void draggingPastTheEdgeKeepsScrolling();
    void scrollingByWheelAndKeyboard();
    void appendingFollowsTheEndOnlyWhenItShows();
    void appendingALineAtATimeKeepsTheLastRowAtTheBottom();
    void aGivenDocumentIsShownAndFollowedWhoeverChangesIt();
    void onlyLongLinesWrap();
    void textIsAccessible();
    void screenReaderQueriesMatchAPlainText_data();
    void screenReaderQueriesMatchAPlainText();
    void screenReaderRepliesStaySmallOnAHugeText();
    void editInsideASpanTurnsOnlyItsLinesIntoBytes();
    void spanMemoryDoesNotGrowWithItsWidth();
    void fullRangeMemoScrollsPaintsAndEmpties();
    void screenReadersReachEveryPartOfAHugeText();
    void aWordAtTheStartOfNegativeNumbersIsAnswered();
    void theExtentsOfTheWholeWindowAreAnswered();
    void theWindowKeepsItsContractOnHugeMemos_data();
    void theWindowKeepsItsContractOnHugeMemos();
    void undoAndRedoRetraceEveryEdit();
    void undoBringsBackAHugeDeletion();
    void typingIsOneStepAndTheKeysWork_data();
    void typingIsOneStepAndTheKeysWork();
    void contextMenuFollowsTheState_data();
    void contextMenuFollowsTheState();
    void contextMenuDoesNotFetchTheClipboard();
    void copyOfMoreThanTheClipboardTakesIsRefused_data();
    void copyOfMoreThanTheClipboardTakesIsRefused();
    void pastePastTheMemoryLimitIsRefused();
    void longLinesAreCutIntoRowsThatFit_data();
    void longLinesAreCutIntoRowsThatFit();
    void aPastedMillionCharacterLineEditsAndScrolls();
    void caretBlinksWithoutLayingOutTheLines();
    void theLayoutKeepsALongLinesRowsUpToAnEdit_data();
    void theLayoutKeepsALongLinesRowsUpToAnEdit();
    void aKeyInALongLineMakesOnlyTheRowsThatShow_data();
    void aKeyInALongLineMakesOnlyTheRowsThatShow();
    void spanTextIsItsNumbersLineByLine_data();
    void spanTextIsItsNumbersLineByLine();
    void aRefusedAppendToAnEmptyMemoKeepsItsUndoSteps();
    void caretMovesByCharacterAndWord_data();
    void caretMovesByCharacterAndWord();
    void caretStopsWhereTheScreenReadersPiecesEnd_data();
    void caretStopsWhereTheScreenReadersPiecesEnd();
    void pointToPlaceLandsOnTheCharacterUnderThePoint_data();
    void pointToPlaceLandsOnTheCharacterUnderThePoint();
    void attributeRunsHoldTheirOffset();
    void theMemoIsNamedByItsComponentName();
    void focusReportsTheCaretWhereItIsAfterARun();
};






void MemoTest::cgroupLimitsAreReadUpTheTree()
{
    QTemporaryDir root;
    const auto write = [&](const QString& file, const char* text) {
        QDir().mkpath(QFileInfo(root.filePath(file)).path());
        QFile out(root.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
    };
    const std::string base = root.path().toStdString();
    // Version 2: the parent's limit is the tighter one.
    write("app/memory.max", "max\n");
    write("app/memory.current", "100\n");
    write("memory.max", "1000\n");
    write("memory.current", "400\n");
    QCOMPARE(rtl::CgroupMemoryLeft("0::/app\n", base), std::optional<std::uint64_t>(600));
    // Version 1's memory controller, with a limit that stands for none beside a real one.
    write("memory/job/memory.limit_in_bytes", "5000\n");
    write("memory/job/memory.usage_in_bytes", "1000\n");
    write("memory/memory.limit_in_bytes", "9223372036854771712\n");
    QCOMPARE(rtl::CgroupMemoryLeft("4:memory:/job\n1:cpu:/\n", base), std::optional<std::uint64_t>(4000));
    QCOMPARE(rtl::CgroupMemoryLeft("4:cpu,memory:/none\n", base), std::optional<std::uint64_t>());
}

void MemoTest::addressSpaceLimitBoundsTheCapacity()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot be set under it");
#else
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &saved), 0);
    QFile status("/proc/self/status");
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QString vmSize = QString::fromLatin1(status.readAll()).section(QStringLiteral("VmSize:"), 1).section(u'k', 0, 0);
    const std::uint64_t mapped = vmSize.trimmed().toULongLong() * 1024;
    QVERIFY(mapped > 0);
    // Two more gigabytes than are mapped: tighter than half of any machine's memory here.
    rlimit limit = saved;
    limit.rlim_cur = std::min<rlim_t>(saved.rlim_max, mapped + (2ULL << 30));
    QCOMPARE(::setrlimit(RLIMIT_AS, &limit), 0);
    const rtl::MemoryLimits limits = rtl::MemoryLimits::Read();
    const std::uint64_t capacity = rtl::MemoCapacity(limits);
    ::setrlimit(RLIMIT_AS, &saved);
    QVERIFY(limits.addressSpaceLeft.has_value());
    QVERIFY(*limits.addressSpaceLeft <= limit.rlim_cur);
    QVERIFY(*limits.addressSpaceLeft <= 2ULL << 30);
    QVERIFY(capacity <= *limits.addressSpaceLeft / 2);
#endif
}


void MemoTest::typingAndDeleting()
{
    window::TMemo memo;
    memo.resize(200, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    QTest::keyClicks(&memo, "ab");
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "cd");
    QCOMPARE(memo.toPlainText(), QString("ab\ncd"));
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.toPlainText(), QString("ab\nc"));
    QTest::keyClick(&memo, Qt::Key_Home);
    QTest::keyClick(&memo, Qt::Key_Backspace);  // joins the lines
    QCOMPARE(memo.toPlainText(), QString("abc"));
    QTest::keyClick(&memo, Qt::Key_Left);
    QTest::keyClick(&memo, Qt::Key_Delete);
    QCOMPARE(memo.toPlainText(), QString("ac"));
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("ї"));
    QApplication::sendEvent(&memo, &letter);
    QCOMPARE(memo.toPlainText(), QString::fromUtf8("aїc"));
    QTest::keyClick(&memo, Qt::Key_Left);
    QTest::keyClick(&memo, Qt::Key_Delete);  // a two-byte character goes whole
    QCOMPARE(memo.toPlainText(), QString("ac"));
    // A key that types a character beyond the first 65,536, as an emoji keyboard's or an input
    // method's does, types it.
    QKeyEvent emoji(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("😀"));
    QApplication::sendEvent(&memo, &emoji);
    QCOMPARE(memo.toPlainText(), QString::fromUtf8("a😀c"));
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QCOMPARE(memo.toPlainText(), QString("ac"));
    memo.SetReadOnly(true);
    QTest::keyClicks(&memo, "zz");
    QCOMPARE(memo.toPlainText(), QString("ac"));
}

// The memo's viewport as painted, and whether a band of it (a row as shown, from the top) holds
// any pixel of a colour: the background's when `other`, any other colour than that.
QImage Painted(window::TMemo& memo)
{
    return memo.viewport()->grab().toImage();
}
bool RowHolds(window::TMemo& memo, const QImage& image, int shownRow, const QColor& colour, bool other = false)
{
    const int height = memo.fontMetrics().lineSpacing();
    const int top = 4 + shownRow * height;
    for (int y = top; y < top + height && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixelColor(x, y) == colour) != other)
                return true;
        }
    }
    return false;
}
bool RowHasInk(window::TMemo& memo, int shownRow)
{
    return RowHolds(memo, Painted(memo), shownRow, memo.palette().color(QPalette::Base), true);
}

// The view shows the model's lines from its top line on, and its scroll place is a real row.
void ExpectValidView(window::TMemo& memo, const PlainText& plain)
{
    const auto lines = plain.Lines();
    QCOMPARE(memo.LineCount(), lines.size());
    QVERIFY(memo.TopLine() < memo.LineCount());
    QVERIFY(memo.TopRow() >= 0 && memo.TopRow() < memo.RowsOf(memo.TopLine()));
    for (std::uint64_t l = memo.TopLine(); l < lines.size() && l < memo.TopLine() + static_cast<std::uint64_t>(memo.VisibleRows()); ++l)
        QCOMPARE(std::string(memo.Store().Line(l)), lines[l]);
    // The top row is painted as text where it holds any, as background where it is blank (and
    // neither the caret nor a selection is on its line).
    const std::uint64_t top = memo.TopLine();
    const QString line = QString::fromStdString(lines[top]);
    const int from = memo.RowStart(top, memo.TopRow());
    const int to = memo.TopRow() + 1 < memo.RowsOf(top) ? memo.RowStart(top, memo.TopRow() + 1) : static_cast<int>(line.size());
    if (memo.Cursor().line != top && !(memo.HasSelection() && memo.SelectionStart().line <= top && top <= memo.SelectionEnd().line))
        QCOMPARE(RowHasInk(memo, 0), !line.mid(from, to - from).trimmed().isEmpty());
}

void MemoTest::deletingBelowTheFirstShownLineKeepsTheViewValid()
{
    window::TMemo memo;
    memo.resize(153, 281);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    std::string lines;
    for (int i = 1; i <= 1000; ++i)
        lines += std::to_string(i) + "\n";
    memo.AppendLines(lines, 1000);
    QVERIFY(memo.TopLine() > 900);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, {20, 20});
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Delete);
    ExpectValidView(memo, {""});
    QCOMPARE(memo.TopLine(), 0u);

    // The same through a selection made from the end backwards and Backspace.
    memo.AppendLines(lines, 1000);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    ExpectValidView(memo, {""});
}

void MemoTest::randomEditsSelectionsAndScrollsKeepTheViewValid()
{
    window::TMemo memo;
    memo.resize(153, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    PlainText plain{"Memo1"};
    memo.setPlainText("Memo1");
    std::mt19937 random(20261222);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const Qt::Key moves[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right};
    for (int step = 0; step < 3000; ++step) {
        const std::size_t from = plain.Offset(memo.SelectionStart());
        const std::size_t to = plain.Offset(memo.SelectionEnd());
        const bool selected = from != to;
        switch (pick(12)) {
        case 0: {  // a block of lines, as a run appends them
            std::string block;
            const int count = 1 + pick(40);
            for (int i = 0; i < count; ++i) {
                block.append(std::to_string(pick(100000)));
                if (pick(8) == 0)
                    block.append(60, 'w');  // long enough to wrap
                block.push_back('\n');
            }
            memo.AppendLines(block, static_cast<std::uint64_t>(count));
            // A memo holding only an empty line takes the block in its place.
            if (!plain.text.empty())
                plain.text.push_back('\n');
            plain.text.append(block, 0, block.size() - 1);
            break;
        }
        case 1: memo.SetCursor(RandomPos(plain, random)); break;
        case 2: memo.SetCursor(RandomPos(plain, random), true); break;
        case 3: QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier); break;
        case 4:
            QTest::keyClick(&memo, Qt::Key_Delete);
            if (selected)
                plain.text.erase(from, to - from);
            else if (from < plain.text.size())
                plain.text.erase(from, 1);
            break;
        case 5:
            QTest::keyClick(&memo, Qt::Key_Backspace);
            if (selected)
                plain.text.erase(from, to - from);
            else if (from > 0)
                plain.text.erase(from - 1, 1);
            break;
        case 6:
        case 7: {
            const bool enter = pick(3) == 0;
            const char letter = static_cast<char>('a' + pick(26));
            if (enter)
                QTest::keyClick(&memo, Qt::Key_Return);
            else
                QTest::keyClick(&memo, letter);
            plain.text.erase(from, to - from);
            plain.text.insert(plain.text.begin() + static_cast<std::ptrdiff_t>(from), enter ? '\n' : letter);
            break;
        }
        case 8: QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier | (pick(2) ? Qt::ShiftModifier : Qt::NoModifier)); break;
        case 9: QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier | (pick(2) ? Qt::ShiftModifier : Qt::NoModifier)); break;
        case 10: QTest::keyClick(&memo, moves[pick(8)], pick(2) ? Qt::ShiftModifier : Qt::NoModifier); break;
        default: {
            QWheelEvent wheel({20, 20}, memo.mapToGlobal(QPointF(20, 20)), {}, {0, pick(2) ? 120 : -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(memo.viewport(), &wheel);
            break;
        }
        }
        ExpectValidView(memo, plain);
        if (QTest::currentTestFailed()) {
            qWarning() << "at step" << step;
            return;
        }
    }
}

void MemoTest::selectionCopyCutPaste()
{
    window::TMemo memo;
    memo.setPlainText("Memo1\n11\n13");
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetCursor({1, 0});
    QTest::keyClick(&memo, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(memo.SelectedText(), QString("11\n"));
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("11\n"));
    QTest::keyClick(&memo, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString("Memo1\n13"));
    QTest::keyClick(&memo, Qt::Key_End);
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString("Memo1\n13\n11\n"));
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(memo.SelectedText(), memo.toPlainText());
    QTest::keyClicks(&memo, "x");  // typing replaces the selection
    QCOMPARE(memo.toPlainText(), QString("x"));
}

void MemoTest::mouseSetsTheCaretAndSelects()
{
    window::TMemo memo;
    memo.setPlainText("first\nsecond\nthird");
    memo.resize(200, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const int row = memo.fontMetrics().lineSpacing();
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(1, 4 + row + row / 2));
    QCOMPARE(memo.Cursor(), (text::TextPos{1, 0}));
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(190, 4 + 2 * row + row / 2));
    QCOMPARE(memo.SelectedText(), QString("second\nthird"));
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, QPoint(6, 4 + row / 2));
    QCOMPARE(memo.SelectedText(), QString("first"));
}

// "Memo1" and the numbers 1 to count, a line each.
QString MemoAndNumbers(int count)
{
    QString text = "Memo1";
    for (int i = 1; i <= count; ++i)
        text += "\n" + QString::number(i);
    return text;
}

void MemoTest::draggingPastTheEdgeKeepsScrolling()
{
    QApplication::setCursorFlashTime(0);
    const auto blinkAgain = qScopeGuard([] { QApplication::setCursorFlashTime(1000); });
    window::TMemo memo;
    memo.setPlainText(MemoAndNumbers(1000));
    memo.resize(150, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(memo.viewport(), QPoint(20, memo.viewport()->height() + 30));
    const std::uint64_t top = memo.TopLine();
    // The mouse rests below the view with the button held: the view goes on down, and the
    // selection with it.
    QTRY_VERIFY_WITH_TIMEOUT(memo.TopLine() >= top + 10, 5000);
    QVERIFY(memo.SelectionEnd().line >= memo.TopLine() + static_cast<std::uint64_t>(memo.VisibleRows()) - 1);
    QCOMPARE(memo.SelectionStart().line, 0U);  // where the press was
    // While the mouse rests there, a timer of the memo's own steps the view on; the release
    // ends it, and nothing is left to move the view (the caret's blink aside, here off).
    const auto timers = [&memo] { return QAbstractEventDispatcher::instance()->registeredTimers(&memo).size(); };
    QCOMPARE(timers(), 1);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, QPoint(20, memo.viewport()->height() + 30));
    const std::uint64_t released = memo.TopLine();
    QCOMPARE(timers(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(memo.TopLine(), released);
}

void MemoTest::scrollingByWheelAndKeyboard()
{
    window::TMemo memo;
    memo.setPlainText(MemoAndNumbers(1000));
    memo.resize(150, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCOMPARE(memo.TopLine(), 0U);
    QWheelEvent down(QPointF(10, 10), memo.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120), Qt::NoButton, {},
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(memo.viewport(), &down);
    QCOMPARE(memo.TopLine(), static_cast<std::uint64_t>(QApplication::wheelScrollLines()));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(memo.Cursor(), (text::TextPos{1000, 4}));
    QCOMPARE(memo.TopLine(), 1001U - static_cast<std::uint64_t>(memo.VisibleRows()));
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.TopLine(), 0U);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QCOMPARE(memo.Cursor().line, static_cast<std::uint64_t>(memo.VisibleRows() - 1));
}

void MemoTest::appendingFollowsTheEndOnlyWhenItShows()
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.resize(150, 100);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    std::string block;
    for (int i = 0; i < 100; ++i)
        block += std::to_string(i) + "\n";
    memo.AppendLines(block, 100);
    QCOMPARE(memo.TopLine(), 101U - static_cast<std::uint64_t>(memo.VisibleRows()));
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    memo.AppendLines(block, 100);
    QCOMPARE(memo.TopLine(), 0U);
    QCOMPARE(memo.LineCount(), 201U);
}

// The memo shows the document it is given and follows changes made to the document itself: an
// append below a view that shows the end keeps the end in view, and the caret and the selection
// move with the text an edit elsewhere moves.
void MemoTest::aGivenDocumentIsShownAndFollowedWhoeverChangesIt()
{
    const auto shared = std::make_shared<text::MemoDocument>();
    text::MemoDocument& document = *shared;
    document.SetText("Memo1");
    window::TMemo memo;
    memo.setPlainText("its own");
    memo.SetDocument(shared);
    QCOMPARE(memo.toPlainText(), QString("Memo1"));
    memo.resize(150, 100);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    std::string block;
    for (int i = 0; i < 100; ++i)
        block += std::to_string(i) + "\n";
    document.AppendLines(block, 100);
    QCOMPARE(memo.LineCount(), 101U);
    QCOMPARE(memo.TopLine(), 101U - static_cast<std::uint64_t>(memo.VisibleRows()));
    QCOMPARE(memo.Cursor(), (text::TextPos{0, 0}));

    memo.SetCursor({50, 1});
    memo.SetCursor({60, 0}, true);
    document.Replace({10, 0}, {12, 0}, "x");  // two lines fewer before the selection
    QCOMPARE(memo.SelectionStart(), (text::TextPos{48, 1}));
    QCOMPARE(memo.SelectionEnd(), (text::TextPos{58, 0}));
    document.Replace({48, 0}, {48, 2}, "");  // the selection's start gave way: it starts where that did
    QCOMPARE(memo.SelectionStart(), (text::TextPos{48, 0}));
    document.SetText("a");  // all gave way: both ends go to where the new text starts
    QCOMPARE(memo.Cursor(), (text::TextPos{0, 0}));
    QVERIFY(!memo.HasSelection());
    QCOMPARE(memo.TopLine(), 0U);
}

// Rows from the memo's top row to its last one, counted up to `cap`.
int RowsBelowTop(const window::TMemo& memo, int cap)
{
    int rows = memo.RowsOf(memo.TopLine()) - memo.TopRow();
    for (std::uint64_t line = memo.TopLine() + 1; line < memo.LineCount() && rows < cap; ++line)
        rows += memo.RowsOf(line);
    return std::min(rows, cap);
}

void MemoTest::appendingALineAtATimeKeepsTheLastRowAtTheBottom()
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.resize(153, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    std::mt19937 random(1222);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (int step = 0; step < 1500; ++step) {
        const int choice = pick(20);
        if (choice == 0) {
            memo.resize(100 + pick(150), 40 + pick(160));
        } else if (choice == 1) {
            memo.SetWordWrap(pick(4) != 0);
        } else if (choice == 2) {
            QFont font = memo.font();
            font.setPointSize(7 + pick(8));
            memo.setFont(font);
        } else if (choice == 3) {
            QWheelEvent wheel({20, 20}, memo.mapToGlobal(QPointF(20, 20)), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(memo.viewport(), &wheel);
        } else if (choice == 4) {
            QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
        } else {
            const int visible = memo.VisibleRows();
            const bool followed = RowsBelowTop(memo, visible + 1) <= visible;
            const std::uint64_t top = memo.TopLine();
            const int topRow = memo.TopRow();
            std::string lines;
            const int count = 1 + pick(3);
            for (int i = 0; i < count; ++i) {
                const int kind = pick(10);
                lines += kind == 0 ? std::string(5000, 'w') : kind < 3 ? std::string(static_cast<std::size_t>(40 + pick(80)), 'w') : std::to_string(step);
                lines += '\n';
            }
            memo.AppendLines(lines, static_cast<std::uint64_t>(count));
            const int below = RowsBelowTop(memo, visible + 1);
            const QString where = QString("step %1: top %2 row %3, %4 rows below it, %5 shown")
                                      .arg(step).arg(memo.TopLine()).arg(memo.TopRow()).arg(below).arg(visible);
            if (!followed)
                QVERIFY2(memo.TopLine() == top && memo.TopRow() == topRow, qPrintable(where));
            else if (memo.TopLine() != 0 || memo.TopRow() != 0)
                QVERIFY2(below == visible, qPrintable(where));  // the last row is the view's bottom one
            else
                QVERIFY2(below <= visible, qPrintable(where));  // or all rows show from the first
        }
        QVERIFY(memo.TopRow() < memo.RowsOf(memo.TopLine()));
        // Never room left below the last row while earlier rows are hidden.
        if (memo.TopLine() != 0 || memo.TopRow() != 0)
            QVERIFY2(RowsBelowTop(memo, memo.VisibleRows()) == memo.VisibleRows(), qPrintable(QString("step %1").arg(step)));
    }
}

void MemoTest::onlyLongLinesWrap()
{
    window::TMemo memo;
    memo.setPlainText("short\n" + QString(200, u'7') + "\nend");
    memo.resize(150, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCOMPARE(memo.RowsOf(0), 1);
    QVERIFY(memo.RowsOf(1) > 3);
    memo.SetCursor({1, 0});
    QTest::keyClick(&memo, Qt::Key_Down);  // to the next row of the same line
    QCOMPARE(memo.Cursor().line, 1U);
    QVERIFY(memo.Cursor().column > 0);
    memo.SetWordWrap(false);
    QCOMPARE(memo.RowsOf(1), 1);
}

void MemoTest::textIsAccessible()
{
    window::TMemo memo;
    memo.setPlainText(QString::fromUtf8("Memo1\nї7"));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QVERIFY(a->state().editable);
    QAccessibleTextInterface* text = a->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 8);
    QCOMPARE(text->text(0, 8), QString::fromUtf8("Memo1\nї7"));
    QCOMPARE(text->text(6, 8), QString::fromUtf8("ї7"));
    memo.SetCursor({1, 2});  // after the two-byte letter
    QCOMPARE(text->cursorPosition(), 7);
    text->setSelection(0, 2, 4);
    QCOMPARE(memo.SelectedText(), QString("mo"));
    QCOMPARE(text->selectionCount(), 1);
    QCOMPARE(a->text(QAccessible::Value), QString::fromUtf8("Memo1\nї7"));
}

void MemoTest::screenReaderQueriesMatchAPlainText_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<int>("boundary");
    // Each text once for every kind of boundary.
    const std::pair<const char*, QString> texts[] = {
        // Listed negative numbers, whose words start with a non-word character at the text's start.
        {"negative numbers", QStringLiteral("-5\n-4\n-3")},
        // Empty lines, runs of spaces, sentences across a line, letters of two and four bytes.
        {"mixed", QString::fromUtf8("Memo1\n\n\n2 3  5. Seven? 11\nПеревірте файл\n  \n𝄞 x.y 13\n\n")},
        {"spaces and empty lines", QStringLiteral("  \n\n   -1  2 \n \n\n")},
        {"cyrillic", QString::fromUtf8("Перевірте файл output.txt. Ж-13, їжак!\nҐанок")},
        {"emoji", QString::fromUtf8("👍🏽 ok 🇺🇦🇺🇦\n👨‍👩‍👧 1.\n😀")},
        {"combining marks", QString::fromUtf8("e\u0301te\u0301 x\u0308\u0323y\n\u0301a")},
        {"one long line", QString::fromUtf8("Ж -1. ab, c? ").repeated(40)},
        {"one character", QStringLiteral("-")},
    };
    const std::pair<const char*, QAccessible::TextBoundaryType> boundaries[] = {
        {"character", QAccessible::CharBoundary}, {"word", QAccessible::WordBoundary},
        {"sentence", QAccessible::SentenceBoundary}, {"paragraph", QAccessible::ParagraphBoundary},
        {"line", QAccessible::LineBoundary}, {"no boundary", QAccessible::NoBoundary}};
    for (const auto& [textName, plain] : texts) {
        for (const auto& [boundaryName, type] : boundaries)
            QTest::addRow("%s, %s", textName, boundaryName) << plain << int(type);
    }
}

// Every question at every offset (and just outside) of a memo shown whole gets the plain-text
// model's answer, the word at the start of a listing of negative numbers too.
void MemoTest::screenReaderQueriesMatchAPlainText()
{
    QFETCH(QString, plain);
    QFETCH(int, boundary);
    const auto type = static_cast<QAccessible::TextBoundaryType>(boundary);
    window::TMemo memo;
    memo.setPlainText(plain);
    memo.resize(400, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    const AccessibleTextModel model(plain);
    QCOMPARE(text->characterCount(), model.Length());
    using Ask = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
    using Model = QString (AccessibleTextModel::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
    const std::tuple<const char*, Ask, Model> asks[] = {
        {"before", &QAccessibleTextInterface::textBeforeOffset, &AccessibleTextModel::Before},
        {"at", &QAccessibleTextInterface::textAtOffset, &AccessibleTextModel::At},
        {"after", &QAccessibleTextInterface::textAfterOffset, &AccessibleTextModel::After}};
    for (const auto& [name, ask, modelAsk] : asks) {
        for (int offset = -2; offset <= model.Length() + 1; ++offset) {
            int start = -2, end = -2, plainStart = -2, plainEnd = -2;
            const QString answer = (text->*ask)(offset, type, &start, &end);
            const QString expected = (model.*modelAsk)(offset, type, &plainStart, &plainEnd);
            const QByteArray where = QByteArray(name) + " offset " + QByteArray::number(offset);
            QVERIFY2(answer == expected, where + ": " + answer.toUtf8() + " | " + expected.toUtf8());
            QVERIFY2(start == plainStart && end == plainEnd,
                     where + QByteArray(": ") + QByteArray::number(start) + "-" + QByteArray::number(end) + " | " +
                         QByteArray::number(plainStart) + "-" + QByteArray::number(plainEnd));
        }
    }
    // The character at an offset is the text of one unit there, as the bus asks for it; the
    // memo's places are characters, so a surrogate pair comes whole.
    for (int offset = 0; offset < model.Length(); ++offset) {
        if (!plain.at(offset).isLowSurrogate())
            QCOMPARE(text->text(offset, offset + 1), plain.mid(offset, plain.at(offset).isHighSurrogate() ? 2 : 1));
    }
    QCOMPARE(text->text(0, -1), plain);
    QCOMPARE(text->text(-5, model.Length() + 5), plain);
    // Every offset shows, the end as a caret's width; none outside the text does.
    QVERIFY(memo.LineCount() < 10);
    QRect previous;
    for (int offset = 0; offset <= model.Length(); ++offset) {
        const QRect rect = text->characterRect(offset);
        QVERIFY2(rect.isValid(), QByteArray::number(offset));
        QVERIFY(memo.viewport()->rect().intersects(QRect(memo.viewport()->mapFromGlobal(rect.topLeft()), rect.size())) ||
                memo.RowsOf(0) > memo.VisibleRows());
        if (offset > 0 && plain.at(offset - 1) != u'\n' && rect.top() == previous.top())
            QVERIFY(rect.left() >= previous.left());
        previous = rect;
    }
    QVERIFY(!text->characterRect(-1).isValid());
    QVERIFY(!text->characterRect(model.Length() + 1).isValid());
    QVERIFY(!text->characterRect(INT_MAX).isValid());
}

void MemoTest::screenReaderRepliesStaySmallOnAHugeText()
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
    memo.resize(150, 280);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    memo.SetCursor({3000000000, 4});
    const QString line = QString::number(3000000000LL - 2147483648LL - 1);
    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end), line + u'\n');
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::WordBoundary, &start, &end), line);
    QCOMPARE(text->textBeforeOffset(start, QAccessible::LineBoundary, &start, &end),
             QString::number(3000000000LL - 2147483648LL - 2) + u'\n');
    QCOMPARE(text->textAfterOffset(text->cursorPosition(), QAccessible::CharBoundary, &start, &end), line.mid(5, 1));
    // The whole text as the bus asks for it is the window of it, a few million units at most.
    const QString all = text->text(0, -1);
    QCOMPARE(all.size(), qsizetype{text->characterCount()});
    QVERIFY(all.size() <= qsizetype{1} << 22);
    QVERIFY(all.contains(u'\n' + line + u'\n'));
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(text->textAtOffset(0, QAccessible::NoBoundary, &start, &end).size(), all.size());
    // Where a character shows, and which one shows at a point.
    const QRect rect = text->characterRect(text->cursorPosition());
    QVERIFY(rect.isValid() && rect.width() > 1);
    QCOMPARE(text->offsetAtPoint(rect.center()), text->cursorPosition());
    QCOMPARE(text->offsetAtPoint(memo.viewport()->mapToGlobal(QPoint(-50, -50))), -1);
    // Scrolling to a substring far below brings it into view and leaves the caret.
    const text::TextPos caret = memo.Cursor();
    text->scrollToSubstring(text->cursorPosition() + 1000 * 11, text->cursorPosition() + 1000 * 11 + 5);
    QVERIFY(memo.TopLine() > caret.line + 900);
    QCOMPARE(memo.Cursor(), caret);
}

void MemoTest::editInsideASpanTurnsOnlyItsLinesIntoBytes()
{
    text::LineStore store;
    store.SetText("Memo1");
    const auto primes = std::make_shared<const range::ListedSpan>(range::ListedSpan::Primes(3, 100000000));
    store.AppendSource(std::make_shared<handover::SpanSource>(primes));
    const std::uint64_t lines = store.LineCount();
    QCOMPARE(lines, 1U + 5761454U);
    QCOMPARE(store.SourceChunks(), 1U);
    const std::uint64_t before = store.MemoryBytes();

    const text::TextPos after = store.Insert({3000001, 2}, "x\ny");
    QCOMPARE(after, (text::TextPos{3000002, 1}));
    QCOMPARE(store.LineCount(), lines + 1);
    QCOMPARE(std::string(store.Line(3000000)), range::ListedSpan::Text(primes->Number(2999999)));
    const std::string edited = range::ListedSpan::Text(primes->Number(3000000));
    QCOMPARE(std::string(store.Line(3000001)), edited.substr(0, 2) + "x");
    std::string rest = "y";
    rest.append(edited, 2);
    QCOMPARE(std::string(store.Line(3000002)), rest);
    QCOMPARE(std::string(store.Line(3000003)), range::ListedSpan::Text(primes->Number(3000001)));
    QCOMPARE(store.SourceChunks(), 2U);
    QVERIFY(store.MemoryBytes() < before + 64 * 1024);

    // A removal from line 10 to the middle of the last line drops everything between whole.
    store.Remove({10, 1}, {store.LineCount() - 1, 3});
    QCOMPARE(store.LineCount(), 11U);
    QCOMPARE(std::string(store.Line(10)), range::ListedSpan::Text(primes->Number(9)).substr(0, 1) +
                                              range::ListedSpan::Text(primes->Number(primes->Lines() - 1)).substr(3));
    QCOMPARE(store.Text({0, 0}, {3, 0}), std::string("Memo1\n3\n5\n"));
    QCOMPARE(store.SourceChunks(), 1U);  // the lines up to 10 are still a span
    QVERIFY(store.MemoryBytes() < before + 64 * 1024);
}

void MemoTest::spanMemoryDoesNotGrowWithItsWidth()
{
    // A run of consecutive numbers takes the same memory for 100,003 lines as for 2,147,483,651.
    window::TMemo narrow;
    window::TMemo wide;
    narrow.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-100000, 2)));
    wide.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2)));
    QCOMPARE(wide.LineCount(), 2147483651U);
    QCOMPARE(wide.Store().MemoryBytes(), narrow.Store().MemoryBytes());
    QVERIFY(wide.Store().MemoryBytes() < 4096);
}

void MemoTest::fullRangeMemoScrollsPaintsAndEmpties()
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2)));
    const auto top = std::make_shared<const range::ListedSpan>(range::ListedSpan::Primes(2147483647 - 5000000, 2147483647));
    memo.AppendSpan(top);
    memo.resize(150, 280);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const std::uint64_t lines = memo.LineCount();
    QCOMPARE(lines, 1U + 2147483651U + top->Lines());

    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(memo.Cursor(), (text::TextPos{lines - 1, 10}));
    QCOMPARE(std::string(memo.Store().Line(lines - 1)), std::string("2147483647"));
    QCOMPARE(memo.TopLine(), lines - static_cast<std::uint64_t>(memo.VisibleRows()));
    QVERIFY(RowHasInk(memo, memo.VisibleRows() - 1));  // the last line, made from the span, shows

    // PageDown from the middle of the consecutive run moves a page of lines at a time.
    memo.SetCursor({1000000000, 0});
    for (int page = 1; page <= 3; ++page) {
        QTest::keyClick(&memo, Qt::Key_PageDown);
        QCOMPARE(memo.Cursor().line, 1000000000U + static_cast<std::uint64_t>(page * (memo.VisibleRows() - 1)));
    }
    QCOMPARE(std::string(memo.Store().Line(memo.Cursor().line)), std::to_string(-2147483648LL + static_cast<std::int64_t>(memo.Cursor().line) - 1));

    // Typing in the middle of the run, then select all and delete: the memo is empty at once.
    QTest::keyClicks(&memo, "7");
    QCOMPARE(memo.LineCount(), lines);
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Delete);
    QCOMPARE(memo.LineCount(), 1U);
    QCOMPARE(memo.toPlainText(), QString());
    QVERIFY(memo.Store().MemoryBytes() < 4096);
    QVERIFY(!RowHasInk(memo, memo.VisibleRows() - 1));
}

void MemoTest::screenReadersReachEveryPartOfAHugeText()
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    // About 23 thousand million UTF-16 units, far more than an int offset reaches.
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2)));
    memo.resize(150, 280);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QVERIFY(memo.Store().Utf16Length() > (std::uint64_t{1} << 34));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    QVERIFY(text);

    // The line at the caret, wherever it is, as the text between its start and its end.
    const auto lineAtCaret = [&] {
        const text::TextPos caret = memo.Cursor();
        memo.SetCursor({caret.line, 0});
        const int start = text->cursorPosition();
        memo.SetCursor({caret.line, memo.Store().Line(caret.line).size()});
        const int end = text->cursorPosition();
        memo.SetCursor(caret);
        return text->text(start, end);
    };
    // The view followed the appended lines to the end and the window the view; the start is in
    // reach once the caret goes there.
    QVERIFY(text->characterCount() > 0);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(text->text(0, 5), QString("Memo1"));
    QCOMPARE(text->cursorPosition(), 0);

    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(lineAtCaret(), QString("2"));
    QCOMPARE(text->cursorPosition(), text->characterCount());  // the end of the text is in reach
    const int last = text->cursorPosition();
    QCOMPARE(text->text(last - 5, last), QString("0\n1\n2"));

    memo.SetCursor({1500000000, 3});
    QCOMPARE(lineAtCaret(), QString::number(-2147483648LL + 1500000000 - 1));
    // The lines on screen around it read as they show.
    const int caret = text->cursorPosition();
    QVERIFY(caret >= 3);
    QCOMPARE(text->text(caret - 3, caret + 10), QString::number(-2147483648LL + 1500000000 - 1) + "\n-6");
    // Setting the caret through the interface lands where the offset says.
    text->setCursorPosition(caret + 8);
    QCOMPARE(memo.Cursor(), (text::TextPos{1500000001, 0}));
    // A selection near the window's end, whose start takes the caret and so the window a step
    // on, still ends where its end offset said when it was asked for.
    const std::uint64_t before = memo.Store().Utf16Offset(memo.Cursor()) - static_cast<std::uint64_t>(text->cursorPosition());
    const int far = text->characterCount() - 30;
    text->setSelection(0, far, far + 20);
    QCOMPARE(memo.Store().Utf16Offset(memo.SelectionStart()), before + static_cast<std::uint64_t>(far));
    QCOMPARE(memo.Store().Utf16Offset(memo.SelectionEnd()), before + static_cast<std::uint64_t>(far) + 20);
}

// The word at the start of a listing of negative numbers, where Qt's own rule searches back past
// the text's start and never returns: on the memo a run of "-5 -3" leaves, and on the full-range
// memo after Ctrl+End, where the window starts at a line's start.
void MemoTest::aWordAtTheStartOfNegativeNumbersIsAnswered()
{
    window::TMemo small;
    small.setPlainText("-5\n-4\n-3");
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&small)->textInterface();
    int start = -2;
    int end = -2;
    {
        const Deadline deadline(std::chrono::seconds(20), "the word at offset 0 of -5 -4 -3");
        QCOMPARE(text->textAtOffset(0, QAccessible::WordBoundary, &start, &end), QString("-"));
        QCOMPARE(start, 0);
        QCOMPARE(end, 1);
        QCOMPARE(text->textAfterOffset(0, QAccessible::WordBoundary, &start, &end), QString("5"));
        QCOMPARE(text->textBeforeOffset(1, QAccessible::WordBoundary, &start, &end), QString("-"));
        QCOMPARE(text->textAtOffset(0, QAccessible::SentenceBoundary, &start, &end), QString("-5\n"));
    }

    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
    memo.resize(150, 280);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    const QString first = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    QVERIFY(first.startsWith(u'-') || first.front().isDigit());
    const Deadline deadline(std::chrono::seconds(20), "the word at offset 0 of the full-range memo's window");
    const QString word = text->textAtOffset(0, QAccessible::WordBoundary, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(word, first.startsWith(u'-') ? QString("-") : first.chopped(1));
}

void MemoTest::theExtentsOfTheWholeWindowAreAnswered()
{
    // A screen reader's range extents come to the memo as a character's extents at every offset
    // of the range: only the few characters on screen have any, and the rest answer at once.
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
    memo.resize(150, 280);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QAccessibleTextInterface* const text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    const int length = text->characterCount();
    QVERIFY(length > 500000);
    const QRect viewport(memo.viewport()->mapToGlobal(QPoint(0, 0)), memo.viewport()->size());
    int shown = 0;
    QRect all;
    {
        const Deadline deadline(std::chrono::seconds(20), "the extents of every offset of the full-range memo's window");
        for (int offset = 0; offset <= length; ++offset) {
            const QRect rect = text->characterRect(offset);
            if (rect.isValid()) {
                ++shown;
                all |= rect;
            }
        }
    }
    const int rows = memo.viewport()->height() / memo.fontMetrics().lineSpacing() + 1;
    QVERIFY2(shown > 0 && shown <= rows * 13, qPrintable(QString::number(shown)));  // "-2147483648\n" at most a row
    QVERIFY(viewport.intersects(all));
}

namespace {

// UTF-16 units of a line, its '\n' left out.
std::uint64_t LineUnits(const text::LineStore& store, std::uint64_t line)
{
    return store.Utf16Offset({line, store.LineSize(line)}) - store.Utf16Offset({line, 0});
}

// What a client may rely on of the window onto a huge memo, checked at its start, middle and
// end: it is not empty and its lines are whole (unless one is longer than the window); questions
// at those offsets get the plain-text model's answers over the window's text (lines within the
// reach of a reply); offsets set read back as set, and setting them leaves the window where it
// was; the rows on screen can be reached by a point and show where the client is told.
void CheckWindowContract(window::TMemo& memo, QAccessibleTextInterface* text, bool wholeLines, const QByteArray& where)
{
    const text::LineStore& store = memo.Store();
    const int length = text->characterCount();
    QVERIFY2(length > 0, where);
    const QString whole = text->text(0, -1);
    QVERIFY2(whole.size() == length, where);
    const std::uint64_t start = window::TextWindowOf(memo).Start();
    const text::TextPos first = store.FromUtf16Offset(start);
    const text::TextPos last = store.FromUtf16Offset(start + static_cast<std::uint64_t>(length));
    constexpr std::uint64_t kUnits = window::MemoTextWindow::kUnits;
    QVERIFY2(first.column == 0 || LineUnits(store, first.line) > kUnits, where);
    QVERIFY2(last == store.End() || last.column == 0 || LineUnits(store, last.line) > kUnits, where);

    // The rows on screen: a point over each finds an offset whose character shows there (but for
    // the top row, which may begin before the window's start in a line longer than the window).
    const int rowHeight = memo.fontMetrics().lineSpacing();
    for (int y = 6; y < memo.viewport()->height() - rowHeight; y += rowHeight) {
        const QPoint point = memo.viewport()->mapToGlobal(QPoint(8, y));
        const int offset = text->offsetAtPoint(point);
        if (offset == -1 && y == 6 && !wholeLines)
            continue;
        QVERIFY2(offset >= 0 && offset <= length, where + " point at " + QByteArray::number(y));
        const QRect rect = text->characterRect(offset);
        QVERIFY2(rect.isValid() && rect.top() <= point.y() && point.y() <= rect.bottom(), where + " rect at " + QByteArray::number(y));
    }

    const AccessibleTextModel model(whole);
    using Ask = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
    using Model = QString (AccessibleTextModel::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
    const std::pair<Ask, Model> asks[] = {{&QAccessibleTextInterface::textBeforeOffset, &AccessibleTextModel::Before},
                                          {&QAccessibleTextInterface::textAtOffset, &AccessibleTextModel::At},
                                          {&QAccessibleTextInterface::textAfterOffset, &AccessibleTextModel::After}};
    const int offsets[] = {0, 1, length / 2, length - 1, length};
    for (const int offset : offsets) {
        for (const QAccessible::TextBoundaryType type : {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                                         QAccessible::SentenceBoundary, QAccessible::LineBoundary}) {
            for (const auto& [ask, modelAsk] : asks) {
                int s = -2, e = -2, ms = -2, me = -2;
                const QString answer = (text->*ask)(offset, type, &s, &e);
                const QString expected = (model.*modelAsk)(offset, type, &ms, &me);
                const QByteArray at = where + " offset " + QByteArray::number(offset) + " boundary " + QByteArray::number(type);
                if (type != QAccessible::LineBoundary || wholeLines) {
                    QVERIFY2(answer == expected && s == ms && e == me,
                             at + ": " + QByteArray::number(s) + "-" + QByteArray::number(e) + " | " + QByteArray::number(ms) + "-" + QByteArray::number(me));
                }
            }
        }
        // The line at every offset but the end is there, and holds the offset.
        int s = -2, e = -2;
        const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &s, &e);
        if (offset < length) {
            QVERIFY2(!line.isEmpty() && s <= offset && offset < e, where + " line at " + QByteArray::number(offset));
        }
    }

    // Offsets set read back as set, and the window stays.
    for (const int offset : offsets) {
        text->setCursorPosition(offset);
        QVERIFY2(text->cursorPosition() == offset, where + " caret " + QByteArray::number(offset));
        QCOMPARE(window::TextWindowOf(memo).Start(), start);
    }
    text->setSelection(0, 1, length - 1);
    int s = -2, e = -2;
    text->selection(0, &s, &e);
    QVERIFY2(s == 1 && e == length - 1, where);
    text->setSelection(0, -1, length + 5);
    text->selection(0, &s, &e);
    QVERIFY2(s == 0 && e == length, where);
    text->setCursorPosition(-100);
    QCOMPARE(text->cursorPosition(), 0);
    QCOMPARE(window::TextWindowOf(memo).Start(), start);

    QCOMPARE(window::TextWindowOf(memo).Start(), start);
}

}  // namespace

void MemoTest::theWindowKeepsItsContractOnHugeMemos_data()
{
    QTest::addColumn<bool>("fullRange");
    QTest::newRow("full range") << true;
    QTest::newRow("one 3 MB line") << false;
}

void MemoTest::theWindowKeepsItsContractOnHugeMemos()
{
    QFETCH(bool, fullRange);
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.resize(150, 280);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    if (fullRange) {
        // As a run leaves it: the caret at the start, the view at the end.
        memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
        QCOMPARE(memo.Cursor(), (text::TextPos{0, 0}));
        QVERIFY(memo.TopLine() > 4000000000U);
        CheckWindowContract(memo, text, true, "after the run");
        if (QTest::currentTestFailed())
            return;
    } else {
        // "Memo1" and a pasted line of 3,145,723 characters, the caret at its end.
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
        memo.InsertText(QStringLiteral("-1. ab, c? 13 ").repeated(224695).left(3145723).prepend(u'\n'));
        QCOMPARE(memo.Cursor(), (text::TextPos{1, memo.Store().LineSize(1)}));
        QCOMPARE(LineUnits(memo.Store(), 1), 3145723U);
        CheckWindowContract(memo, text, false, "at the pasted line's end");
        if (QTest::currentTestFailed())
            return;
        int start = 0;
        int end = 0;
        QVERIFY(!text->textAtOffset(text->cursorPosition() - 1, QAccessible::LineBoundary, &start, &end).isEmpty());
    }
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(window::TextWindowOf(memo).Start(), 0U);
    CheckWindowContract(memo, text, fullRange, "at the start");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(text->text(0, 5), QString("Memo1"));
    memo.SetCursor(fullRange ? text::TextPos{2000000000, 3} : text::TextPos{1, 1500000});
    QVERIFY(window::TextWindowOf(memo).Start() > 0);
    CheckWindowContract(memo, text, fullRange, "in the middle");
    if (QTest::currentTestFailed())
        return;
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(text->cursorPosition(), text->characterCount());
    CheckWindowContract(memo, text, fullRange, "at the end");
    if (QTest::currentTestFailed())
        return;
    // A caret moved within the window leaves it where it is.
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    const std::uint64_t start = window::TextWindowOf(memo).Start();
    QTest::keyClick(&memo, Qt::Key_Up);
    QTest::keyClick(&memo, Qt::Key_PageUp);
    QCOMPARE(window::TextWindowOf(memo).Start(), start);
}

void MemoTest::undoAndRedoRetraceEveryEdit()
{
    std::mt19937 random(21);
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-3000, 2)));
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Primes(3, 40000)));
    memo.resize(150, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QVERIFY(!memo.CanUndo());  // appended lines are no edits
    QStringList history{memo.toPlainText()};
    const QStringList pieces = {"a", "\n", "é", "𝄞", "x\ny"};
    for (int step = 0; step < 120; ++step) {
        PlainText plain{memo.toPlainText().toStdString()};
        text::TextPos from = RandomPos(plain, random), to = RandomPos(plain, random);
        if (to < from)
            std::swap(from, to);
        if (plain.Offset(to) - plain.Offset(from) > 200 && step % 30 != 0)
            to = from;  // mostly small edits, so the spans are cut into, not dropped
        memo.SetCursor(from);
        memo.SetCursor(to, true);
        // Each edit that changes the text is one step to undo.
        const auto note = [&] {
            if (memo.toPlainText() != history.back())
                history.append(memo.toPlainText());
        };
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0:
            memo.InsertText(pieces[std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(random)]);
            break;
        case 1:
            QTest::keyClick(&memo, Qt::Key_Delete);
            break;
        case 2:
            QTest::keyClick(&memo, Qt::Key_Backspace);
            break;
        default:
            memo.Cut();
            note();
            memo.SetCursor(from);
            memo.Paste();
        }
        note();
    }
    QVERIFY(history.size() > 60);
    QVERIFY(memo.Store().SourceChunks() >= 2);
    for (qsizetype i = history.size() - 2; i >= 0; --i) {
        QVERIFY(memo.CanUndo());
        memo.Undo();
        QCOMPARE(memo.toPlainText(), history[i]);
    }
    QVERIFY(!memo.CanUndo());
    for (qsizetype i = 1; i < history.size(); ++i) {
        QVERIFY(memo.CanRedo());
        memo.Redo();
        QCOMPARE(memo.toPlainText(), history[i]);
    }
    QVERIFY(!memo.CanRedo());
}

void MemoTest::undoBringsBackAHugeDeletion()
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2)));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const std::uint64_t lines = memo.LineCount();
    memo.SetCursor({1000000000, 4});
    memo.InsertText("13");
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Delete);
    QCOMPARE(memo.LineCount(), 1U);
    QVERIFY(memo.Store().MemoryBytes() < 4096);

    memo.Undo();  // the thousand million lines are back, as slices of the span
    QCOMPARE(memo.LineCount(), lines);
    QVERIFY(memo.Store().MemoryBytes() < 64 * 1024);
    QCOMPARE(std::string(memo.Store().Line(lines - 1)), std::string("2"));
    QCOMPARE(std::string(memo.Store().Line(1000000000)), std::string("-114137483649"));
    memo.Undo();
    QCOMPARE(std::string(memo.Store().Line(1000000000)), std::string("-1147483649"));
    QCOMPARE(memo.Store().SourceChunks(), 2U);
    memo.Redo();
    memo.Redo();
    QCOMPARE(memo.LineCount(), 1U);
    QCOMPARE(memo.toPlainText(), QString());
}

void MemoTest::typingIsOneStepAndTheKeysWork_data()
{
    QTest::addColumn<int>("redoKey");
    QTest::addColumn<Qt::KeyboardModifiers>("redoModifiers");
    QTest::newRow("Ctrl+Y") << int(Qt::Key_Y) << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier);
}

void MemoTest::typingIsOneStepAndTheKeysWork()
{
    QFETCH(int, redoKey);
    QFETCH(Qt::KeyboardModifiers, redoModifiers);
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QTest::keyClick(&memo, Qt::Key_End);
    QTest::keyClicks(&memo, "abc");
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "d");
    QCOMPARE(memo.toPlainText(), QString("Memo1abc\nd"));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString("Memo1abc\n"));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString("Memo1abc"));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString("Memo1"));
    QCOMPARE(memo.Cursor(), (text::TextPos{0, 5}));
    QTest::keyClick(&memo, Qt::Key(redoKey), redoModifiers);
    QCOMPARE(memo.toPlainText(), QString("Memo1abc"));
    // A new edit after an undo drops what could be redone.
    QTest::keyClicks(&memo, "!");
    QVERIFY(!memo.CanRedo());
    QCOMPARE(memo.toPlainText(), QString("Memo1abc!"));
}

void MemoTest::contextMenuFollowsTheState_data()
{
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("enabled");
    QTest::newRow("fresh") << false << false << false << "Paste|Select All";
    QTest::newRow("selection") << true << false << false << "Cut|Copy|Paste|Delete|Select All";
    QTest::newRow("after an edit") << false << true << false << "Undo|Paste|Select All";
    QTest::newRow("read-only with a selection") << true << true << true << "Copy|Select All";
}

void MemoTest::contextMenuFollowsTheState()
{
    QFETCH(bool, select);
    QFETCH(bool, edit);
    QFETCH(bool, readOnly);
    QFETCH(QString, enabled);
    QApplication::clipboard()->setText("7");
    window::TMemo memo;
    memo.setPlainText("Memo1");
    if (edit)
        memo.InsertText("x");
    if (select)
        memo.SelectAll();
    memo.SetReadOnly(readOnly);
    std::unique_ptr<QMenu> menu(memo.CreateContextMenu());
    QStringList names;
    QStringList on;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QString name = action->text().section(u'\t', 0, 0).remove(u'&');
        names << name;
        if (action->isEnabled())
            on << name;
    }
    QCOMPARE(names, (QStringList{"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"}));
    QCOMPARE(on.join(u'|'), enabled);
    if (select && !readOnly) {
        menu->actions().at(6)->trigger();  // Delete
        QCOMPARE(memo.toPlainText(), QString());
        QVERIFY(memo.CanUndo());
    }
}

// Clipboard text held by another program, which counts the times its text is asked for.
class FarClipboardText : public QMimeData {
public:
    explicit FarClipboardText(int* asked) : asked_(asked) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        ++*asked_;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    int* asked_;
};

void MemoTest::contextMenuDoesNotFetchTheClipboard()
{
    int asked = 0;
    QApplication::clipboard()->setMimeData(new FarClipboardText(&asked));
    window::TMemo memo;
    memo.setPlainText("Memo1");
    std::unique_ptr<QMenu> menu(memo.CreateContextMenu());
    QAction* paste = menu->actions().at(5);
    QCOMPARE(paste->text().section(u'\t', 0, 0), QString("&Paste"));
    QVERIFY(paste->isEnabled());
    QCOMPARE(asked, 0);
    QApplication::clipboard()->clear();
}

void MemoTest::copyOfMoreThanTheClipboardTakesIsRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+C") << "Ctrl+C";
    QTest::newRow("Ctrl+X") << "Ctrl+X";
    QTest::newRow("the menu's Cut") << "Cut";
}

void MemoTest::copyOfMoreThanTheClipboardTakesIsRefused()
{
    QFETCH(QString, how);
    QApplication::clipboard()->setText("7");
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(-2147483647 - 1, 2147483647)));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const std::uint64_t lines = memo.LineCount();
    QSignalSpy refused(&memo, &window::TMemo::Refused);
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    if (how == "Cut") {
        std::unique_ptr<QMenu> menu(memo.CreateContextMenu());
        menu->actions().at(3)->trigger();
    } else {
        QTest::keyClick(&memo, how == "Ctrl+C" ? Qt::Key_C : Qt::Key_X, Qt::ControlModifier);
    }
    const QString characters = QString::number(memo.Store().Utf16Length());
    // Told once, by the memo's signal, for its owner to show.
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), "Not copied: the selection holds " + characters +
                                                 " characters, and the clipboard takes at most 268435456.");
    // Nothing was deleted, the selection stays, and the clipboard holds what it held.
    QCOMPARE(memo.LineCount(), lines);
    QCOMPARE(memo.SelectionStart(), (text::TextPos{0, 0}));
    QCOMPARE(memo.SelectionEnd(), memo.Store().End());
    QCOMPARE(QApplication::clipboard()->text(), QString("7"));
    QVERIFY(!memo.CanUndo());
}

// In a child process of its own: pastes a large text again and again under an address-space
// limit until the memo has no room, and writes the box's text to the standard output. Exits
// with 0 when the refused paste left the memo as it was.
int PastePastTheMemoryLimit()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 3;
    const QString vmSize = QString::fromLatin1(status.readAll()).section(QStringLiteral("VmSize:"), 1).section(u'k', 0, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = vmSize.trimmed().toULongLong() * 1024 + (1500ULL << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.show();
    if (!QTest::qWaitForWindowExposed(&memo))
        return 3;
    QApplication::clipboard()->setText(QString(64 << 20, u'7'));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QString refusal;
    QObject::connect(&memo, &window::TMemo::Refused, [&](const QString& text) { refusal = text; });
    for (int paste = 0; paste < 40; ++paste) {
        const std::uint64_t bytes = memo.Store().Bytes();
        const text::TextPos caret = memo.Cursor();
        QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
        if (!refusal.isEmpty()) {
            std::printf("%s\n", qPrintable(refusal));
            const text::LineText line = memo.Store().Line(0);
            const bool unchanged = memo.Store().Bytes() == bytes && memo.LineCount() == 1 && memo.Cursor() == caret &&
                                   line.View().substr(0, 6) == "Memo17";
            std::printf("%s after %d pastes: %llu bytes, then %llu; caret at %llu:%zu, then %llu:%zu\n", unchanged ? "unchanged" : "CHANGED",
                        paste, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(memo.Store().Bytes()),
                        static_cast<unsigned long long>(caret.line), caret.column, static_cast<unsigned long long>(memo.Cursor().line), memo.Cursor().column);
            return unchanged ? 0 : 1;
        }
    }
    return 2;
}

void MemoTest::pastePastTheMemoryLimitIsRefused()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot be set under it");
#else
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--paste-past-the-memory-limit")});
    QVERIFY(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(out + QString::fromLocal8Bit(child.readAllStandardError()).right(2000)));
    QCOMPARE(out.section(u'\n', 0, 0), QString("Out of memory: the memo holds 1 lines and has no room for 1 more."));
#endif
}

void MemoTest::longLinesAreCutIntoRowsThatFit_data()
{
    AddLongLineRows(20000);
}

void MemoTest::longLinesAreCutIntoRowsThatFit()
{
    QFETCH(QString, line);
    window::TMemo memo;
    ShowLongLine(memo, line);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(memo.Store().Line(1).size() > window::TMemo::kLongLineBytes);
    const int rows = memo.RowsOf(1);
    QVERIFY(rows > 50);
    // Each row starts where the previous ended, none is wider than the memo, and a row breaks
    // inside a word only when the word is longer than a row.
    const QFontMetricsF metrics(memo.font());
    const qreal width = memo.viewport()->width() - 8;
    const auto checkRows = [&](const QString& text) {
        const int count = memo.RowsOf(1);
        QString joined;
        for (int row = 0; row < count; ++row) {
            const int start = memo.RowStart(1, row);
            const int end = row + 1 < count ? memo.RowStart(1, row + 1) : static_cast<int>(text.size());
            QVERIFY(end > start);
            const QString part = text.mid(start, end - start);
            QVERIFY2(metrics.horizontalAdvance(QString(part).remove(QRegularExpression(" +$"))) <= width + 0.5, qPrintable(part));
            if (row + 1 < count && !part.endsWith(u' '))
                QVERIFY2(!part.contains(u' '), qPrintable(part));  // a word cut only when it fills the row
            joined += part;
        }
        QCOMPARE(joined, text);
    };
    checkRows(line);
    // Moving down a row at a time walks through every row of the line and then to the next line.
    memo.SetCursor({1, 0});
    for (int row = 1; row < rows; ++row) {
        QTest::keyClick(&memo, Qt::Key_Down);
        QCOMPARE(memo.Cursor().line, 1U);
    }
    QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(memo.Cursor().line, 2U);
    // A click on a row's left edge puts the caret at that row's start, inside the long line.
    memo.SetCursor({1, memo.Store().Line(1).size() / 2});
    const QRect caret = memo.CursorRect();
    QVERIFY(caret.isValid());
    const text::TextPos clicked = memo.PosAt(QPoint(1, caret.center().y()));
    QCOMPARE(clicked.line, 1U);
    QVERIFY(clicked.column <= memo.Cursor().column);
    QVERIFY(memo.Cursor().column - clicked.column < 400);
    // A few characters selected at the caret show in the selection's colour, in the caret's row.
    const text::TextPos middle = memo.Cursor();
    const int caretRow = (caret.top() - 4) / memo.fontMetrics().lineSpacing();
    const QColor highlight = memo.palette().color(QPalette::Highlight);
    QVERIFY(!RowHolds(memo, Painted(memo), caretRow, highlight));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    QVERIFY(RowHolds(memo, Painted(memo), caretRow, highlight));
    memo.SetCursor(middle);
    // Typing in the middle keeps the text whole.
    QTest::keyClicks(&memo, "! !");
    const QString edited = QString::fromStdString(std::string(memo.Store().Line(1)));
    QCOMPARE(memo.toPlainText(), "a\n" + edited + "\nz");
    QCOMPARE(QString(edited).remove(QStringLiteral("! !")), line);
    // The rows after the edit, made again only from where it was, are those of the new text,
    // row for row what a memo given the new text lays out.
    checkRows(edited);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClicks(&memo, "word ");
    memo.InsertText(QString::fromUtf8("𝄞 "));
    CompareRowsWithAFreshMemo(memo);
}

void MemoTest::caretBlinksWithoutLayingOutTheLines()
{
    QApplication::setCursorFlashTime(80);
    window::TMemo memo;
    const QString line(300000, u'7');
    memo.setPlainText(line + u'\n' + line);
    memo.resize(153, 281);
    memo.show();
    memo.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&memo));
    memo.setFocus();
    memo.SetCursor({1, 0});  // the caret's row at the bottom, the first line's last rows above it
    QVERIFY(memo.TopLine() == 0 && memo.RowsOf(1) > 1000);
    // What showing the memo and moving its caret left to paint is painted now: what the filter
    // below sees is the blink's alone.
    memo.viewport()->repaint();
    struct PaintRects : QObject {
        QList<QRect> rects;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                rects << static_cast<QPaintEvent*>(event)->rect();
            return false;
        }
    } paints;
    memo.viewport()->installEventFilter(&paints);
    // Both lines' rows are known to their ends.
    const window::MemoLayout& layout = memo.Layout();
    QVERIFY(layout.KeptRows(0) && layout.KeptRows(0)->complete);
    QVERIFY(layout.KeptRows(1) && layout.KeptRows(1)->complete);
    const int rows[] = {layout.KeptRows(0)->Known(), layout.KeptRows(1)->Known()};
    QTRY_VERIFY_WITH_TIMEOUT(paints.rects.size() >= 6, 5000);
    QApplication::setCursorFlashTime(1000);
    // Neither line's rows were begun again (they would then be made only as far as the blink
    // asked), and each blink painted the caret's place alone.
    for (const std::uint64_t kept : {0U, 1U}) {
        QVERIFY(layout.KeptRows(kept) && layout.KeptRows(kept)->complete);
        QCOMPARE(layout.KeptRows(kept)->Known(), rows[kept]);
    }
    const QRect caret = memo.CursorRect().adjusted(-1, 0, 1, 0);
    for (const QRect& rect : paints.rects)
        QVERIFY2(caret.contains(rect), qPrintable(QString("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())));
}

void MemoTest::aPastedMillionCharacterLineEditsAndScrolls()
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    memo.resize(150, 280);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QApplication::clipboard()->setText(QString(1000000, u'5'));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo.LineCount(), 1U);
    QCOMPARE(memo.Cursor(), (text::TextPos{0, 1000005}));
    QVERIFY(memo.RowsOf(0) > 10000);
    QVERIFY(memo.CursorRect().isValid());  // the caret's row is on screen
    QTest::keyClicks(&memo, "x");
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "y");
    QCOMPARE(memo.LineCount(), 2U);
    QCOMPARE(memo.Store().Line(0).size(), 1000006U);
    QCOMPARE(std::string(memo.Store().Line(1)), std::string("y"));
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.TopLine(), 0U);
    QCOMPARE(memo.TopRow(), 0);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QVERIFY(memo.Cursor().column > 0);
    QVERIFY(RowHasInk(memo, 0));  // the line's rows fill the view
    QVERIFY(RowHasInk(memo, memo.VisibleRows() - 1));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString("Memo1"));
}

namespace {

// A layout of its own over a document, told of its changes as a memo's is.
struct LayoutOf final : text::LineObserver {
    explicit LayoutOf(text::MemoDocument& viewed) : document(viewed), layout(viewed.Store(), top)
    {
        const QFont font;
        const QFontMetrics metrics(font);
        layout.SetFont(font, metrics.maxWidth(), metrics.lineSpacing());
        layout.SetWidth(140);
        document.AddObserver(this);
    }
    ~LayoutOf() { document.RemoveObserver(this); }
    void TextReplaced(const text::TextChange& change) noexcept override { layout.TextReplaced(change); }

    text::MemoDocument& document;
    std::uint64_t top = 0;
    window::MemoLayout layout;
};

}  // namespace

void MemoTest::theLayoutKeepsALongLinesRowsUpToAnEdit_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("words") << NumberWords(200000);
    QTest::newRow("other scripts") << QString::fromUtf8("Перевірте 𝄞 файл ").repeated(12000);
}

// An edit within a long line keeps the line's rows before the row it touched and drops the
// rest, which are then made only as far as they are asked for, and come out as a fresh layout's;
// an edit in other lines moves the rows with their line; text that is no longer ASCII makes them
// again.
void MemoTest::theLayoutKeepsALongLinesRowsUpToAnEdit()
{
    QFETCH(QString, line);
    text::MemoDocument document;
    document.SetText(("a\n" + line + "\nz").toStdString());
    LayoutOf own(document);
    const window::MemoLayout& layout = own.layout;
    const int rows = layout.RowsOf(1);
    QVERIFY(rows > 100);
    QVERIFY(layout.KeptRows(1) && layout.KeptRows(1)->complete);
    QCOMPARE(layout.KeptRows(1)->Known(), rows);

    const text::TextPos middle{1, document.Store().LineSize(1) / 2 + 1};
    const text::TextPos at = text::CharacterStart(document.Store(), middle);
    const int edited = layout.RowOfPos(at);
    document.Replace(at, at, "x", true);
    const window::MemoLayout::LongRows* kept = layout.KeptRows(1);
    QVERIFY2(kept, "the rows before the edit went");
    QVERIFY(!kept->complete);
    QVERIFY2(kept->Known() >= edited - 1 && kept->Known() <= edited + 1,
             qPrintable(QString("%1 rows kept, the edit in row %2").arg(kept->Known()).arg(edited)));
    // Asked for twenty rows past the edit, it makes about those.
    QVERIFY(layout.HasRow(1, edited + 20));
    QVERIFY2(layout.KeptRows(1)->Known() <= edited + 23, qPrintable(QString::number(layout.KeptRows(1)->Known())));
    text::MemoDocument freshDocument;
    freshDocument.SetText(document.Store().Text({0, 0}, document.End()));
    LayoutOf fresh(freshDocument);
    QCOMPARE(layout.RowsOf(1), fresh.layout.RowsOf(1));
    for (int row = 0; row < fresh.layout.RowsOf(1); ++row)
        QCOMPARE(layout.RowStart(1, row), fresh.layout.RowStart(1, row));

    // Lines put before it: the rows move with their line, all of them kept.
    document.Replace({0, 0}, {0, 0}, "b\nc\n");
    QVERIFY(!layout.KeptRows(1));
    QVERIFY(layout.KeptRows(3) && layout.KeptRows(3)->complete);
    QCOMPARE(layout.KeptRows(3)->Known(), fresh.layout.RowsOf(1));
    // A letter that is not ASCII in a line of digits and spaces: its rows are made again.
    if (line.front().isDigit()) {
        document.Replace({3, 5}, {3, 5}, "ж");
        QVERIFY(!layout.KeptRows(3));
        QVERIFY(layout.RowsOf(3) > 100);
        QVERIFY(!layout.KeptRows(3)->ascii);
    }
}

void MemoTest::aKeyInALongLineMakesOnlyTheRowsThatShow_data()
{
    AddLongLineRows(400000);
}

void MemoTest::aKeyInALongLineMakesOnlyTheRowsThatShow()
{
    QFETCH(QString, line);
    window::TMemo memo;
    ShowLongLine(memo, line);
    if (QTest::currentTestFailed())
        return;
    memo.SetCursor({1, memo.Store().Line(1).size() / 2});
    memo.viewport()->repaint();
    // A key in the middle makes the rows to the bottom of the view, not the thousands after the
    // caret that all moved by a character (the layout's own test shows which rows it keeps).
    QTest::keyClick(&memo, Qt::Key_X);
    memo.viewport()->repaint();
    const window::MemoLayout::LongRows* rows = memo.Layout().KeptRows(1);
    QVERIFY(rows && !rows->complete);
    QVERIFY2(rows->Known() <= memo.Layout().RowOfPos(memo.Cursor()) + 2 * memo.VisibleRows(), qPrintable(QString::number(rows->Known())));
    QVERIFY(memo.CursorRect().isValid());
    // The rows made later, for the end of the line and the line below it, are those of a memo
    // given the new text.
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(memo.Cursor(), (text::TextPos{2, 1}));
    QVERIFY(memo.CursorRect().isValid());
    CompareRowsWithAFreshMemo(memo);
    // The view after Ctrl+End shows the end as a memo given the text afresh does.
    window::TMemo fresh;
    fresh.setPlainText(memo.toPlainText());
    fresh.resize(memo.size());
    fresh.show();
    QTest::keyClick(&fresh, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(memo.TopLine(), fresh.TopLine());
    QCOMPARE(memo.TopRow(), fresh.TopRow());
}

void MemoTest::spanTextIsItsNumbersLineByLine_data()
{
    QTest::addColumn<bool>("primes");
    QTest::addColumn<qint64>("lo");
    QTest::addColumn<qint64>("hi");
    QTest::newRow("across zero") << false << qint64{-2100} << qint64{2100};
    QTest::newRow("across a digit more") << false << qint64{-1000005} << qint64{-999990};
    QTest::newRow("up to the last integer") << false << qint64{2147473647} << qint64{2147483647};
    QTest::newRow("from the first integer") << false << qint64{-2147483647 - 1} << qint64{-2147473648};
    QTest::newRow("primes of a few blocks") << true << qint64{0} << qint64{300000};
    QTest::newRow("primes past a sieve's reach of blocks") << true << qint64{999000000} << qint64{1003000000};
}

void MemoTest::spanTextIsItsNumbersLineByLine()
{
    QFETCH(bool, primes);
    QFETCH(qint64, lo);
    QFETCH(qint64, hi);
    const auto span = std::make_shared<const range::ListedSpan>(primes ? range::ListedSpan::Primes(lo, hi)
                                                                       : range::ListedSpan::Consecutive(lo, hi));
    const handover::SpanSource source(span);
    std::string expected;
    for (std::uint64_t line = 0; line < span->Lines(); ++line)
        expected.append(range::ListedSpan::Text(span->Number(line))).push_back('\n');
    QCOMPARE(expected.size(), span->Bytes());
    // Whole, in pieces that start and end anywhere, and after text already there.
    std::string text = "x";
    source.AppendText(0, span->Lines(), text);
    QVERIFY(text.front() == 'x' && text.compare(1, std::string::npos, expected) == 0);
    std::mt19937 random(7);
    for (int piece = 0; piece < 20; ++piece) {
        std::uint64_t from = random() % span->Lines();
        std::uint64_t to = random() % (span->Lines() + 1);
        if (to < from)
            std::swap(from, to);
        text.resize(1);
        source.AppendText(from, to, text);
        const auto begin = static_cast<std::size_t>(span->ByteOf(from));
        const auto length = static_cast<std::size_t>(span->ByteOf(to)) - begin;
        QVERIFY2(text.front() == 'x' && text.size() == 1 + length && text.compare(1, length, expected, begin, length) == 0,
                 qPrintable(QString("lines %1 to %2").arg(from).arg(to)));
    }
}

void MemoTest::aRefusedAppendToAnEmptyMemoKeepsItsUndoSteps()
{
    window::TMemo memo;
    memo.setPlainText("");
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QTest::keyClicks(&memo, "ab");
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Delete);
    QCOMPARE(memo.toPlainText(), QString());
    memo.Document().SetCapacity(memo.Store().MemoryBytes() + 64);
    const std::string line(1000, '7');
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, memo.AppendLine(line));
    QCOMPARE(memo.toPlainText(), QString());
    QVERIFY(memo.CanUndo());
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString("ab"));
    // An append that fits takes the empty line's place, and the edits with it.
    memo.Document().SetCapacity(rtl::MemoCapacity(rtl::MemoryLimits::Read()));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.toPlainText(), QString());
    memo.AppendLine(line);
    QCOMPARE(memo.toPlainText(), QString::fromStdString(line));
    QVERIFY(!memo.CanUndo());
}

void MemoTest::caretMovesByCharacterAndWord_data()
{
    QTest::addColumn<text::TextPos>("from");
    QTest::addColumn<text::TextPos>("next");
    QTest::addColumn<text::TextPos>("previous");
    QTest::addColumn<text::TextPos>("wordRight");
    QTest::addColumn<text::TextPos>("wordLeft");
    // In "Memo1", "-5 ж𝄞x", "" and "  -3": ASCII, letters of two and four bytes, an empty line;
    // "-", "5", "ж", "𝄞" and "x" are word pieces of their own, and so is "  -".
    QTest::newRow("text start") << text::TextPos{0, 0} << text::TextPos{0, 1} << text::TextPos{0, 0} << text::TextPos{0, 5} << text::TextPos{0, 0};
    QTest::newRow("line end") << text::TextPos{0, 5} << text::TextPos{1, 0} << text::TextPos{0, 4} << text::TextPos{1, 0} << text::TextPos{0, 0};
    QTest::newRow("before a minus") << text::TextPos{1, 0} << text::TextPos{1, 1} << text::TextPos{0, 5} << text::TextPos{1, 1} << text::TextPos{0, 5};
    QTest::newRow("before a two-byte letter") << text::TextPos{1, 3} << text::TextPos{1, 5} << text::TextPos{1, 2} << text::TextPos{1, 5} << text::TextPos{1, 1};
    QTest::newRow("before a four-byte letter") << text::TextPos{1, 5} << text::TextPos{1, 9} << text::TextPos{1, 3} << text::TextPos{1, 9} << text::TextPos{1, 3};
    QTest::newRow("empty line") << text::TextPos{2, 0} << text::TextPos{3, 0} << text::TextPos{1, 10} << text::TextPos{3, 0} << text::TextPos{1, 10};
    QTest::newRow("in leading spaces") << text::TextPos{3, 1} << text::TextPos{3, 2} << text::TextPos{3, 0} << text::TextPos{3, 3} << text::TextPos{3, 0};
    QTest::newRow("text end") << text::TextPos{3, 4} << text::TextPos{3, 4} << text::TextPos{3, 3} << text::TextPos{3, 4} << text::TextPos{3, 3};
}

void MemoTest::caretMovesByCharacterAndWord()
{
    QFETCH(text::TextPos, from);
    QFETCH(text::TextPos, next);
    QFETCH(text::TextPos, previous);
    QFETCH(text::TextPos, wordRight);
    QFETCH(text::TextPos, wordLeft);
    text::LineStore store;
    store.SetText("Memo1\n-5 ж𝄞x\n\n  -3");
    QCOMPARE(window::NextCharacter(store, from), next);
    QCOMPARE(window::PreviousCharacter(store, from), previous);
    QCOMPARE(window::WordEdge(store, from, 1), wordRight);
    QCOMPARE(window::WordEdge(store, from, -1), wordLeft);
}

void MemoTest::caretStopsWhereTheScreenReadersPiecesEnd_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("emoji and accents") << QString::fromUtf8("😀b😀cd été");
    QTest::newRow("combining marks") << QString::fromUtf8("e\u0301te\u0301 x\u0308\u0323y\n\u0301a");
    QTest::newRow("joined emoji and flags") << QString::fromUtf8("👍🏽 ok 🇺🇦🇺🇦\n👨‍👩‍👧 1.");
    QTest::newRow("numbers and punctuation") << QString::fromUtf8("Memo1\n-5 ж𝄞x\n\n  -3, a.b c");
    QTest::newRow("cyrillic") << QString::fromUtf8("Перевірте файл output.txt. Ж-13, їжак!");
    QTest::newRow("spaces at a line's ends") << QString::fromUtf8("ab  \n  cd \n\n \t\nef");
    // Past the size below which a line is cut whole: the caret reads a stretch around it.
    QTest::newRow("long line") << QString::fromUtf8("e\u0301 😀b x\u0308 ").repeated(500);
}

// Right stops at every character's end as the interface cuts them, and nowhere else; Ctrl+Right
// and Ctrl+Left pass one word piece a move, the white space after a word with it.
void MemoTest::caretStopsWhereTheScreenReadersPiecesEnd()
{
    QFETCH(QString, plain);
    window::TMemo memo;
    memo.setPlainText(plain);
    memo.resize(400, 300);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    const int length = text->characterCount();
    QCOMPARE(length, static_cast<int>(plain.size()));
    const auto walk = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        std::vector<int> stops{text->cursorPosition()};
        for (int i = 0; i <= length; ++i) {
            QTest::keyClick(&memo, key, modifiers);
            if (text->cursorPosition() == stops.back())
                break;
            stops.push_back(text->cursorPosition());
        }
        return stops;
    };
    memo.SetCursor({0, 0});
    std::vector<int> characters{0};
    for (int at = 0; at < length;) {
        int start = -1, end = -1;
        text->textAtOffset(at, QAccessible::CharBoundary, &start, &end);
        QCOMPARE(start, at);
        characters.push_back(at = end);
    }
    QCOMPARE(walk(Qt::Key_Right, {}), characters);
    std::vector<int> back = walk(Qt::Key_Left, {});
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, characters);

    // What a move by word passed is the one word piece at the place it stopped or started from,
    // whole: a screen reader speaks that piece after the first move of a series, and the text
    // between the stops after the others, so the two agree. The pieces end at line edges, where the
    // caret stops too.
    const auto checkWordStops = [&](const std::vector<int>& stops, const char* which) {
        for (std::size_t i = 1; i < stops.size(); ++i) {
            const int from = std::min(stops[i - 1], stops[i]);
            const int to = std::max(stops[i - 1], stops[i]);
            const QByteArray where = QByteArray(which) + " from " + QByteArray::number(from) + " to " + QByteArray::number(to);
            int start = -1, end = -1;
            const QString piece = text->textAtOffset(from, QAccessible::WordBoundary, &start, &end);
            QVERIFY2(start == from && end == to, where + ": passes other than the piece " + piece.toUtf8() + " (" +
                                                     QByteArray::number(start) + "-" + QByteArray::number(end) + ")");
        }
    };
    memo.SetCursor({0, 0});
    const std::vector<int> right = walk(Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(right.back(), length);
    checkWordStops(right, "Ctrl+Right");
    const std::vector<int> left = walk(Qt::Key_Left, Qt::ControlModifier);
    QCOMPARE(left.back(), 0);
    checkWordStops(left, "Ctrl+Left");
}

void MemoTest::pointToPlaceLandsOnTheCharacterUnderThePoint_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("marks, emoji and joined sequences") << QString::fromUtf8("e\u0301te\u0301 x\u0308\u0323y 😀b👍🏽c end");
    QTest::newRow("flags and a family") << QString::fromUtf8("🇺🇦🇺🇦 a 👨‍👩‍👧 b");
    QTest::newRow("cyrillic") << QString::fromUtf8("Перевірте файл, їжак");
}

// A hit test at the middle of a character's extents answers that character; a click on the left
// or the right part of it puts the caret before or after it, and a drag between two selects what
// lies between.
void MemoTest::pointToPlaceLandsOnTheCharacterUnderThePoint()
{
    QFETCH(QString, line);
    window::TMemo memo;
    memo.setPlainText(line);
    memo.resize(500, 100);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    for (int at = 0; at < line.size();) {
        int start = -1, end = -1;
        const QString character = text->textAtOffset(at, QAccessible::CharBoundary, &start, &end);
        const QRect rect = text->characterRect(start);
        const QByteArray where = character.toUtf8() + " at " + QByteArray::number(start);
        QVERIFY2(rect.width() > 1, where);
        QVERIFY2(text->offsetAtPoint(rect.center()) == start,
                 where + ": hit " + QByteArray::number(text->offsetAtPoint(rect.center())));
        // Pixels apart from each other and from the edges, which a narrow letter has not.
        if (rect.width() >= 4) {
            const QPoint topLeft = memo.viewport()->mapFromGlobal(rect.topLeft());
            const QPoint leftPart(topLeft.x() + (rect.width() - 1) / 4, topLeft.y() + rect.height() / 2);
            const QPoint rightPart(topLeft.x() + rect.width() - 1 - (rect.width() - 1) / 4, leftPart.y());
            QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, leftPart);
            QVERIFY2(text->cursorPosition() == start, where + ": click put the caret at " + QByteArray::number(text->cursorPosition()));
            QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, rightPart);
            QVERIFY2(text->cursorPosition() == end, where + ": click put the caret at " + QByteArray::number(text->cursorPosition()));
            QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, leftPart);
            QTest::mouseMove(memo.viewport(), rightPart);
            QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, rightPart);
            QCOMPARE(memo.SelectedText(), character);
        }
        at = end;
    }
}

// Every offset lies in an attribute run: a client that joins the runs around an offset to read a
// line reads it whole, a line of one character too.
void MemoTest::attributeRunsHoldTheirOffset()
{
    window::TMemo memo;
    const QString plain = QStringLiteral("11\n13\n17\n1\n2\n3");
    memo.setPlainText(plain);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    for (int offset = 0; offset <= plain.size(); ++offset) {
        int start = -2, end = -2;
        text->attributes(offset, &start, &end);
        QVERIFY2(start <= offset && (offset < end || end == plain.size()),
                 QByteArray::number(offset) + ": " + QByteArray::number(start) + "-" + QByteArray::number(end));
    }
}

void MemoTest::theMemoIsNamedByItsComponentName()
{
    window::TMemo memo;
    memo.setObjectName("Memo1");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&memo);
    QCOMPARE(accessible->text(QAccessible::Name), QString("Memo1"));
    memo.setAccessibleName("Numbers");
    QCOMPARE(accessible->text(QAccessible::Name), QString("Numbers"));
}

// The caret at the memo's end, then a run's lines follow the view away from it: a client that
// asks on focus hears the caret where it is, in a window that holds it.
void MemoTest::focusReportsTheCaretWhereItIsAfterARun()
{
    QWidget form;
    auto* other = new QWidget(&form);
    other->setFocusPolicy(Qt::StrongFocus);
    auto* memo = new window::TMemo(&form);
    memo->setGeometry(0, 20, 200, 150);
    form.resize(200, 200);
    memo->setPlainText("Memo1");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    other->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(other->hasFocus(), 5000);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
    memo->SetCursor({0, 5});
    QCOMPARE(text->cursorPosition(), 5);
    memo->AppendSpan(std::make_shared<const range::ListedSpan>(range::ListedSpan::Consecutive(1, 2147483647)));
    QVERIFY(memo->TopLine() > 1000000);
    // A question before the focus comes: the window has followed the view.
    QVERIFY(text->characterCount() > 0);
    memo->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(memo->hasFocus(), 5000);
    const int caret = text->cursorPosition();
    QCOMPARE(window::TextWindowOf(*memo).Pos(caret), (text::TextPos{0, 5}));
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(caret - 1, QAccessible::LineBoundary, &start, &end), QString("Memo1\n"));
}

int main(int argc, char** argv)
{
    window::TApplication application(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--paste-past-the-memory-limit")
        return PastePastTheMemoryLimit();
    MemoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MemoTest.moc"
