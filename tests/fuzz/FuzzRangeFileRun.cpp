// Fuzzes the whole run on arbitrary "input.txt" bytes against the model of lines, texts and counts.
#include "range/RangeFileRun.h"
#include "runtime/Exceptions.h"

#include "Model.h"
#include "Oracle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// Keeps what the model can predict: the captions, the memo lines and whether the message came.
class Display : public range::DisplayTargets {
public:
    void SetCaption(range::Label label, std::string_view text) override { captions[static_cast<int>(label)] = text; }
    void AppendMemoLine(std::string_view text) override { memo.emplace_back(text); }
    void ShowCompletionMessage(std::string_view) override { completed = true; }

    std::string captions[3];
    std::vector<std::string> memo;
    bool completed = false;
};

struct Expected {
    std::string output;
    std::vector<std::string> memo;
    std::string captions[3];
    std::optional<std::string> error;
};

// What a run must do, line by line, or nullopt when a range is too wide to check quickly.
std::optional<Expected> Predict(const std::string& bytes)
{
    Expected e;
    const auto lines = model::Lines(bytes);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            e.error = line.empty() ? "Line " + std::to_string(n + 1) + " is empty; a line needs two numbers separated by a space"
                                   : "Line " + std::to_string(n + 1) + " ('" + line + "') has no space between its two numbers";
            return e;
        }
        const std::string first = line.substr(0, space), second = line.substr(space + 1);
        e.captions[0] = first;
        e.captions[1] = second;
        const auto a = model::IntegerText(first);
        const auto b = a ? model::IntegerText(second) : std::nullopt;
        if (!a || !b) {
            e.error = "'" + (a ? second : first) + "' is not a valid integer value";
            return e;
        }
        if (static_cast<std::int64_t>(*b) - *a > 5000)
            return std::nullopt;
        std::int64_t count = 0;
        for (std::int64_t k = *a; k <= *b; ++k) {
            if (!oracle::SquareRootTrialDivision(k))
                continue;
            e.memo.push_back(std::to_string(k));
            e.captions[1] = e.memo.back();
            count += oracle::HasThirteen(k) ? 0 : 1;
        }
        e.output += std::to_string(count) + "\r\n";
        e.captions[2] = std::to_string(count);
    }
    return e;
}

// The folder the runs work in, one for each process, removed when the process ends; a process
// that dies of a finding leaves it to the runner, which gives each run a TMPDIR of its own.
std::filesystem::path workFolder;

void RemoveWorkFolder()
{
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(workFolder, ignored);
}

std::string Slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "primelist-fuzz-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    workFolder = pattern;
    std::filesystem::current_path(workFolder);
    std::atexit(RemoveWorkFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path& dir = workFolder;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto expected = Predict(bytes);
    if (!expected)
        return -1;
    std::ofstream(dir / "input.txt", std::ios::binary | std::ios::trunc) << bytes;

    Display display;
    std::optional<std::string> error;
    try {
        range::ProcessRangeFile(display);
    } catch (const rtl::EConvertError& failure) {
        error = failure.Message();
    }
    if (error != expected->error || display.completed == error.has_value())
        std::abort();
    if (Slurp("output.txt") != expected->output || display.memo != expected->memo)
        std::abort();
    for (int i = 0; i < 3; ++i) {
        if (display.captions[i] != expected->captions[i])
            std::abort();
    }
    return 0;
}
