#ifndef TOVRIK_WINDOWHELPERS_BUTTONPIECE_H
#define TOVRIK_WINDOWHELPERS_BUTTONPIECE_H

#include <wx/bitmap.h>
#include <wx/window.h>

// One flat piece of a composite action button: it paints its background
// colour and, for the icon piece, a bitmap, and turns a left click into a
// button-clicked event with its own identifier. Native buttons cannot be
// this small or this flat under GTK, so the pieces are drawn by hand. A
// disabled piece gets no clicks.
class ButtonPiece : public wxWindow {
public:
    ButtonPiece(wxWindow* parent, wxWindowID id, const wxSize& size, const wxString& name);

    void SetBitmap(const wxBitmap& bitmap);
    const wxBitmap& GetBitmap() const { return bitmap; }

    // A piece draws no focus and acts on no key, so it never takes the
    // focus: Tab would stop on it and a person would see the focus vanish.
    bool AcceptsFocus() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftUp(wxMouseEvent& event);

    wxBitmap bitmap;
};

#endif
