// Benchmarks of a press of the main window's button, until the completion message is up.
#include "Unit1.h"
#include "window/Application.h"

#include "PeakMemory.h"
#include "WorkDir.h"

#include <benchmark/benchmark.h>

#include <QMessageBox>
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
        const double seconds = std::chrono::duration<double>(shown - start).count();
        state.SetIterationTime(seconds);
        state.counters["memo_lines"] = static_cast<double>(form.Memo1->LineCount());
        state.counters["memo_MB"] = static_cast<double>(form.Memo1->Store().MemoryBytes()) / 1e6;
        state.counters["paints_per_s"] = seconds > 0.5 ? paintsBeforeBox / seconds : 0;
        state.SetLabel(("Label3 " + form.Label3->text() + ", box: " + boxText.left(90)).toStdString());
    }
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
}

void BM_Press_1_100000(benchmark::State& state) { PressOn(state, "1 100000"); }
void BM_Press_MillionShortLines(benchmark::State& state)
{
    std::string lines;
    for (int i = 0; i < 1000000; ++i)
        lines += "1 2\r\n";
    lines.resize(lines.size() - 2);
    PressOn(state, lines);
}
void BM_Press_1_10000000(benchmark::State& state) { PressOn(state, "1 10000000"); }
void BM_Press_1_100000000(benchmark::State& state) { PressOn(state, "1 100000000"); }
void BM_Press_1_2147483647(benchmark::State& state) { PressOn(state, "1 2147483647"); }
void BM_Press_FullRange(benchmark::State& state) { PressOn(state, "-2147483648 2147483647"); }

}  // namespace

BENCHMARK(BM_Press_1_100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Press_MillionShortLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_1_10000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Press_1_100000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Press_1_2147483647)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// Run on its own (--benchmark_filter=FullRange): it fills half the machine's memory.
BENCHMARK(BM_Press_FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    window::TApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
