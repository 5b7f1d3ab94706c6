#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

namespace guitest {

namespace {

void EnsurePngHandler()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
}

}  // namespace

bool SaveScreenshot(wxWindow* window, const wxString& pngPath)
{
    if (!window || !window->IsShownOnScreen()) {
        ADD_FAILURE() << "SaveScreenshot: the window is not shown on screen";
        return false;
    }
    // Paint whatever is outstanding, so the picture matches the window's state.
    window->Refresh();
    window->Update();
    int rounds = 0;
    RunUntil([&rounds] { return ++rounds > 3; }, 1000);

    const wxRect area = window->GetScreenRect();
    wxBitmap picture(area.GetWidth(), area.GetHeight(), 24);
    {
        wxScreenDC screen;
        wxMemoryDC memory(picture);
        memory.Blit(0, 0, area.GetWidth(), area.GetHeight(), &screen, area.GetX(), area.GetY());
    }

    EnsurePngHandler();
    if (!picture.SaveFile(pngPath, wxBITMAP_TYPE_PNG)) {
        ADD_FAILURE() << "SaveScreenshot: cannot write " << std::string(pngPath.utf8_str());
        return false;
    }
    return true;
}

}  // namespace guitest
