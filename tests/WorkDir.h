// A fresh temporary directory made current for one test, and helpers for its files.
#pragma once

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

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
    // way; false when that has not happened within the deadline.
    static bool WaitUntilNotEmpty(const std::filesystem::path& file,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        std::error_code notYet;
        while (std::filesystem::file_size(file, notYet) == 0 || notYet) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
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
    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
