/*
 * Runs the window lookup functions against a real X server. The fixture opens its own connection,
 * creates unmapped windows with chosen captions and properties, and syncs before the functions
 * under test look at the display. The last test stands outside the fixture because it needs no
 * server: it points DISPLAY at one that cannot be opened.
 */
#include <gtest/gtest.h>

#include "WindowLookup.h"

// Xlib defines macros such as None and Bool; include it after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The utility's own caption, with its accented letter in UTF-8.
const std::string kOwnCaption = "TVL Gerenciador de Certificados - Utilit\xC3\xA1rios";

class WindowLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        // A skip in SetUp leaves out the test body but still runs TearDown, which is why that
        // checks for null.
        if (display == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // An unmapped top-level window with a UTF-8 caption and, optionally, a
    // Latin-1 WM_NAME only.
    Window MakeWindow(const std::string& caption, bool utf8Name)
    {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50,
                                                  50, 0, 0, 0);
        // The two branches cover both places a caption can come from: the UTF-8 property
        // _NET_WM_NAME, or only the older WM_NAME.
        if (utf8Name) {
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                            XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(caption.data()),
                            static_cast<int>(caption.size()));
        } else {
            XStoreName(display, window, caption.c_str());
        }
        // Xlib buffers requests. The functions under test are given no Display, so the window must
        // have reached the server before they search for it.
        XSync(display, False);
        return window;
    }

    bool IsMapped(Window window)
    {
        XSync(display, False);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        // A mapped window with an unmapped ancestor is IsUnviewable, which counts as mapped here.
        return attributes.map_state != IsUnmapped;
    }

    Display* display = nullptr;
};

// A notification-area icon is an embeddable window of its process that the
// notification area takes into one of its own windows.
TEST_F(WindowLookupTest, FindsAnIconOnlyOnceANotificationAreaHasTakenItIn)
{
    const unsigned long self = static_cast<unsigned long>(getpid());
    auto makeIcon = [&](unsigned long pid, bool embeddable) {
        const Window icon = MakeWindow("icon", true);
        // Xlib takes 32-bit property items as an array of long, even where long has 64 bits, so
        // pid must stay an unsigned long.
        XChangeProperty(display, icon, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        if (embeddable) {
            const unsigned long info[2] = {0, 1};
            const Atom xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
            XChangeProperty(display, icon, xembedInfo, xembedInfo, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(info), 2);
        }
        XSync(display, False);
        return icon;
    };
    // Two levels down, as a panel holds the notification area's socket.
    const Window panel = MakeWindow("panel", true);
    const Window socket =
        XCreateSimpleWindow(display, panel, 0, 0, 24, 24, 0, 0, 0);
    const Window own = makeIcon(self, true);
    const Window plain = makeIcon(self, false);
    // The pid self + 1 is only a property value; no such process has to exist.
    const Window foreign = makeIcon(self + 1, true);

    // Waiting on the root window: no notification area has it.
    EXPECT_FALSE(tovrik::HasEmbeddedIconOf(self));
    // The two icons that must not count go in first, so the false result below comes from their
    // properties and not from an empty socket.
    for (const Window window : {plain, foreign})
        XReparentWindow(display, window, socket, 0, 0);
    XSync(display, False);
    EXPECT_FALSE(tovrik::HasEmbeddedIconOf(self)) << "not embeddable, or another process's";
    EXPECT_TRUE(tovrik::HasEmbeddedIconOf(self + 1));
    XReparentWindow(display, own, socket, 0, 0);
    XSync(display, False);
    // Only the parent of `own` has changed since the last false result, so the reparenting alone
    // makes the difference.
    EXPECT_TRUE(tovrik::HasEmbeddedIconOf(self));

    // Destroying the panel also destroys the socket and the three icons inside it.
    XDestroyWindow(display, panel);
}

TEST_F(WindowLookupTest, FindsHiddenWindowByExactUtf8Caption)
{
    // Neither window is ever mapped, so finding them shows that hidden windows are searched too.
    const Window own = MakeWindow(kOwnCaption, true);
    const Window plain = MakeWindow("Orlix Manager", false);

    const auto found = tovrik::FindTopLevelWindowByCaption(kOwnCaption);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, own);
    const auto foundPlain = tovrik::FindTopLevelWindowByCaption("Orlix Manager");
    ASSERT_TRUE(foundPlain.has_value());
    EXPECT_EQ(*foundPlain, plain);

    // Exact and case-sensitive: neither a prefix nor another case matches.
    for (const std::string& other : {std::string("orlix manager"), std::string("Orlix"),
                                    std::string("TVL Gerenciador de Certificados - Utilitarios")})
        EXPECT_FALSE(tovrik::FindTopLevelWindowByCaption(other).has_value()) << other;

    XDestroyWindow(display, own);
    XDestroyWindow(display, plain);
}

TEST_F(WindowLookupTest, RestoreMapsAHiddenWindow)
{
    const Window window = MakeWindow("TVL Certificate Management Essentials", true);
    ASSERT_FALSE(IsMapped(window));
    tovrik::RestoreAndShowAsync(window);
    // IsMapped asks the server over the fixture's own connection, so it sees the result and not a
    // state cached by the call.
    EXPECT_TRUE(IsMapped(window));
    XDestroyWindow(display, window);
}

TEST(WindowLookupNoDisplay, FindsNothingWithoutADisplay)
{
    const char* saved = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string previous = saved != nullptr ? saved : "";
    setenv("DISPLAY", ":9999", 1);
    EXPECT_FALSE(tovrik::FindTopLevelWindowByCaption("Orlix Manager").has_value());
    tovrik::RestoreAndShowAsync(1);  // must not crash
    // The environment belongs to the whole process; tests that run later need the real display
    // again.
    if (saved != nullptr)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
