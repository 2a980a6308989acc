// Whether the display the window needs can be reached, told to the user in one line when not.
#include "DisplayCheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef PRIMELIST_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace window {

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool X11Reachable()
{
#ifdef PRIMELIST_HAVE_XCB
    // The same connection Qt's X11 platform makes, so a display it would refuse is refused here.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
#else
    return !Environment("DISPLAY").empty();
#endif
}

// Where the Wayland client library looks for the compositor's socket.
std::string WaylandSocketPath()
{
    std::string name = Environment("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    if (name.front() == '/')
        return name;
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string() : runtime + "/" + name;
}

bool WaylandReachable()
{
    if (!Environment("WAYLAND_SOCKET").empty())
        return true;  // a socket handed over by whoever started the program
    const std::string path = WaylandSocketPath();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reachable = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

// The platforms Qt will try, as it picks them: "-platform" or QT_QPA_PLATFORM when given, else
// Wayland first in a Wayland session, then X11.
std::string PlatformList(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return argv[i + 1];
    }
    if (std::string named = Environment("QT_QPA_PLATFORM"); !named.empty())
        return named;
    if (std::getenv("WAYLAND_DISPLAY") || Environment("XDG_SESSION_TYPE") == "wayland")
        return "wayland;xcb";
    return "xcb";
}

std::string Described(const char* variable, bool tried, const std::string& platforms)
{
    const std::string value = Environment(variable);
    if (value.empty())
        return std::string(variable) + " is unset";
    return std::string(variable) + "=" + value + (tried ? " cannot be reached" : " is not used with the platform " + platforms);
}

}  // namespace

// Without a display Qt aborts with advice about reinstalling; the user is told instead, in one
// line, what the program needs. A platform that needs no display (offscreen, vnc, eglfs, ...)
// is left to Qt.
bool DisplayReachable(int argc, char** argv)
{
    const std::string platforms = PlatformList(argc, argv);
    bool reachable = false;
    bool triedX11 = false;
    bool triedWayland = false;
    for (std::string_view rest = platforms; !rest.empty() && !reachable;) {
        const auto end = rest.find(';');
        std::string_view platform = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        platform = platform.substr(0, platform.find(':'));
        if (platform == "xcb") {
            triedX11 = true;
            reachable = X11Reachable();
        } else if (platform.starts_with("wayland")) {
            triedWayland = true;
            reachable = WaylandReachable();
        } else if (!platform.empty()) {
            return true;
        }
    }
    if (!reachable)
        std::fprintf(stderr, "Primelist needs an X11 or Wayland display to show its window and can reach none: %s, %s.\n",
                     Described("DISPLAY", triedX11, platforms).c_str(),
                     Described("WAYLAND_DISPLAY", triedWayland, platforms).c_str());
    return reachable;
}

}  // namespace window
