/*
 * Claims the test display on one X connection in the constructor and then answers window requests
 * on that connection from a thread of its own. The constructor publishes display and running only
 * when every claim has succeeded, so a failed start leaves an object whose destructor does
 * nothing. Serve keeps the set of managed windows and writes their state into window properties.
 * StateOf and IsAbove read those properties and the stacking order back through short-lived
 * connections of their own, so they share nothing with the thread except the X server. The stop
 * flag and a pipe end the thread before its connection is closed.
 */
#include "DesktopStandIn.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include "WindowLookup.h"

namespace mwtest {
namespace {

// Set by the error handler while the constructor claims the display.
bool gRefused = false;

// Xlib's default handler would end the process; returning from this one lets the constructor go on
// and look at gRefused. Errors other than BadAccess are dropped.
int NoteRefusal(Display*, XErrorEvent* error)
{
    // BadAccess: another client already redirects the root window.
    if (error->error_code == BadAccess)
        gRefused = true;
    return 0;
}

// Atom numbers belong to the X server, so sets built on different connections agree. Passing False
// creates a missing name, so a lookup does not come back as None merely because no client has used
// the name yet.
struct Atoms {
    explicit Atoms(Display* d)
        : wmState(XInternAtom(d, "WM_STATE", False)),
          wmChangeState(XInternAtom(d, "WM_CHANGE_STATE", False)),
          netWmState(XInternAtom(d, "_NET_WM_STATE", False)),
          hidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)),
          maxVert(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
          maxHorz(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)),
          activeWindow(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
          supported(XInternAtom(d, "_NET_SUPPORTED", False)),
          supportingCheck(XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)),
          trayOpcode(XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False)),
          manager(XInternAtom(d, "MANAGER", False)),
          xembed(XInternAtom(d, "_XEMBED", False))
    {
        // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
        const std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
        traySelection = XInternAtom(d, tray.c_str(), False);
    }
    Atom wmState, wmChangeState, netWmState, hidden, maxVert, maxHorz, activeWindow, supported,
        supportingCheck, trayOpcode, manager, xembed, traySelection;
};

// Gives an empty list when the property is missing or cannot be read, so callers need not tell "no
// state" from "no window". At most 64 atoms are read.
std::vector<Atom> StateAtoms(Display* d, const Atoms& atoms, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> list;
    if (XGetWindowProperty(d, w, atoms.netWmState, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // Xlib delivers 32-bit items as an array of long, which is the size of Atom, so the cast
        // also holds where long has 64 bits.
        const auto* values = reinterpret_cast<const Atom*>(data);
        list.assign(values, values + count);
        XFree(data);
    }
    return list;
}

// Replaces the whole property. An empty list leaves an empty property behind rather than deleting
// it.
void SetStateAtoms(Display* d, const Atoms& atoms, Window w, const std::vector<Atom>& list)
{
    XChangeProperty(d, w, atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
}

// Removes the atom before adding it, so it cannot appear twice however often it is set. Setting
// hidden on {hidden, maxVert} gives {maxVert, hidden}.
void ChangeStateAtom(Display* d, const Atoms& atoms, Window w, Atom atom, bool present)
{
    std::vector<Atom> list = StateAtoms(d, atoms, w);
    list.erase(std::remove(list.begin(), list.end(), atom), list.end());
    if (present)
        list.push_back(atom);
    SetStateAtoms(d, atoms, w, list);
}

void SetWmState(Display* d, const Atoms& atoms, Window w, long state)
{
    // The second item is the icon window, of which there is none. Format 32 wants items of type
    // long here, whatever the size of long.
    const long value[2] = {state, None};
    XChangeProperty(d, w, atoms.wmState, atoms.wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), 2);
}

// initial_state means something only when StateHint is set; a window without hints starts
// normally.
bool StartsIconic(Display* d, Window w)
{
    XWMHints* hints = XGetWMHints(d, w);
    const bool iconic =
        hints != nullptr && (hints->flags & StateHint) && hints->initial_state == IconicState;
    if (hints != nullptr)
        XFree(hints);
    return iconic;
}

// Climbs from parent to parent until the next one is the root. A window directly on the root is
// returned itself, and one that has vanished gives None.
Window OutermostOf(Display* d, Window w)
{
    const Window root = DefaultRootWindow(d);
    for (;;) {
        Window rootOut = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &rootOut, &parent, &children, &count))
            return None;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == None)
            return w;
        w = parent;
    }
}

// The mask decides who receives the event: with NoEventMask it goes to the client that created the
// target, otherwise to the clients that selected those events on it.
void SendClientMessage(Display* d, Window target, Atom type, std::array<long, 5> data, long mask)
{
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = target;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    for (size_t i = 0; i < data.size(); ++i)
        message.xclient.data.l[i] = data[i];
    XSendEvent(d, target, False, mask, &message);
}

// For windows that may be destroyed between learning of them and asking about them; the resulting
// error must not end the test program.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

DesktopStandIn::DesktopStandIn(Parts wanted) : parts(wanted)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return;
    const Atoms atoms(d);
    const Window root = DefaultRootWindow(d);
    // The handler is in place before the claim and stays until the reply is in. The flag is
    // cleared because an earlier object may have left it set.
    auto previous = XSetErrorHandler(NoteRefusal);
    gRefused = false;
    if (parts.windowManager) {
        // Only one client may select SubstructureRedirectMask on the root. The refusal arrives
        // later as an error, so XSync waits for it while NoteRefusal is still installed.
        XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(d, False);
    }
    // Taking a selection raises no error and simply displaces its owner, so an existing
    // notification area has to be asked for beforehand.
    if (!gRefused && parts.notificationArea &&
        XGetSelectionOwner(d, atoms.traySelection) != None)
        gRefused = true;
    XSetErrorHandler(previous);
    if (gRefused) {
        XCloseDisplay(d);
        return;
    }
    // One plain window: the window manager's check window and, when there
    // is one, the notification area that owns the tray selection.
    const Window own = XCreateSimpleWindow(d, root, 0, 0, 64, 24, 0, 0, 0);
    if (parts.windowManager) {
        // The root names the check window and the check window names itself; by comparing the two,
        // a client can tell a live window manager from a property left by one that has gone.
        XChangeProperty(d, root, atoms.supportingCheck, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&own), 1);
        XChangeProperty(d, own, atoms.supportingCheck, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&own), 1);
        const Atom supported[] = {atoms.netWmState, atoms.hidden, atoms.maxVert, atoms.maxHorz,
                                  atoms.activeWindow};
        // The 5 is the number of entries in supported and must change with it.
        XChangeProperty(d, root, atoms.supported, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 5);
    }
    if (parts.notificationArea) {
        // Ownership comes before the announcement, since an icon that hears the message looks up
        // the owner in order to dock.
        XSetSelectionOwner(d, atoms.traySelection, own, CurrentTime);
        // Icons already waiting learn about the new notification area.
        SendClientMessage(d, root, atoms.manager,
                          {CurrentTime, static_cast<long>(atoms.traySelection),
                           static_cast<long>(own), 0, 0},
                          StructureNotifyMask);
    }
    // Once this returns the server has carried out every claim, so windows mapped after
    // construction are already redirected, even if the thread has yet to start.
    XSync(d, False);
    if (pipe(wakeFds) != 0) {
        XCloseDisplay(d);
        return;
    }
    // Set before the thread starts, because Serve reads display at once.
    display = d;
    running = true;
    server = std::thread([this] { Serve(); });
}

DesktopStandIn::~DesktopStandIn()
{
    if (!running)
        return;
    // The flag goes first, so that the thread woken by the byte finds it set. The pipe and the
    // connection are released only after join, as the thread uses both until then.
    stop = true;
    (void)!write(wakeFds[1], "x", 1);
    server.join();
    close(wakeFds[0]);
    close(wakeFds[1]);
    // Closing the connection gives up the root window and the selection;
    // docked icons go back to the root window (they are in the save set).
    XCloseDisplay(display);
    display = nullptr;
}

void DesktopStandIn::Serve()
{
    Display* d = display;
    const Atoms atoms(d);
    const Window root = DefaultRootWindow(d);
    // A test may destroy its window while a request about it is on the way; that error is expected
    // here.
    XSetErrorHandler(IgnoreErrors);
    std::set<Window> managed;  // mapped by their client, not withdrawn since
    if (parts.windowManager) {
        // Windows already on screen are taken over, as a window manager
        // started late does.
        Window rootOut = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &rootOut, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                // Windows with override_redirect, such as menus and tooltips, look after
                // themselves. Unmapped ones are passed over, because they send a MapRequest when
                // their turn comes. That also leaves out our own check window.
                if (XGetWindowAttributes(d, children[i], &attributes) &&
                    attributes.map_state == IsViewable && !attributes.override_redirect) {
                    managed.insert(children[i]);
                    SetWmState(d, atoms, children[i], NormalState);
                }
            }
            if (children != nullptr)
                XFree(children);
        }
    }

    // A map call from the client that holds the redirect is carried out directly, so this does not
    // come back as another MapRequest.
    auto mapNormal = [&](Window w) {
        XMapWindow(d, w);
        SetWmState(d, atoms, w, NormalState);
        ChangeStateAtom(d, atoms, w, atoms.hidden, false);
    };
    // Unmapping causes a genuine UnmapNotify without send_event, so the branch below does not take
    // it for a withdrawal and the window stays managed.
    auto minimize = [&](Window w) {
        XUnmapWindow(d, w);
        SetWmState(d, atoms, w, IconicState);
        ChangeStateAtom(d, atoms, w, atoms.hidden, true);
    };

    while (!stop) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            switch (e.type) {
            case MapRequest: {
                const Window w = e.xmaprequest.window;
                // The iconic start state counts only for the first mapping. A managed window that
                // asks to be mapped again is being restored: the first request minimizes it, the
                // second shows it.
                const bool isNew = managed.insert(w).second;
                if (isNew && StartsIconic(d, w))
                    minimize(w);
                else
                    mapNormal(w);
                break;
            }
            // With the redirect held, the server does not move or resize a window on its client's
            // request, so it has to be done here. All fields are copied, but value_mask says which
            // of them take effect.
            case ConfigureRequest: {
                XWindowChanges changes{};
                changes.x = e.xconfigurerequest.x;
                changes.y = e.xconfigurerequest.y;
                changes.width = e.xconfigurerequest.width;
                changes.height = e.xconfigurerequest.height;
                changes.border_width = e.xconfigurerequest.border_width;
                changes.sibling = e.xconfigurerequest.above;
                changes.stack_mode = e.xconfigurerequest.detail;
                XConfigureWindow(d, e.xconfigurerequest.window,
                                 static_cast<unsigned>(e.xconfigurerequest.value_mask), &changes);
                break;
            }
            case UnmapNotify:
                // A client withdraws its window with a synthetic notice; the
                // window manager then forgets its state.
                if (e.xunmap.send_event && managed.erase(e.xunmap.window) > 0) {
                    // Having left the managed set, the window counts as new when it is next
                    // mapped, and its start state is read again.
                    XDeleteProperty(d, e.xunmap.window, atoms.wmState);
                    XDeleteProperty(d, e.xunmap.window, atoms.netWmState);
                }
                break;
            case DestroyNotify:
                // The X server can see the same window id used again; a stale entry would make a
                // new window look like one already managed.
                managed.erase(e.xdestroywindow.window);
                break;
            case ClientMessage: {
                const XClientMessageEvent& m = e.xclient;
                if (m.message_type == atoms.wmChangeState && m.data.l[0] == IconicState &&
                    managed.count(m.window) > 0) {
                    minimize(m.window);
                } else if (m.message_type == atoms.activeWindow && managed.count(m.window) > 0) {
                    // Mapping comes before raising, so that a minimized window is on the screen
                    // again as well as on top.
                    mapNormal(m.window);
                    XRaiseWindow(d, m.window);
                } else if (m.message_type == atoms.netWmState) {
                    // 0 remove, 1 add, 2 toggle.
                    const long action = m.data.l[0];
                    // One message can name two states, as when a window asks for both maximized
                    // directions at once; an unused place holds None.
                    for (int i = 1; i <= 2; ++i) {
                        const Atom atom = static_cast<Atom>(m.data.l[i]);
                        if (atom == None)
                            continue;
                        // Read afresh in each round, since the round before may have changed the
                        // list.
                        std::vector<Atom> list = StateAtoms(d, atoms, m.window);
                        const bool present = std::count(list.begin(), list.end(), atom) > 0;
                        // Toggle turns a present state off and an absent one on; otherwise only 1
                        // sets it, so 0 removes it whether or not it was there.
                        const bool wanted = action == 2 ? !present : action == 1;
                        if (atom == atoms.hidden) {
                            // Only leaving the hidden state is acted on. A request to enter it is
                            // ignored, as minimizing comes through WM_CHANGE_STATE.
                            if (!wanted && managed.count(m.window) > 0)
                                mapNormal(m.window);
                        } else if (atom == atoms.maxVert || atom == atoms.maxHorz) {
                            // Maximizing is recorded as a state only; the window keeps its size.
                            ChangeStateAtom(d, atoms, m.window, atom, wanted);
                        }
                    }
                } else if (m.message_type == atoms.trayOpcode && m.data.l[1] == 0) {
                    // Dock request: the icon goes into a socket window of ours.
                    const Window icon = static_cast<Window>(m.data.l[2]);
                    // Sockets stand side by side, 24 apart: with two icons docked the third goes
                    // to x = 48.
                    const Window socket =
                        XCreateSimpleWindow(d, m.window, 24 * docked, 0, 24, 24, 0, 0, 0);
                    XMapWindow(d, socket);
                    // Done before the reparenting, so that at no moment would closing the
                    // connection destroy the icon along with its socket.
                    XAddToSaveSet(d, icon);
                    XReparentWindow(d, icon, socket, 0, 0);
                    XMapWindow(d, icon);
                    // Embedded notify, from this socket, protocol version 0.
                    SendClientMessage(d, icon, atoms.xembed,
                                      {CurrentTime, 0, 0, static_cast<long>(socket), 0},
                                      NoEventMask);
                    // Counted after the icon has been told. The number never goes down, so it says
                    // how many were taken in, not how many remain.
                    ++docked;
                }
                break;
            }
            default:
                break;
            }
        }
        XFlush(d);
        // The queue has to be drained before this wait: events Xlib has already read no longer
        // make the connection readable. An event or the wake byte ends the wait, and otherwise 100
        // ms do, after which stop is looked at again.
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        poll(fds, 2, 100);
    }
}

// Opens its own connection, since the member one belongs to the server thread. The answer is a
// snapshot; a request just made may not have been handled yet, so a caller expecting a change has
// to ask repeatedly.
DesktopStandIn::WindowState DesktopStandIn::StateOf(const std::string& caption)
{
    WindowState state;
    const auto window = tovrik::FindTopLevelWindowByCaption(caption);
    Display* d = XOpenDisplay(nullptr);
    if (!window || d == nullptr) {
        if (d != nullptr)
            XCloseDisplay(d);
        return state;
    }
    auto previous = XSetErrorHandler(IgnoreErrors);
    const Atoms atoms(d);
    XWindowAttributes attributes{};
    // The window may have gone since the lookup; found then stays false, and viewable with it.
    state.found = XGetWindowAttributes(d, *window, &attributes) != 0;
    state.viewable = state.found && attributes.map_state == IsViewable;
    const std::vector<Atom> list = StateAtoms(d, atoms, *window);
    auto has = [&](Atom atom) { return std::count(list.begin(), list.end(), atom) > 0; };
    state.hidden = has(atoms.hidden);
    // Both directions are needed: a window stretched only vertically does not count as maximized.
    state.maximized = has(atoms.maxVert) && has(atoms.maxHorz);
    // Brings in any outstanding errors while they are still ignored, before the previous handler
    // returns.
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return state;
}

// False means "not above" and also "cannot tell", for instance when either window is missing; a
// test for the opposite order should swap the arguments.
bool DesktopStandIn::IsAbove(const std::string& upper, const std::string& lower)
{
    const auto upperWindow = tovrik::FindTopLevelWindowByCaption(upper);
    const auto lowerWindow = tovrik::FindTopLevelWindowByCaption(lower);
    Display* d = XOpenDisplay(nullptr);
    if (!upperWindow || !lowerWindow || d == nullptr) {
        if (d != nullptr)
            XCloseDisplay(d);
        return false;
    }
    auto previous = XSetErrorHandler(IgnoreErrors);
    // Only children of the root share one stacking order, so a window inside a frame is judged by
    // its frame.
    const Window upperTop = OutermostOf(d, *upperWindow);
    const Window lowerTop = OutermostOf(d, *lowerWindow);
    Window rootOut = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Children come bottom first.
    std::optional<unsigned> upperAt, lowerAt;
    if (XQueryTree(d, DefaultRootWindow(d), &rootOut, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            // A window that vanished gave None, which matches no child, so its place stays empty
            // and the result is false.
            if (children[i] == upperTop)
                upperAt = i;
            if (children[i] == lowerTop)
                lowerAt = i;
        }
        if (children != nullptr)
            XFree(children);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    // With children {A, B, C}, C at 2 is above A at 0. The same window given twice has equal
    // places and is not above itself.
    return upperAt && lowerAt && *upperAt > *lowerAt;
}

}  // namespace mwtest
