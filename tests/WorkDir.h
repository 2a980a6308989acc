// A fresh temporary directory made current for one test, and helpers for its files.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

class WorkDir {
public:
    WorkDir() : previous_(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "primelist-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~WorkDir()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    static void Write(const std::filesystem::path& file, const std::string& bytes)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Repeated(const std::string& line, int times)
    {
        std::string bytes;
        bytes.reserve(line.size() * static_cast<std::size_t>(times));
        for (int i = 0; i < times; ++i)
            bytes += line;
        return bytes;
    }
    static void WriteRepeated(const std::filesystem::path& file, const std::string& line, int times)
    {
        Write(file, Repeated(line, times));
    }
    // Blocks until a file exists and holds something, as a run's first count shows it is under
    // way; false when that has not happened within the deadline. It wakes at each change the
    // file's folder hears of.
    static bool WaitUntilNotEmpty(const std::filesystem::path& file,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (changes < 0)
            return false;
        const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
        const bool watched = ::inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO) >= 0;
        std::error_code notYet;
        bool filled = false;
        while (watched && !(filled = std::filesystem::file_size(file, notYet) > 0 && !notYet) && WaitReadable(changes, until)) {
            char events[4096];
            while (::read(changes, events, sizeof events) > 0) {
            }
        }
        ::close(changes);
        return filled;
    }
    // Blocks until a descriptor has something to read (or its writer has gone); false at the
    // deadline.
    static bool WaitReadable(int fd, std::chrono::steady_clock::time_point until)
    {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd wanted{fd, POLLIN, 0};
            const int ready = ::poll(&wanted, 1, static_cast<int>(left));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }
    // The file descriptors this process holds open, to show that a run leaves none behind.
    static int OpenDescriptors()
    {
        int count = 0;
        if (DIR* fds = ::opendir("/proc/self/fd")) {
            while (::readdir(fds))
                ++count;
            ::closedir(fds);
        }
        return count;
    }
    // Whether this process holds a descriptor open on a file, as a thread still writing it would.
    static bool HeldOpen(const std::filesystem::path& file)
    {
        std::error_code ignored;
        const std::filesystem::path target = std::filesystem::canonical(file, ignored);
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
            std::error_code gone;  // the iterator's own descriptor, closed by the time it is read
            if (std::filesystem::read_symlink(fd.path(), gone) == target && !gone)
                return true;
        }
        return false;
    }
    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
