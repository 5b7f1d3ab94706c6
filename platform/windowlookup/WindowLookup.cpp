#include "WindowLookup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace tovrik {
namespace {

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
    if (XGetWindowProperty(display, window, netWmName, 0, 4096, False, utf8String, &actualType,
                           &actualFormat, &items, &bytesAfter, &data) == Success &&
        data != nullptr) {
        std::string caption(reinterpret_cast<char*>(data), items);
        XFree(data);
        if (actualType == utf8String && actualFormat == 8)
            return caption;
    }

    XTextProperty property{};
    if (XGetWMName(display, window, &property) && property.value != nullptr) {
        std::string caption;
        char** list = nullptr;
        int count = 0;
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
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        const auto text = CaptionOf(display, children[i]);
        if (text && *text == caption)
            found = children[i];
    }
    for (unsigned int i = 0; i < count && !found && depth > 0; ++i)
        found = Search(display, children[i], caption, depth - 1);
    if (children != nullptr)
        XFree(children);
    return found;
}

// Errors from windows that disappear during the walk must not end the process.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

std::optional<WindowRef> FindTopLevelWindowByCaption(const std::string& caption)
{
    DisplayPtr display = OpenDisplay();
    if (!display)
        return std::nullopt;
    auto previous = XSetErrorHandler(IgnoreXErrors);
    const auto found = Search(display.get(), DefaultRootWindow(display.get()), caption, 3);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (!found)
        return std::nullopt;
    return static_cast<WindowRef>(*found);
}

void RestoreAndShowAsync(WindowRef window)
{
    DisplayPtr display = OpenDisplay();
    if (!display)
        return;
    auto previous = XSetErrorHandler(IgnoreXErrors);
    Display* d = display.get();
    XMapRaised(d, window);

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(d, False);
    XSetErrorHandler(previous);
}

}  // namespace tovrik
