// Fuzzes line reading against the model, with buffers small enough that every boundary is hit.
#include "runtime/TextReader.h"

#include "Model.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string FilePath()
{
    // The file is written and read back at every execution: in TMPDIR when the runner gives one,
    // else in shared memory where there is one.
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        if (!folder || !*folder)
            folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(folder) + "/primelist-fuzz-reader-" + std::to_string(::getpid());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the buffer size, 1 to 16 bytes.
    const std::size_t bufferSize = 1 + data[0] % 16;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int fd = ::open(FilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0)
        std::abort();

    std::vector<std::string> lines;
    rtl::TextReader reader(FilePath().c_str(), bufferSize);
    std::string line;
    while (!reader.Eof()) {
        reader.ReadLine(line);
        lines.push_back(line);
    }
    reader.Close();
    // Gone before the check, so that a finding leaves no file behind.
    ::unlink(FilePath().c_str());
    if (lines != model::Lines(bytes))
        std::abort();
    return 0;
}
