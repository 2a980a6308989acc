// Runs a piece of a test in a child process that starts with the program's own settings.
#pragma once

#include "runtime/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildResult {
    bool exited = false;  // ended by returning, not by a signal
    int signal = 0;       // the signal that killed it, when one did
    std::string payload;  // what the body returned

    std::string How() const
    {
        return exited ? "returned" : "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
};

// Forks; in the child, sets every signal the program relies on back to its default, makes the
// settings the program itself makes at its start, lowers the limit `resource` to `limit`
// (RLIM_INFINITY: left as it is), and runs body(), whose text comes
// back as the payload. The child holds no descriptor of the test but the standard three, so a
// pipe the test reads from has no other reader. `parent` runs in the test once the child is
// forked: a thread the test needs beside the child starts there, since a thread that holds a lock
// of the allocator at the fork would leave the child waiting for it for ever.
template <class Body, class Parent = void (*)()>
ChildResult RunAsProgram(Body&& body, int resource = RLIMIT_FSIZE, rlim_t limit = RLIM_INFINITY, Parent&& parent = [] {})
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {false, 0, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (::dup2(channel[1], 3) < 0)
            ::_exit(120);
        ::close_range(4, ~0U, 0);
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        rtl::RecordInheritedDescriptors();
        rtl::IgnoreWriteSignals();
        rtl::BoundAllocatorArenas();
        if (limit != RLIM_INFINITY) {
            rlimit lowered{};
            ::getrlimit(resource, &lowered);
            lowered.rlim_cur = limit;
            if (::setrlimit(resource, &lowered) != 0)
                ::_exit(121);
        }
        const std::string payload = body();
        for (std::size_t done = 0; done < payload.size();) {
            const ssize_t put = ::write(3, payload.data() + done, payload.size() - done);
            if (put <= 0)
                ::_exit(122);
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    ChildResult result;
    if (pid < 0) {
        ::close(channel[0]);
        result.payload = "fork failed";
        return result;
    }
    parent();
    char buffer[65536];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        result.payload.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// The address space this process has mapped, in bytes, as the kernel counts it against RLIMIT_AS.
inline rlim_t MappedBytes()
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}
