// Benchmarks of the program's start on an X server without a window manager, beside a hello
// window built with the same Qt: the time from the start to the first frame on the screen, and
// the CPU time and wake-ups of the quiet while after it.
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct FreeReply {
    void operator()(void* reply) const noexcept { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// A program started in a folder of its own, ended when this goes.
class Child {
public:
    explicit Child(const char* program) : dir_(std::filesystem::temp_directory_path() / ("primelist-start-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(program), nullptr};
        started_ = Clock::now();
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    Clock::time_point Started() const { return started_; }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

// The CPU time (ns) and the context switches of every thread of a process, so far.
struct Usage {
    double cpuNs = 0;
    double switches = 0;
};

Usage UsageOf(pid_t pid)
{
    Usage usage;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns)
            usage.cpuNs += ns;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                usage.switches += std::stod(line.substr(line.find(':') + 1));
        }
    }
    return usage;
}

// Waits for a new top-level window to be mapped, then for its first painted pixel (the server
// gives an unpainted window black): the first frame the user sees.
bool WaitForFirstFrame(xcb_connection_t* connection, xcb_window_t root, Clock::time_point deadline)
{
    xcb_window_t mapped = 0;
    while (mapped == 0 && Clock::now() < deadline) {
        Reply<xcb_generic_event_t> event(xcb_poll_for_event(connection));
        if (!event) {
            if (xcb_connection_has_error(connection))
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            if (map->event == root && !map->override_redirect)
                mapped = map->window;
        }
    }
    while (mapped != 0 && Clock::now() < deadline) {
        // A spot of the window's background, away from its controls.
        const Reply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, mapped, 20, 20, 1, 1, ~0u), nullptr));
        if (image && xcb_get_image_data_length(image.get()) >= 3) {
            const std::uint8_t* pixel = xcb_get_image_data(image.get());
            if (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

struct Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    ~Display()
    {
        if (connection)
            xcb_disconnect(connection);
    }
};

// A connection that hears of every window mapped on the root: the server must have no window
// manager, which would take the maps over.
bool Open(Display& display, benchmark::State& state)
{
    display.connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(display.connection)) {
        state.SkipWithError("needs DISPLAY: an X server without a window manager (Xvfb)");
        return false;
    }
    display.root = xcb_setup_roots_iterator(xcb_get_setup(display.connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const Reply<xcb_generic_error_t> error(
        xcb_request_check(display.connection, xcb_change_window_attributes_checked(display.connection, display.root, XCB_CW_EVENT_MASK, &mask)));
    if (error) {
        state.SkipWithError("cannot watch the root window");
        return false;
    }
    return true;
}

void StartToFirstFrame(benchmark::State& state, const char* program)
{
    Display display;
    if (!Open(display, state))
        return;
    for (auto _ : state) {
        Child child(program);
        if (child.Pid() <= 0 || !WaitForFirstFrame(display.connection, display.root, child.Started() + std::chrono::seconds(10))) {
            state.SkipWithError("the program showed no window");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - child.Started()).count());
    }
}

// The CPU time and the context switches from 0.5 s to 3 s after the start: a program that has
// nothing to do sleeps.
void QuietAfterStart(benchmark::State& state, const char* program)
{
    Display display;
    if (!Open(display, state))
        return;
    double cpuMs = 0;
    double switches = 0;
    for (auto _ : state) {
        Child child(program);
        if (child.Pid() <= 0 || !WaitForFirstFrame(display.connection, display.root, child.Started() + std::chrono::seconds(10))) {
            state.SkipWithError("the program showed no window");
            return;
        }
        std::this_thread::sleep_until(child.Started() + std::chrono::milliseconds(500));
        const Usage from = UsageOf(child.Pid());
        std::this_thread::sleep_until(child.Started() + std::chrono::milliseconds(3000));
        const Usage to = UsageOf(child.Pid());
        cpuMs += (to.cpuNs - from.cpuNs) / 1e6;
        switches += to.switches - from.switches;
        state.SetIterationTime(2.5);
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["wakeups"] = benchmark::Counter(switches, benchmark::Counter::kAvgIterations);
}

}  // namespace

// On a shared machine single starts vary by a third: the medians of repeated rows compare.
BENCHMARK_CAPTURE(StartToFirstFrame, Primelist, PRIMELIST_PROGRAM)
    ->UseManualTime()->Iterations(10)->Repetitions(6)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartToFirstFrame, HelloWindow, PRIMELIST_HELLO)
    ->UseManualTime()->Iterations(10)->Repetitions(6)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QuietAfterStart, Primelist, PRIMELIST_PROGRAM)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QuietAfterStart, HelloWindow, PRIMELIST_HELLO)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
