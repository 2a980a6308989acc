// Whether the display the window needs can be reached, told to the user in one line when not.
#include "DisplayCheck.h"

#include "window/VisibleText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

// A text as the user's terminal is to show it: invisible characters and bytes that are not
// UTF-8 escaped, so that a value cannot move the cursor, ring or recolour the terminal.
std::string Shown(std::string_view text)
{
    return VisibleText(text).toStdString();
}

// An argument that names something, as it was written ("-display" or "--display").
struct Named {
    std::string option;
    std::string value;
};

// What Qt takes from the command line before it picks a platform: the platform list and the
// X11 display. Qt reads its arguments in two rounds, as modelled here: its own options first,
// each taking the next argument as its value and dropping both, then those of the X11
// platform among the arguments that are left. Either spelling, "-x" or "--x", counts.
struct QtArguments {
    std::optional<std::string> platform;
    std::optional<Named> display;
};

std::string_view OneDash(const char* argument)
{
    std::string_view arg(argument);
    if (arg.starts_with("--"))
        arg.remove_prefix(1);
    return arg;
}

QtArguments ReadQtArguments(int argc, char** argv, const std::string& platformsBeforeArguments)
{
    QtArguments read;
    std::vector<char*> left;
    std::string platforms = platformsBeforeArguments;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        if (argv[i][0] != '-') {
            left.push_back(argv[i]);
            continue;
        }
        const std::string_view arg = OneDash(argv[i]);
        // Qt reads the X11 names of these three only while its platform is X11's.
        const bool xcbFirst = platforms.starts_with("xcb");
        if (arg == "-platform") {
            if (++i < argc) {
                platforms = argv[i];
                read.platform = platforms;
            }
        } else if (arg == "-platformpluginpath" || arg == "-platformtheme" || arg == "-qwindowgeometry" ||
                   arg == "-qwindowtitle" || arg == "-qwindowicon" || arg == "-qmljsdebugger" ||
                   (xcbFirst && (arg == "-geometry" || arg == "-title" || arg == "-icon"))) {
            ++i;
        } else {
            left.push_back(argv[i]);
        }
    }
    const auto count = left.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view arg = OneDash(left[i]);
        if (arg == "-display" && i + 1 < count) {
            read.display = Named{left[i], left[i + 1]};
            ++i;
        } else if ((arg == "-name" || arg == "-visual") && i + 1 < count) {
            ++i;
        }
    }
    return read;
}

// The platforms Qt tries, in its order, before its arguments: QT_QPA_PLATFORM when set, else
// Wayland first in a Wayland session, then X11.
std::string PlatformsFromEnvironment()
{
    if (std::string named = Environment("QT_QPA_PLATFORM"); !named.empty())
        return named;
    if (std::getenv("WAYLAND_DISPLAY") || Environment("XDG_SESSION_TYPE") == "wayland")
        return "wayland;xcb";
    return "xcb";
}

enum class Reach { Reachable, Unreachable, NoSuchScreen };

struct X11Answer {
    Reach reach = Reach::Unreachable;
    int screen = 0;
};

// The connection Qt's X11 platform makes, to the display it would use, and the screen it
// would take on it: a server that answers without that screen is refused by Qt all the same.
X11Answer ReachX11(const std::optional<Named>& display)
{
#ifdef PRIMELIST_HAVE_XCB
    X11Answer answer;
    xcb_connection_t* connection = xcb_connect(display ? display->value.c_str() : nullptr, &answer.screen);
    const int error = xcb_connection_has_error(connection);
    if (error == 0) {
        // An older library connects all the same and leaves the screen to be checked here.
        const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
        answer.reach = answer.screen >= 0 && answer.screen < screens ? Reach::Reachable : Reach::NoSuchScreen;
    } else if (error == XCB_CONN_CLOSED_INVALID_SCREEN) {
        answer.reach = Reach::NoSuchScreen;
    }
    xcb_disconnect(connection);
    return answer;
#else
    // Without the library to ask, a display named at all is left to Qt.
    const bool named = display ? !display->value.empty() : !Environment("DISPLAY").empty();
    return {named ? Reach::Reachable : Reach::Unreachable, 0};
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

// "DISPLAY is unset", "-display :5 cannot be reached", "DISPLAY=:1.5 has no screen 5", ...
std::string DescribedX11(const std::optional<Named>& display, bool tried, const X11Answer& answer, const std::string& platforms)
{
    std::string named;
    if (display) {
        named = Shown(display->option) + " " + Shown(display->value);
    } else {
        const std::string value = Environment("DISPLAY");
        if (value.empty())
            return "DISPLAY is unset";
        named = "DISPLAY=" + Shown(value);
    }
    if (!tried)
        return named + " is not used with the platform " + Shown(platforms);
    if (answer.reach == Reach::NoSuchScreen)
        return named + " has no screen " + std::to_string(answer.screen);
    return named + " cannot be reached";
}

std::string DescribedWayland(bool tried, const std::string& platforms)
{
    const std::string value = Environment("WAYLAND_DISPLAY");
    if (value.empty())
        return "WAYLAND_DISPLAY is unset";
    return "WAYLAND_DISPLAY=" + Shown(value) + (tried ? " cannot be reached" : " is not used with the platform " + Shown(platforms));
}

}  // namespace

// Without a display Qt aborts with advice about reinstalling; the user is told instead, in one
// line, what the program needs. A platform that needs no display (offscreen, vnc, eglfs, ...)
// is left to Qt.
bool DisplayReachable(int argc, char** argv)
{
    const std::string fromEnvironment = PlatformsFromEnvironment();
    const QtArguments arguments = ReadQtArguments(argc, argv, fromEnvironment);
    const std::string platforms = arguments.platform.value_or(fromEnvironment);
    bool reachable = false;
    bool triedX11 = false;
    bool triedWayland = false;
    X11Answer x11;
    for (std::string_view rest = platforms; !rest.empty() && !reachable;) {
        const auto end = rest.find(';');
        std::string_view platform = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        platform = platform.substr(0, platform.find(':'));
        if (platform == "xcb") {
            triedX11 = true;
            x11 = ReachX11(arguments.display);
            reachable = x11.reach == Reach::Reachable;
        } else if (platform.starts_with("wayland")) {
            triedWayland = true;
            reachable = WaylandReachable();
        } else if (!platform.empty()) {
            return true;
        }
    }
    if (!reachable)
        std::fprintf(stderr, "Primelist needs an X11 or Wayland display to show its window and can reach none: %s, %s.\n",
                     DescribedX11(arguments.display, triedX11, x11, platforms).c_str(),
                     DescribedWayland(triedWayland, platforms).c_str());
    return reachable;
}

}  // namespace window
