// Benchmarks of a press of the main window's button, until the completion message is up.
#include "Unit1.h"
#include "window/Application.h"

#include "WorkDir.h"

#include <benchmark/benchmark.h>

#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double PeakRssMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Times each press from the click to the moment the completion box shows, then dismisses it.
void PressOn(benchmark::State& state, const std::string& input)
{
    WorkDir dir;
    WorkDir::Write("input.txt", input + "\r\n");
    for (auto _ : state) {
        TForm1 form;
        form.show();
        std::chrono::steady_clock::time_point shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            shown = std::chrono::steady_clock::now();
            box->accept();
        });
        poll.start(1);
        const auto start = std::chrono::steady_clock::now();
        form.Button1->click();
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        state.counters["memo_lines"] = static_cast<double>(form.Memo1->LineCount());
    }
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
}

void BM_Press_1_100000(benchmark::State& state) { PressOn(state, "1 100000"); }
void BM_Press_1_10000000(benchmark::State& state) { PressOn(state, "1 10000000"); }

}  // namespace

BENCHMARK(BM_Press_1_100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Press_1_10000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    window::TApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
