// The program as a screen reader's client finds it: started in a child process, its window's objects through libatspi.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the program in a child process and finds its window on the accessibility bus, so that a
// test can send it lines and inspect its objects. The Host constructor forks, keeps the write end
// of a pipe to the child's standard input, then blocks in Find() until the objects turn up, the
// child ends or the deadline passes. Check Found() before using root, memo or button, which are
// null until found. Host owns one reference to each and drops it in its destructor, which also
// ends the child. Take() copies a GLib string and frees it, reading null as empty text.
inline std::string Take(gchar* text)
{
    std::string taken = text ? text : "";
    g_free(text);
    return taken;
}
// The program, started in a child process, and its window's objects as libatspi finds them.
class Host {
public:
    Host(const char* program, const std::string& folder, std::vector<std::string> arguments)
    {
        int input[2] = {-1, -1};
        if (::pipe(input) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::close(input[0]);
            ::close(input[1]);
            // The folder is entered before execv, so a relative program path is looked up from
            // there too. HowEnded() tells the two failures apart: 126 for a folder that cannot be
            // entered, 127 for a program that cannot be started.
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];
        found_ = Find();
    }
    ~Host()
    {
        for (AtspiAccessible* object : {memo, button, root})
            if (object)
                g_object_unref(object);
        if (input_ >= 0)
            ::close(input_);
        // Alive() reaps a child that has already ended, so no signal goes to a process number that
        // is free for reuse. The wait after SIGTERM leaves no zombie behind.
        if (pid_ > 0 && Alive()) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool Found() const { return found_; }
    // A line to the program's standard input (tests/ScreenReaderHost.cpp says what it does).
    bool Tell(const std::string& line) const
    {
        const std::string text = line + "\n";
        return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    bool Alive()
    {
        // A child can be reaped once, so its status is kept and waitpid is not asked again. Wait
        // statuses are not negative, which leaves -1 to mean that no end has been seen.
        if (status_ >= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }
    std::string HowEnded() const
    {
        // Reports what Alive() last stored: a child that has died still reads as alive until
        // Alive() is called.
        if (status_ < 0)
            return "alive";
        return WIFSIGNALED(status_) ? std::string("killed by ") + strsignal(WTERMSIG(status_)) : "exited " + std::to_string(WEXITSTATUS(status_));
    }
    AtspiText* Text() const { return ATSPI_TEXT(memo); }
    const char* BusName() const { return ATSPI_OBJECT(root)->app->bus_name; }
    static const char* Path(AtspiAccessible* object) { return ATSPI_OBJECT(object)->path; }

    AtspiAccessible* root = nullptr;
    AtspiAccessible* memo = nullptr;
    AtspiAccessible* button = nullptr;

private:
    // Waits, with a deadline, for the program's application on the bus and its memo and button.
    bool Find()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && Alive()) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            AtspiAccessible* desktop = atspi_get_desktop(0);
            // Children may be answered from libatspi's cache, which would hide an application that
            // registered since the last round.
            atspi_accessible_clear_cache(desktop);
            const gint count = atspi_accessible_get_child_count(desktop, nullptr);
            for (gint i = 0; i < count && !root; ++i) {
                AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                // Matching by process number keeps another running copy of the program from being
                // taken for this one. On a match root takes over the reference from the lookup;
                // otherwise it is dropped.
                if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid_)
                    root = app;
                else if (app)
                    g_object_unref(app);
            }
            g_object_unref(desktop);
            if (root) {
                atspi_accessible_clear_cache(root);
                Search(root);
                if (memo && button)
                    return true;
            }
            ::usleep(50000);  // the program is still starting: nothing on the bus to wait on
        }
        return false;
    }
    void Search(AtspiAccessible* object)
    {
        const gint count = atspi_accessible_get_child_count(object, nullptr);
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
            if (!child)
                continue;
            const AtspiRole role = atspi_accessible_get_role(child, nullptr);
            // The first match in depth-first order wins, also over later rounds of Find(). It
            // takes a reference of its own, since the walk drops the child's below.
            if (role == ATSPI_ROLE_TEXT && !memo)
                memo = static_cast<AtspiAccessible*>(g_object_ref(child));
            else if (role == ATSPI_ROLE_PUSH_BUTTON && !button)
                button = static_cast<AtspiAccessible*>(g_object_ref(child));
            Search(child);
            g_object_unref(child);
        }
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1;
    bool found_ = false;
};

