// A small desktop for the test display, which has none: a window manager
// that answers the requests the toolkit makes of one, and, when asked for, a
// notification area that takes icons in. The windows under test talk to it
// through the X server exactly as they would to a real desktop.
//
// The window manager follows the rules its part of the protocol sets: a
// window mapped with the iconic start state stays minimized; minimizing
// unmaps a window and marks it hidden; activating a minimized window, or
// asking to leave the hidden state, maps it again; the maximized state is
// kept as the window asks for it; a window the client withdraws loses its
// state, as a real window manager removes it.
#ifndef TOVRIK_MAINWINDOW_TESTS_DESKTOPSTANDIN_H
#define TOVRIK_MAINWINDOW_TESTS_DESKTOPSTANDIN_H

#include <atomic>
#include <string>
#include <thread>

struct _XDisplay;

namespace mwtest {

class DesktopStandIn {
public:
    struct Parts {
        bool windowManager = true;
        bool notificationArea = false;
    };
    explicit DesktopStandIn(Parts parts);
    ~DesktopStandIn();
    DesktopStandIn(const DesktopStandIn&) = delete;
    DesktopStandIn& operator=(const DesktopStandIn&) = delete;

    // False when the display already has a window manager or notification
    // area, or none could be set up.
    bool Running() const { return running; }
    // How many icons the notification area has taken in.
    int DockedIcons() const { return docked; }

    // Read from the X server, for the top-level window with this caption.
    struct WindowState {
        bool found = false;
        bool viewable = false;  // mapped, and so on the screen
        bool hidden = false;    // the window manager marks it minimized
        bool maximized = false;
    };
    static WindowState StateOf(const std::string& caption);
    // Whether the window with caption `upper` is drawn above the one with
    // caption `lower` (their outermost windows in the stacking order).
    static bool IsAbove(const std::string& upper, const std::string& lower);

private:
    void Serve();

    Parts parts;
    _XDisplay* display = nullptr;  // the server thread's own connection
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::atomic<int> docked{0};
    int wakeFds[2] = {-1, -1};
    std::thread server;
};

}  // namespace mwtest

#endif
