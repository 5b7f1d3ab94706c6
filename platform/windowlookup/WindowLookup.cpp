/*
 * Finds windows through Xlib, by caption or by the process id of an embedded icon, and asks for a
 * window to be shown. Each public function opens its own display connection, ignores X errors
 * while it works, synchronises, restores the previous handler and closes the connection on return.
 * Both searches walk the window tree recursively to a fixed depth.
 */
#include "WindowLookup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace tovrik {
namespace {

// Lets unique_ptr close the connection on every return path. A failed open gives a null pointer,
// for which the deleter is not called.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr OpenDisplay()
{
    return DisplayPtr(XOpenDisplay(nullptr));
}

// The window's caption: the UTF-8 _NET_WM_NAME when set, else WM_NAME.
std::optional<std::string> CaptionOf(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 * 4 = 16384 bytes of the caption are read.
    if (XGetWindowProperty(display, window, netWmName, 0, 4096, False, utf8String, &actualType,
                           &actualFormat, &items, &bytesAfter, &data) == Success &&
        data != nullptr) {
        std::string caption(reinterpret_cast<char*>(data), items);
        // Freed before the type is checked, because Xlib can hand back a buffer for a property of
        // another type too. The caption is already a copy.
        XFree(data);
        if (actualType == utf8String && actualFormat == 8)
            return caption;
    }

    XTextProperty property{};
    if (XGetWMName(display, window, &property) && property.value != nullptr) {
        std::string caption;
        char** list = nullptr;
        int count = 0;
        // Negative results are errors; a positive one counts characters that could not be
        // converted, and the list is still usable. After an error the raw bytes serve as the
        // caption.
        if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success &&
            count > 0 && list != nullptr) {
            caption = list[0];
        } else {
            caption.assign(reinterpret_cast<char*>(property.value), property.nitems);
        }
        if (list != nullptr)
            XFreeStringList(list);
        XFree(property.value);
        return caption;
    }
    return std::nullopt;
}

// Walks the window tree under the root. A window manager puts client
// windows inside its frames, so the search goes down a few levels.
std::optional<Window> Search(Display* display, Window parent, const std::string& caption,
                             int depth)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that vanished since its parent was listed fails here, which ends only this branch
    // of the search.
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    // All children are compared before any is entered, so a match on this level wins over one
    // deeper down. The comparison is exact and case-sensitive.
    for (unsigned int i = 0; i < count && !found; ++i) {
        const auto text = CaptionOf(display, children[i]);
        if (text && *text == caption)
            found = children[i];
    }
    // At depth 0 the children are still compared but not entered, so a start value of 3 covers
    // four levels below the root.
    for (unsigned int i = 0; i < count && !found && depth > 0; ++i)
        found = Search(display, children[i], caption, depth - 1);
    if (children != nullptr)
        XFree(children);
    return found;
}

// Errors from windows that disappear during the walk must not end the process.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    // Xlib ignores the returned value; returning at all is what keeps the process alive, since the
    // default handler exits.
    return 0;
}

// The CARDINAL property of a window, if it has one.
std::optional<unsigned long> CardinalOf(Display* display, Window window, Atom property)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actualType,
                           &actualFormat, &items, &bytesAfter, &data) == Success &&
        data != nullptr) {
        // Xlib delivers format 32 items as longs, even where a long has 64 bits, so the cast reads
        // a whole unsigned long.
        if (actualType == XA_CARDINAL && actualFormat == 32 && items == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return value;
}

bool HasProperty(Display* display, Window window, Atom property)
{
    int count = 0;
    // For a window without properties the result is null and count stays 0, so the loop is
    // skipped.
    Atom* atoms = XListProperties(display, window, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = atoms[i] == property;
    if (atoms != nullptr)
        XFree(atoms);
    return found;
}

// An embedded icon lies a few levels down: the notification area's socket
// may itself sit in a panel inside a window manager's frame.
bool SearchEmbedded(Display* display, Window parent, Window root, unsigned long pid, int depth)
{
    Window rootOut = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &rootOut, &parentOut, &children, &count))
        return false;
    const Atom xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        // Direct children of the root do not count, because an embedded icon sits inside another
        // window. A missing process id is an empty optional, which never equals pid.
        found = parent != root && HasProperty(display, children[i], xembedInfo) &&
                CardinalOf(display, children[i], wmPid) == pid;
        if (!found && depth > 0)
            found = SearchEmbedded(display, children[i], root, pid, depth - 1);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

}  // namespace

// False also when no display can be opened, so it does not prove that the icon is absent.
bool HasEmbeddedIconOf(unsigned long pid)
{
    DisplayPtr display = OpenDisplay();
    if (!display)
        return false;
    auto previous = XSetErrorHandler(IgnoreXErrors);
    const Window root = DefaultRootWindow(display.get());
    // A start value of 8 lets the search look at nine levels below the root.
    const bool found = SearchEmbedded(display.get(), root, root, pid, 8);
    // Errors arrive asynchronously. Waiting for the server here makes the late ones reach
    // IgnoreXErrors and not the restored handler.
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return found;
}

std::optional<WindowRef> FindTopLevelWindowByCaption(const std::string& caption)
{
    DisplayPtr display = OpenDisplay();
    if (!display)
        return std::nullopt;
    auto previous = XSetErrorHandler(IgnoreXErrors);
    // The window returned may be a client inside a window manager's frame, not necessarily a
    // direct child of the root.
    const auto found = Search(display.get(), DefaultRootWindow(display.get()), caption, 3);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (!found)
        return std::nullopt;
    return static_cast<WindowRef>(*found);
}

// Maps and raises the window, then asks the window manager to activate it. Nothing reports whether
// that happened: the function returns nothing, and errors for a window that is gone are ignored.
void RestoreAndShowAsync(WindowRef window)
{
    DisplayPtr display = OpenDisplay();
    if (!display)
        return;
    auto previous = XSetErrorHandler(IgnoreXErrors);
    Display* d = display.get();
    XMapRaised(d, window);

    // Zeroed, so the data fields not set below are sent as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with these masks, the message reaches the window manager, which selects
    // such events there.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // Pushes the buffered requests out and collects their errors while they are still ignored.
    XSync(d, False);
    XSetErrorHandler(previous);
}

}  // namespace tovrik
