// Benchmarks of a screen reader's questions through libatspi, to the program in a child process on the full-range memo.
#include "AtspiHost.h"

#include <benchmark/benchmark.h>

#include <dbus/dbus.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Shared by all the benchmarks: main fills it before they run and empties it after. One that moves
// the caret has to put it back to the start, since others ask about the text there.
std::unique_ptr<Host> g_program;  // shows the listing of every 32-bit number, the caret at its start

// A cast of the pointer that the Host holds: callers must not release it, and it serves only while
// g_program is set.
AtspiText* Memo() { return ATSPI_TEXT(g_program->memo); }

// Asks once per iteration. What a benchmark prepares before calling this, such as Middle(), stays
// out of the time.
template <typename Ask>
void Question(benchmark::State& state, Ask&& ask)
{
    for (auto _ : state)
        ask(Memo());
}

// Takes over the range that a question returned and frees it with its text. The range must not be
// null, since its content is read first.
void Piece(AtspiTextRange* range)
{
    benchmark::DoNotOptimize(range->content);
    g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
}
void Rect(AtspiRect* rect)
{
    benchmark::DoNotOptimize(rect->width);
    g_boxed_free(ATSPI_TYPE_RECT, rect);
}

// The window's middle, where a caret moved by the reader reads back as set.
int Middle() { return atspi_text_get_character_count(Memo(), nullptr) / 2; }

void BM_Atspi_CharacterCount(benchmark::State& state)
{
    Question(state, [](AtspiText* t) { benchmark::DoNotOptimize(atspi_text_get_character_count(t, nullptr)); });
}
void BM_Atspi_CaretOffset(benchmark::State& state)
{
    Question(state, [](AtspiText* t) { benchmark::DoNotOptimize(atspi_text_get_caret_offset(t, nullptr)); });
}
void BM_Atspi_SetCaretOffset(benchmark::State& state)
{
    const int middle = Middle();
    int i = 0;
    // The offset cycles through middle to middle + 63, so each call names another place than the
    // one before and really moves the caret.
    Question(state, [&](AtspiText* t) { benchmark::DoNotOptimize(atspi_text_set_caret_offset(t, middle + (i++ % 64), nullptr)); });
    atspi_text_set_caret_offset(Memo(), 0, nullptr);
}
void BM_Atspi_LineAtCaret(benchmark::State& state)
{
    Question(state, [](AtspiText* t) {
        // Two questions per iteration: the caret's offset, then the line that starts at or before
        // it.
        Piece(atspi_text_get_text_at_offset(t, atspi_text_get_caret_offset(t, nullptr), ATSPI_TEXT_BOUNDARY_LINE_START, nullptr));
    });
}
void BM_Atspi_StringAtOffset(benchmark::State& state)
{
    const int middle = Middle();
    // The argument is the enumerator's number, given by the DenseRange at the registration.
    const auto granularity = static_cast<AtspiTextGranularity>(state.range(0));
    Question(state, [&](AtspiText* t) { Piece(atspi_text_get_string_at_offset(t, middle, granularity, nullptr)); });
}
void BM_Atspi_TextBeforeAndAfterOffset(benchmark::State& state)
{
    const int middle = Middle();
    const auto type = static_cast<AtspiTextBoundaryType>(state.range(0));
    Question(state, [&](AtspiText* t) {
        // Each iteration asks both ways, so the time is that of two questions.
        Piece(atspi_text_get_text_before_offset(t, middle, type, nullptr));
        Piece(atspi_text_get_text_after_offset(t, middle, type, nullptr));
    });
}
void BM_Atspi_CharacterAtOffset(benchmark::State& state)
{
    const int middle = Middle();
    Question(state, [&](AtspiText* t) { benchmark::DoNotOptimize(atspi_text_get_character_at_offset(t, middle, nullptr)); });
}
void BM_Atspi_WholeText(benchmark::State& state)
{
    // An end of -1 means the end of the text. The string belongs to the caller and is freed within
    // the timed loop.
    Question(state, [](AtspiText* t) { g_free(atspi_text_get_text(t, 0, -1, nullptr)); });
}
void BM_Atspi_CharacterExtents(benchmark::State& state)
{
    Question(state, [](AtspiText* t) { Rect(atspi_text_get_character_extents(t, 3, ATSPI_COORD_TYPE_SCREEN, nullptr)); });
}
void BM_Atspi_RangeExtentsOfAll(benchmark::State& state)
{
    Question(state, [](AtspiText* t) { Rect(atspi_text_get_range_extents(t, 0, INT_MAX, ATSPI_COORD_TYPE_WINDOW, nullptr)); });
}
// 1,000 questions of the extents of everything sent without waiting, until the last answer.
void BM_Atspi_FloodOfRangeQuestions(benchmark::State& state)
{
    DBusConnection* bus = atspi_get_a11y_bus();
    // The raw calls below need the program's own name on the bus, since they do not go through
    // libatspi's functions.
    const char* const name = ATSPI_OBJECT(g_program->root)->app->bus_name;
    std::vector<DBusPendingCall*> pending;
    for (auto _ : state) {
        pending.clear();
        for (int i = 0; i < 1000; ++i) {
            DBusMessage* call = dbus_message_new_method_call(name, Host::Path(g_program->memo), "org.a11y.atspi.Text", "GetRangeExtents");
            const dbus_int32_t from = 0;
            const dbus_int32_t to = INT32_MAX;
            const dbus_uint32_t type = ATSPI_COORD_TYPE_SCREEN;
            // The types and their order have to match the method's signature: start and end as
            // signed numbers, the coordinate type unsigned.
            dbus_message_append_args(call, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_UINT32, &type, DBUS_TYPE_INVALID);
            DBusPendingCall* reply = nullptr;
            // Only queues the call and returns at once, with a minute allowed for its answer.
            // libatspi's own function would wait for each answer before the next question.
            dbus_connection_send_with_reply(bus, call, &reply, 60000);
            // The connection keeps its own reference to the queued message, so this one can go.
            dbus_message_unref(call);
            pending.push_back(reply);
        }
        for (DBusPendingCall* reply : pending) {
            // Blocking also flushes what is still queued. Waiting for all the calls in turn ends
            // the iteration only when the last answer is in.
            dbus_pending_call_block(reply);
            // Stealing passes the reply to the caller, who must release it; the pending call is a
            // separate reference, released below.
            if (DBusMessage* message = dbus_pending_call_steal_reply(reply))
                dbus_message_unref(message);
            dbus_pending_call_unref(reply);
        }
    }
}
void BM_Atspi_OffsetAtPoint(benchmark::State& state)
{
    AtspiRect* place = atspi_text_get_character_extents(Memo(), 2, ATSPI_COORD_TYPE_SCREEN, nullptr);
    // One pixel in from the corner, so that the point lies inside the character's box and not on
    // its edge.
    const int x = place->x + 1;
    const int y = place->y + 1;
    g_boxed_free(ATSPI_TYPE_RECT, place);
    Question(state, [&](AtspiText* t) { benchmark::DoNotOptimize(atspi_text_get_offset_at_point(t, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr)); });
}
void BM_Atspi_AttributeRun(benchmark::State& state)
{
    const int middle = Middle();
    Question(state, [&](AtspiText* t) {
        GHashTable* run = atspi_text_get_attribute_run(t, middle, FALSE, nullptr, nullptr, nullptr);
        // The table can be null, and g_hash_table_unref does not take null.
        if (run)
            g_hash_table_unref(run);
    });
}
void BM_Atspi_Selection(benchmark::State& state)
{
    const int middle = Middle();
    Question(state, [&](AtspiText* t) {
        // Sets ten characters and reads them back, so the time covers both questions.
        atspi_text_set_selection(t, 0, middle, middle + 10, nullptr);
        AtspiRange* range = atspi_text_get_selection(t, 0, nullptr);
        g_boxed_free(ATSPI_TYPE_RANGE, range);
    });
    atspi_text_set_caret_offset(Memo(), 0, nullptr);
}

}  // namespace

BENCHMARK(BM_Atspi_CharacterCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_CaretOffset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_SetCaretOffset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_LineAtCaret)->Unit(benchmark::kMicrosecond);
// One row for each granularity from character to paragraph: character, word, sentence, line and
// paragraph.
BENCHMARK(BM_Atspi_StringAtOffset)->DenseRange(ATSPI_TEXT_GRANULARITY_CHAR, ATSPI_TEXT_GRANULARITY_PARAGRAPH)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_TextBeforeAndAfterOffset)
    ->Arg(ATSPI_TEXT_BOUNDARY_CHAR)->Arg(ATSPI_TEXT_BOUNDARY_WORD_START)->Arg(ATSPI_TEXT_BOUNDARY_SENTENCE_START)->Arg(ATSPI_TEXT_BOUNDARY_LINE_START)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_CharacterAtOffset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_WholeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_CharacterExtents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_RangeExtentsOfAll)->Unit(benchmark::kMicrosecond);
// One iteration is 1,000 questions, so its milliseconds read as microseconds per question.
BENCHMARK(BM_Atspi_FloodOfRangeQuestions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Atspi_OffsetAtPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_AttributeRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Atspi_Selection)->Unit(benchmark::kMicrosecond);

// Usage: screen_reader_bench HOST [benchmark options], on an accessibility bus
// (tests/with-window-manager.sh 1280x1024 tests/with-accessibility-bus.sh ...).
int main(int argc, char** argv)
{
    // Takes the benchmark options out of argv, so that what is left at argv[1] is HOST.
    benchmark::Initialize(&argc, argv);
    if (argc < 2 || atspi_init() < 0) {
        std::fprintf(stderr, "usage, on an accessibility bus: %s HOST\n", argv[0]);
        return 2;
    }
    atspi_set_timeout(30000, 30000);
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char folder[] = "/tmp/screen-reader-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 2;
    static char host[PATH_MAX];
    // Makes the path absolute, so that it holds from whatever folder the program is started in.
    if (!::realpath(argv[1], host))
        return 2;
    g_program = std::make_unique<Host>(host, folder, std::vector<std::string>{"--full-range"});
    if (!g_program->Found()) {
        std::fprintf(stderr, "the program did not come up on the bus (%s)\n", g_program->HowEnded().c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // Released here, not at the end of the process, so that the Host goes before the folder it was
    // given. rmdir removes only an empty folder.
    g_program.reset();
    ::rmdir(folder);
    return 0;
}
