// Whether the display the window needs can be reached, before Qt is asked for it.
#pragma once

namespace window {

// False, after telling the user in one line on stderr what the program needs, when none of the
// platforms Qt would try (by "-platform" or "--platform", QT_QPA_PLATFORM or the session) has a
// display that answers: for X11 the display of "-display" or "--display", else DISPLAY, and on
// it the screen that the name asks for. What the line quotes shows its invisible characters
// escaped. A platform that needs no display (offscreen, vnc, ...) is left to Qt.
bool DisplayReachable(int argc, char** argv);

}  // namespace window
