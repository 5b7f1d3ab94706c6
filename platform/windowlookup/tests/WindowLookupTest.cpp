#include <gtest/gtest.h>

#include "WindowLookup.h"

// Xlib defines macros such as None and Bool; include it after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
        if (utf8Name) {
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                            XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(caption.data()),
                            static_cast<int>(caption.size()));
        } else {
            XStoreName(display, window, caption.c_str());
        }
        XSync(display, False);
        return window;
    }

    bool IsMapped(Window window)
    {
        XSync(display, False);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        return attributes.map_state != IsUnmapped;
    }

    Display* display = nullptr;
};

TEST_F(WindowLookupTest, FindsHiddenWindowByExactUtf8Caption)
{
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
    EXPECT_TRUE(IsMapped(window));
    XDestroyWindow(display, window);
}

TEST(WindowLookupNoDisplay, FindsNothingWithoutADisplay)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("DISPLAY", ":9999", 1);
    EXPECT_FALSE(tovrik::FindTopLevelWindowByCaption("Orlix Manager").has_value());
    tovrik::RestoreAndShowAsync(1);  // must not crash
    if (saved != nullptr)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
