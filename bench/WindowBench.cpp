// Benchmarks of a press of the main window's button, until the completion message is up.
#include "Unit1.h"
#include "window/Application.h"

#include "PeakMemory.h"
#include "RunThread.h"
#include "WorkDir.h"

#include <benchmark/benchmark.h>

#include "range/RangeFileRun.h"
#include "range/RangeLister.h"
#include "runtime/Exceptions.h"
#include "runtime/Process.h"
#include "run/RunOutbox.h"

#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <primesieve.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <random>
#include <sched.h>

namespace {

// Counts how often a widget paints.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

// Times each press from the click to the moment a message box shows (the completion message, or
// the error display when the memo cannot hold every line), then dismisses it.
void PressOn(benchmark::State& state, const std::string& input, std::uint64_t memoCapacity = 0)
{
    WorkDir dir;
    WorkDir::Write("input.txt", input + "\r\n");
    for (auto _ : state) {
        TForm1 form;
        if (memoCapacity != 0)
            form.SetMemoCapacity(memoCapacity);
        form.show();
        while (!form.windowHandle()->isExposed())
            QCoreApplication::processEvents();
        PaintCounter label2(form.Label2);
        std::chrono::steady_clock::time_point shown;
        int paintsBeforeBox = 0;
        QString boxText;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            shown = std::chrono::steady_clock::now();
            paintsBeforeBox = label2.paints;
            boxText = box->text();
            box->accept();
        });
        poll.start(1);
        const auto start = std::chrono::steady_clock::now();
        form.Button1->click();
        // The run goes on its own thread while this one carries out its display writes.
        while (form.Busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = std::chrono::duration<double>(shown - start).count();
        state.SetIterationTime(seconds);
        state.counters["memo_lines"] = static_cast<double>(form.Memo1->LineCount());
        state.counters["memo_MB"] = static_cast<double>(form.Memo1->Store().MemoryBytes()) / 1e6;
        state.counters["paints_per_s"] = seconds > 0.5 ? paintsBeforeBox / seconds : 0;
        state.SetLabel(("Label3 " + form.Label3->text() + ", box: " + boxText.left(90)).toStdString());
    }
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
}

// The run alone, beside the press rows: the run writes into an outbox as it does under the
// window (the memo's lines made and counted, "output.txt" written in batches), and a thread of
// its own takes the frames and drops them; nothing is shown.
void RunAloneOn(benchmark::State& state, const std::string& input)
{
    WorkDir dir;
    WorkDir::Write("input.txt", input + "\r\n");
    for (auto _ : state) {
        handover::RunOutbox outbox;
        std::mutex mutex;
        std::condition_variable wanted;
        bool asked = false;
        outbox.Open(nullptr, [&] {
            {
                const std::lock_guard lock(mutex);
                asked = true;
            }
            wanted.notify_one();
        });
        const auto start = std::chrono::steady_clock::now();
        std::thread run = RunInto(outbox);
        handover::RunOutbox::Frame frame;
        while (!frame.ended) {
            {
                std::unique_lock lock(mutex);
                wanted.wait_for(lock, std::chrono::milliseconds(10), [&] { return asked; });
                asked = false;
            }
            outbox.Take(frame);
        }
        run.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// A plain program beside the run alone: reads "input.txt" at once, converts with
// std::from_chars, counts with libprimesieve the listed numbers without "13" and writes the
// counts with one write; no display, no memo.
void PlainProgramOn(benchmark::State& state, const std::string& input)
{
    WorkDir dir;
    WorkDir::Write("input.txt", input + "\r\n");
    const auto without13 = [](std::int64_t n) {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, n).ptr;
        return std::string_view(text, static_cast<std::size_t>(end - text)).find("13") == std::string_view::npos;
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::ifstream in("input.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const char* p = text.data() + at;
            std::int32_t a = 0;
            std::int32_t b = 0;
            p = std::from_chars(p, text.data() + end, a).ptr + 1;
            std::from_chars(p, text.data() + end, b);
            std::uint64_t count = 0;
            for (std::int64_t k = a; k <= std::min<std::int64_t>(b, 1); ++k)
                count += without13(k) ? 1U : 0U;
            if (b >= 2) {
                primesieve::iterator primes(static_cast<std::uint64_t>(std::max<std::int64_t>(a, 2)), static_cast<std::uint64_t>(b));
                for (std::uint64_t q = primes.next_prime(); q <= static_cast<std::uint64_t>(b); q = primes.next_prime())
                    count += without13(static_cast<std::int64_t>(q)) ? 1U : 0U;
            }
            out += std::to_string(count);
            out += "\r\n";
            at = end + 1;
        }
        std::ofstream("output.txt", std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

std::string MillionShortLines()
{
    std::string lines = WorkDir::Repeated("1 2\r\n", 1000000);
    lines.resize(lines.size() - 2);  // the input is written with a line end after it
    return lines;
}

void BM_Press_1_100000(benchmark::State& state) { PressOn(state, "1 100000"); }
void BM_Press_MillionShortLines(benchmark::State& state) { PressOn(state, MillionShortLines()); }
void BM_RunAlone_MillionShortLines(benchmark::State& state) { RunAloneOn(state, MillionShortLines()); }
void BM_PlainProgram_MillionShortLines(benchmark::State& state) { PlainProgramOn(state, MillionShortLines()); }
// Many lines that each list a little text and then a span: the memo alternates short byte
// chunks with spans. The argument is the number of input lines; compare the rows' times.
void PressRepeated(benchmark::State& state, const std::string& line)
{
    std::string lines = WorkDir::Repeated(line + "\r\n", static_cast<int>(state.range(0)));
    lines.resize(lines.size() - 2);
    PressOn(state, lines);
}
// Lines of "1 2" into a memo of a limit of state.range(0) MiB, to its refusal; beside it the same
// lines the memo took, without a limit: the refusal costs little more than the lines before it.
std::uint64_t InputLinesBefore(std::uint64_t capacity)
{
    TForm1 form;
    form.SetMemoCapacity(capacity);
    text::LineStore::LineMaker maker(form.MemoDocument().Store());
    std::uint64_t lines = 0;
    try {
        for (;; ++lines)
            maker.AddLines("1\n2\n", 2);
    } catch (const rtl::Exception&) {
    }
    return lines;
}
std::string OneTwoLines(std::uint64_t lines)
{
    std::string text = WorkDir::Repeated("1 2\r\n", static_cast<int>(lines));
    text.resize(text.size() - 2);
    return text;
}
void BM_Press_RefusedAtLimit(benchmark::State& state)
{
    const std::uint64_t capacity = static_cast<std::uint64_t>(state.range(0)) << 20;
    PressOn(state, OneTwoLines(InputLinesBefore(capacity) + 1000), capacity);
}
void BM_Press_SameLinesWithoutLimit(benchmark::State& state)
{
    PressOn(state, OneTwoLines(InputLinesBefore(static_cast<std::uint64_t>(state.range(0)) << 20)));
}
void BM_Press_1_30000_Lines(benchmark::State& state) { PressRepeated(state, "1 30000"); }
void BM_RunAlone_1_30000_Lines(benchmark::State& state)
{
    std::string lines = WorkDir::Repeated("1 30000\r\n", static_cast<int>(state.range(0)));
    lines.resize(lines.size() - 2);
    RunAloneOn(state, lines);
}
void BM_Press_3_30000_Lines(benchmark::State& state) { PressRepeated(state, "3 30000"); }
void BM_Press_1_10000000(benchmark::State& state) { PressOn(state, "1 10000000"); }
void BM_Press_1_100000000(benchmark::State& state) { PressOn(state, "1 100000000"); }
void BM_Press_1_2147483647(benchmark::State& state) { PressOn(state, "1 2147483647"); }
void BM_Press_FullRange(benchmark::State& state) { PressOn(state, "-2147483648 2147483647"); }
// As on a machine with two cores: the run's threads may use two CPUs.
template <void (*Press)(benchmark::State&)>
void OnTwoThreads(benchmark::State& state)
{
    cpu_set_t all, two;
    ::sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&two);
    for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE} && CPU_COUNT(&two) < 2; ++cpu)
        if (CPU_ISSET(cpu, &all))
            CPU_SET(cpu, &two);
    ::sched_setaffinity(0, sizeof two, &two);
    Press(state);
    ::sched_setaffinity(0, sizeof all, &all);
}

// The memo on its own, shown at the form's size for it, with a display that hands it spans.
class MemoDisplay : public range::DisplayTargets {
public:
    explicit MemoDisplay(window::TMemo& memo) : memo_(memo) {}
    void SetCaption(range::Label, std::string_view) override {}
    void AppendMemoLine(std::string_view text) override { memo_.AppendLine(text); }
    void ShowCompletionMessage(std::string_view) override {}
    void AppendListed(std::shared_ptr<const range::ListedSpan> span) override { memo_.AppendSpan(std::move(span)); }

private:
    window::TMemo& memo_;
};

void ShowMemo(window::TMemo& memo)
{
    memo.resize(153, 281);
    memo.show();
    while (!memo.windowHandle()->isExposed())
        QCoreApplication::processEvents();
    memo.setFocus();
}

// Times an action on the memo and the repaint after it.
template <class Action>
void TimeWithPaint(benchmark::State& state, window::TMemo& memo, Action&& action)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        action();
        memo.viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["memo_lines"] = static_cast<double>(memo.LineCount());
    state.counters["memo_MB"] = static_cast<double>(memo.Store().MemoryBytes()) / 1e6;
}

void ListInto(window::TMemo& memo, std::int32_t first, std::int32_t last)
{
    MemoDisplay display(memo);
    range::RangeLister(display).List(first, last);
}

void BM_Memo_CtrlEndPaint_FullRange(benchmark::State& state)
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    ListInto(memo, -2147483647 - 1, 2147483647);
    ShowMemo(memo);
    TimeWithPaint(state, memo, [&] {
        QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    });
}

void BM_Memo_PageDown_PrimesSpan(benchmark::State& state)
{
    window::TMemo memo;
    ListInto(memo, 3, 2147483647);
    ShowMemo(memo);
    memo.SetCursor({memo.LineCount() / 2, 0});
    TimeWithPaint(state, memo, [&] { QTest::keyClick(&memo, Qt::Key_PageDown); });
}

void BM_Memo_ClickAndDragOverASpan(benchmark::State& state)
{
    window::TMemo memo;
    ListInto(memo, -2147483647 - 1, 2147483647);
    ShowMemo(memo);
    memo.SetCursor({1500000000, 0});
    TimeWithPaint(state, memo, [&] {
        QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, QPoint(20, 30));
        QTest::mouseMove(memo.viewport(), QPoint(40, 400));  // below the view: it scrolls
        QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, QPoint(40, 400));
    });
}

// A line without a line end pasted at the end of "Memo1", until it shows: 10 MB of digits (then
// what a key and a page cost on it), and 30 MB of Cyrillic letters (two bytes each) against 30 MB
// of ASCII.
void PasteLine(benchmark::State& state, const QString& line)
{
    QApplication::clipboard()->setText(line);
    for (auto _ : state) {
        window::TMemo memo;
        memo.setPlainText("Memo1");
        ShowMemo(memo);
        const auto start = std::chrono::steady_clock::now();
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
        memo.Paste();
        memo.viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["line_MB"] = static_cast<double>(memo.Store().LineSize(0)) / 1e6;
        state.counters["rows"] = memo.RowsOf(0);
    }
}
void BM_Memo_Paste10MBLine(benchmark::State& state)
{
    PasteLine(state, QString(10 * 1000 * 1000, u'7'));
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
}

template <class Action>
void On10MBLine(benchmark::State& state, Action&& action)
{
    window::TMemo memo;
    memo.setPlainText(QString(10 * 1000 * 1000, u'7'));
    ShowMemo(memo);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    memo.viewport()->repaint();
    TimeWithPaint(state, memo, [&] { action(memo); });
}
void BM_Memo_KeyOn10MBLine(benchmark::State& state)
{
    On10MBLine(state, [](window::TMemo& memo) { QTest::keyClick(&memo, Qt::Key_X); });
}
void BM_Memo_PageUpOn10MBLine(benchmark::State& state)
{
    On10MBLine(state, [](window::TMemo& memo) { QTest::keyClick(&memo, Qt::Key_PageUp); });
}

// Ctrl+A, Delete on "Memo1" and a million spans, each the primes of 1..30000 as a million lines of
// "1 30000" leave the memo; then Ctrl+Z, and Ctrl+Y: the time of each with its repaint, and the
// memory it adds (its peak above what was resident before it).
enum class SpanStep { Delete, Undo, Redo };
void OnMillionSpans(benchmark::State& state, SpanStep step)
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    const range::ListedSpan primes = range::ListedSpan::Primes(1, 30000);
    for (int i = 0; i < 1000000; ++i)
        memo.AppendSpan(std::make_shared<const range::ListedSpan>(primes));
    ShowMemo(memo);
    const std::uint64_t lines = memo.LineCount();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) { QTest::keyClick(&memo, key, modifiers); };
    double added = 0;
    for (auto _ : state) {
        press(Qt::Key_A, Qt::ControlModifier);
        if (step != SpanStep::Delete)
            press(Qt::Key_Delete, Qt::NoModifier);
        if (step == SpanStep::Redo)
            press(Qt::Key_Z, Qt::ControlModifier);
        memo.viewport()->repaint();
        ResetPeakRss();
        const double before = StatusMegabytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        if (step == SpanStep::Delete)
            press(Qt::Key_Delete, Qt::NoModifier);
        else if (step == SpanStep::Undo)
            press(Qt::Key_Z, Qt::ControlModifier);
        else
            press(Qt::Key_Y, Qt::ControlModifier);
        memo.viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        added = std::max(added, StatusMegabytes("VmHWM") - before);
        state.counters["memo_lines"] = static_cast<double>(memo.LineCount());
        // Back as it was for the next iteration.
        if (step != SpanStep::Undo)
            press(Qt::Key_Z, Qt::ControlModifier);
        if (memo.LineCount() != lines)
            state.SkipWithError("the memo did not come back as it was");
    }
    state.counters["added_MB"] = added;
    state.counters["memo_MB"] = static_cast<double>(memo.Store().MemoryBytes()) / 1e6;
}
void BM_Memo_DeleteAllOfAMillionSpans(benchmark::State& state) { OnMillionSpans(state, SpanStep::Delete); }
void BM_Memo_UndoDeleteAllOfAMillionSpans(benchmark::State& state) { OnMillionSpans(state, SpanStep::Undo); }
void BM_Memo_RedoDeleteAllOfAMillionSpans(benchmark::State& state) { OnMillionSpans(state, SpanStep::Redo); }

// What a screen reader asks of the full-range memo at every caret move, with the caret on a
// random line: the time of one answer, and the memory it adds above the memo's own.
template <class Ask>
void AskScreenReader(benchmark::State& state, Ask&& ask)
{
    window::TMemo memo;
    memo.setPlainText("Memo1");
    ListInto(memo, -2147483647 - 1, 2147483647);
    ShowMemo(memo);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    std::mt19937_64 random(14);
    const double before = StatusMegabytes("VmRSS");
    ResetPeakRss();
    qsizetype units = 0;
    for (auto _ : state) {
        memo.SetCursor({random() % memo.LineCount(), 3});
        const auto start = std::chrono::steady_clock::now();
        const QString answer = ask(*text);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        units = std::max(units, answer.size());
    }
    state.counters["above_memo_MB"] = StatusMegabytes("VmHWM") - before;
    state.counters["reply_units"] = static_cast<double>(units);
}
void BM_Memo_ScreenReaderLineAtCaret_FullRange(benchmark::State& state)
{
    AskScreenReader(state, [](QAccessibleTextInterface& text) {
        int start = 0;
        int end = 0;
        return text.textAtOffset(text.cursorPosition(), QAccessible::LineBoundary, &start, &end);
    });
}
void BM_Memo_ScreenReaderWordAtCaret_FullRange(benchmark::State& state)
{
    AskScreenReader(state, [](QAccessibleTextInterface& text) {
        int start = 0;
        int end = 0;
        return text.textAtOffset(text.cursorPosition(), QAccessible::WordBoundary, &start, &end);
    });
}
void BM_Memo_ScreenReaderWholeText_FullRange(benchmark::State& state)
{
    AskScreenReader(state, [](QAccessibleTextInterface& text) { return text.text(0, text.characterCount()); });
}

// Qt's accessibility bus asks the heaviest of these: the word at the window's first offset, after
// a move of the caret (the window then starts at a line's start), and the extents of a range,
// which its adaptor works out as the union of every offset's characterRect; here of the whole
// window.
void BM_Memo_ScreenReaderWordAtWindowStart_FullRange(benchmark::State& state)
{
    AskScreenReader(state, [](QAccessibleTextInterface& text) {
        int start = 0;
        int end = 0;
        return text.textAtOffset(0, QAccessible::WordBoundary, &start, &end);
    });
}
void BM_Memo_ScreenReaderRangeExtentsOfTheWindow_FullRange(benchmark::State& state)
{
    AskScreenReader(state, [](QAccessibleTextInterface& text) {
        const int end = text.characterCount();
        QRect rect = text.characterRect(0);
        for (int i = 1; i <= end; ++i)
            rect = rect | text.characterRect(i);
        return QString::number(rect.width());
    });
}

void BM_Memo_Paste30MBLineOfCyrillic(benchmark::State& state) { PasteLine(state, QString(15 * 1000 * 1000, u'Ж')); }
void BM_Memo_Paste30MBLineOfAscii(benchmark::State& state) { PasteLine(state, QString(30 * 1000 * 1000, u'7')); }

// A key typed on one 100 MB line, and the repaint after it: at its end, as after pasting it, and
// in its middle, where every row after the caret moves; and the caret's moves by character and
// word in its middle, which read a stretch of the line around the caret.
void KeyOn100MBLine(benchmark::State& state, std::size_t column, Qt::Key key = Qt::Key_X, Qt::KeyboardModifiers modifiers = {})
{
    window::TMemo memo;
    memo.setPlainText(QString(100 * 1000 * 1000, u'7'));
    ShowMemo(memo);
    memo.SetCursor({0, column});
    memo.viewport()->repaint();
    TimeWithPaint(state, memo, [&] { QTest::keyClick(&memo, key, modifiers); });
}
void BM_Memo_KeyAtTheEndOf100MBLine(benchmark::State& state) { KeyOn100MBLine(state, 100 * 1000 * 1000); }
void BM_Memo_KeyInTheMiddleOf100MBLine(benchmark::State& state) { KeyOn100MBLine(state, 50 * 1000 * 1000); }
void BM_Memo_RightInTheMiddleOf100MBLine(benchmark::State& state) { KeyOn100MBLine(state, 50 * 1000 * 1000, Qt::Key_Right); }
void BM_Memo_CtrlRightInTheMiddleOf100MBLine(benchmark::State& state)
{
    KeyOn100MBLine(state, 50 * 1000 * 1000, Qt::Key_Right, Qt::ControlModifier);
}

// The processor time the memo takes while the caret blinks on one of two visible 50 MB lines
// and nothing else happens, as a share of the time that passes.
void BM_Memo_IdleBlinkOnTwo50MBLines(benchmark::State& state)
{
    window::TMemo memo;
    const QString line(50 * 1000 * 1000, u'7');
    memo.setPlainText(line + u'\n' + line);
    ShowMemo(memo);
    memo.activateWindow();
    if (!QTest::qWaitForWindowActive(&memo))
        state.SkipWithError("the memo could not take the focus");
    memo.SetCursor({1, 0});  // the caret's row at the bottom, the first line's last rows above it
    memo.viewport()->repaint();
    PaintCounter paints(memo.viewport());
    for (auto _ : state) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        QTest::qWait(5000);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const auto cpu = [](const rusage& usage) {
            return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(cpu(after) - cpu(before));
        state.counters["cpu_percent"] = 100 * (cpu(after) - cpu(before)) / seconds;
    }
    state.counters["paints"] = paints.paints;
}

// Clipboard data held by another program: what asking for it costs is the making of its text.
class FarClipboardText : public QMimeData {
public:
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        if (mimeType != QLatin1String("text/plain"))
            return {};
        return QString(220 * 1000 * 1000, u'7');
    }
};

// The context menu opened while the clipboard holds 220 MB of text.
void BM_Memo_ContextMenuOverALargeClipboard(benchmark::State& state)
{
    QApplication::clipboard()->setMimeData(new FarClipboardText);
    window::TMemo memo;
    memo.setPlainText("Memo1");
    ShowMemo(memo);
    const double before = StatusMegabytes("VmRSS");
    ResetPeakRss();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<QMenu> menu(memo.CreateContextMenu());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["above_memo_MB"] = StatusMegabytes("VmHWM") - before;
    QApplication::clipboard()->clear();
}

}  // namespace

BENCHMARK(BM_Memo_CtrlEndPaint_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Memo_PageDown_PrimesSpan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Memo_ClickAndDragOverASpan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Memo_Paste10MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memo_KeyOn10MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Memo_PageUpOn10MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Memo_ScreenReaderLineAtCaret_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_ScreenReaderWordAtCaret_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_ScreenReaderWholeText_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_ScreenReaderWordAtWindowStart_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_ScreenReaderRangeExtentsOfTheWindow_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_Paste30MBLineOfCyrillic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Memo_Paste30MBLineOfAscii)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Memo_KeyAtTheEndOf100MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_KeyInTheMiddleOf100MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_RightInTheMiddleOf100MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_CtrlRightInTheMiddleOf100MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_IdleBlinkOnTwo50MBLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Memo_DeleteAllOfAMillionSpans)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_UndoDeleteAllOfAMillionSpans)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_RedoDeleteAllOfAMillionSpans)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Memo_ContextMenuOverALargeClipboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_1_100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunAloneOn, 1_100000, std::string("1 100000"))->Name("BM_RunAlone_1_100000")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Press_MillionShortLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunAlone_MillionShortLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainProgram_MillionShortLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_1_30000_Lines)->Arg(10000)->Arg(100000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunAlone_1_30000_Lines)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_3_30000_Lines)->Arg(100000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_RefusedAtLimit)->Arg(3)->Arg(12)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_SameLinesWithoutLimit)->Arg(3)->Arg(12)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_1_10000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RunAloneOn, 1_10000000, std::string("1 10000000"))->Name("BM_RunAlone_1_10000000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_1_100000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunAloneOn, 1_100000000, std::string("1 100000000"))->Name("BM_RunAlone_1_100000000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_1_2147483647)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RunAloneOn, 1_2147483647, std::string("1 2147483647"))->Name("BM_RunAlone_1_2147483647")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RunAloneOn, FullRange, std::string("-2147483648 2147483647"))->Name("BM_RunAlone_FullRange")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OnTwoThreads<BM_Press_1_2147483647>)->Name("BM_Press_1_2147483647_TwoThreads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OnTwoThreads<BM_Press_FullRange>)->Name("BM_Press_FullRange_TwoThreads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// Qt's offscreen platform says this each time a window's size limits change, hundreds of times
// a run: the one message the benchmark does not pass on.
QtMessageHandler passOn = nullptr;

void DropSizeHintsNotice(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (passOn)
        passOn(type, context, message);
}

// A runtime folder of the benchmark's own, made and removed by it: without one Qt makes a
// "runtime-USER" folder in the temporary folder and leaves it there.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "primelist-bench-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
            ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        }
    }
    ~RuntimeFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    rtl::IgnoreWriteSignals();  // the program's own settings
    rtl::BoundAllocatorArenas();
    rtl::BoundThreadStacks();
    const RuntimeFolder runtime;
    passOn = qInstallMessageHandler(DropSizeHintsNotice);
    window::TApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
