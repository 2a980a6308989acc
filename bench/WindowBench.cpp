// Benchmarks of a press of the main window's button, until the completion message is up.
#include "Unit1.h"
#include "window/Application.h"

#include "PeakMemory.h"
#include "WorkDir.h"

#include <benchmark/benchmark.h>

#include "range/RangeFileRun.h"
#include "range/RangeLister.h"

#include <QClipboard>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdlib>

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
void PressOn(benchmark::State& state, const std::string& input)
{
    WorkDir dir;
    WorkDir::Write("input.txt", input + "\r\n");
    for (auto _ : state) {
        TForm1 form;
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

// Takes every text the run writes and drops it: the run alone, beside the press rows.
class DroppingDisplay : public range::DisplayTargets {
public:
    void SetCaption(range::Label, std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
    void AppendMemoLine(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
    void ShowCompletionMessage(std::string_view) override {}
};

void RunAloneOn(benchmark::State& state, const std::string& input)
{
    WorkDir dir;
    WorkDir::Write("input.txt", input + "\r\n");
    DroppingDisplay display;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        range::ProcessRangeFile(display);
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
void BM_Press_1_10000000(benchmark::State& state) { PressOn(state, "1 10000000"); }
void BM_Press_1_100000000(benchmark::State& state) { PressOn(state, "1 100000000"); }
void BM_Press_1_2147483647(benchmark::State& state) { PressOn(state, "1 2147483647"); }
void BM_Press_FullRange(benchmark::State& state) { PressOn(state, "-2147483648 2147483647"); }
// As on a machine with two cores.
template <void (*Press)(benchmark::State&)>
void OnTwoThreads(benchmark::State& state)
{
    range::RangeLister::SetDefaultThreads(2);
    Press(state);
    range::RangeLister::SetDefaultThreads(0);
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

// A 10 MB line without a line end, pasted; then what a key and a page cost on it.
void BM_Memo_Paste10MBLine(benchmark::State& state)
{
    QApplication::clipboard()->setText(QString(10 * 1000 * 1000, u'7'));
    for (auto _ : state) {
        window::TMemo memo;
        memo.setPlainText("Memo1");
        ShowMemo(memo);
        const auto start = std::chrono::steady_clock::now();
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
        memo.Paste();
        memo.viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["rows"] = memo.RowsOf(0);
    }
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

}  // namespace

BENCHMARK(BM_Memo_CtrlEndPaint_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Memo_PageDown_PrimesSpan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Memo_ClickAndDragOverASpan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Memo_Paste10MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memo_KeyOn10MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Memo_PageUpOn10MBLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Press_1_100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Press_MillionShortLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunAlone_MillionShortLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_1_10000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_1_100000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_1_2147483647)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OnTwoThreads<BM_Press_1_2147483647>)->Name("BM_Press_1_2147483647_TwoThreads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OnTwoThreads<BM_Press_FullRange>)->Name("BM_Press_FullRange_TwoThreads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    window::TApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
