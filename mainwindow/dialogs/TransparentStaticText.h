#ifndef TOVRIK_MAINWINDOW_DIALOGS_TRANSPARENTSTATICTEXT_H
#define TOVRIK_MAINWINDOW_DIALOGS_TRANSPARENTSTATICTEXT_H

#include <wx/dc.h>
#include <wx/generic/stattextg.h>

// A static text that paints only its characters, from its top-left corner
// whatever alignment it carries, so the picture beneath shows around them.
// GTK has no transparent child windows, so the control draws what lies
// beneath it itself: the pictures (wxStaticBitmap) of its siblings that it
// covers, over the parent's background colour. The text is then drawn
// without a background.
class TransparentStaticText : public wxGenericStaticText {
public:
    TransparentStaticText() = default;
    TransparentStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
                          const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize, long style = 0,
                          const wxString& name = wxStaticTextNameStr);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& label,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = 0, const wxString& name = wxStaticTextNameStr);

    // What OnPaint draws, into any device context of the control's size.
    void Render(wxDC& dc);

protected:
    virtual void OnPaint(wxPaintEvent& event);

private:
    wxDECLARE_DYNAMIC_CLASS(TransparentStaticText);
};

#endif
