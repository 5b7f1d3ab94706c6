#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace guitest {

namespace {

void EnsurePngHandler()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
}

// The X display the toolkit draws on, or null on another kind of display.
Display* ToolkitDisplay()
{
    const wxDisplayInfo info = wxGetDisplayInfo();
    return info.type == wxDisplayX11 ? static_cast<Display*>(info.dpy) : nullptr;
}

// One colour channel of an X pixel, scaled to 0..255 whatever the mask.
unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<unsigned char>((((pixel & mask) >> shift) * 255 + maximum / 2) / maximum);
}

struct XImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// Reads the pixels from the X server itself. Reading the screen through a
// drawing context does not work twice: the toolkit keeps one drawing surface
// for the root window, and that surface keeps the pixels it read the first
// time, so a second picture came back identical to the first.
bool ReadScreenArea(Display* display, const wxRect& area, wxImage& picture)
{
    XSync(display, False);  // everything the toolkit drew has reached the server
    const std::unique_ptr<XImage, XImageDeleter> pixels(
        XGetImage(display, DefaultRootWindow(display), area.GetX(), area.GetY(),
                  static_cast<unsigned>(area.GetWidth()), static_cast<unsigned>(area.GetHeight()),
                  AllPlanes, ZPixmap));
    if (!pixels)
        return false;

    picture.Create(area.GetWidth(), area.GetHeight(), false);
    for (int y = 0; y < area.GetHeight(); ++y) {
        for (int x = 0; x < area.GetWidth(); ++x) {
            const unsigned long pixel = XGetPixel(pixels.get(), x, y);
            picture.SetRGB(x, y, Channel(pixel, pixels->red_mask), Channel(pixel, pixels->green_mask),
                           Channel(pixel, pixels->blue_mask));
        }
    }
    return true;
}

}  // namespace

bool SaveScreenshot(wxWindow* window, const wxString& pngPath)
{
    if (!window || !window->IsShownOnScreen()) {
        ADD_FAILURE() << "SaveScreenshot: the window is not shown on screen";
        return false;
    }
    Display* display = ToolkitDisplay();
    if (!display) {
        ADD_FAILURE() << "SaveScreenshot: needs an X display";
        return false;
    }
    // Paint whatever is outstanding, so the picture matches the window's state.
    window->Refresh();
    window->Update();
    int rounds = 0;
    RunUntil([&rounds] { return ++rounds > 3; }, 1000);

    // Only the part of the window that is on the screen can be read.
    const wxRect area = window->GetScreenRect().Intersect(wxDisplay(window).GetGeometry());
    wxImage picture;
    if (area.IsEmpty() || !ReadScreenArea(display, area, picture)) {
        ADD_FAILURE() << "SaveScreenshot: cannot read the window from the screen";
        return false;
    }

    EnsurePngHandler();
    if (!picture.SaveFile(pngPath, wxBITMAP_TYPE_PNG)) {
        ADD_FAILURE() << "SaveScreenshot: cannot write " << std::string(pngPath.utf8_str());
        return false;
    }
    return true;
}

}  // namespace guitest
