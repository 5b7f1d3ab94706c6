#include "TransparentStaticText.h"

#include <wx/dcclient.h>
#include <wx/statbmp.h>

wxIMPLEMENT_DYNAMIC_CLASS(TransparentStaticText, wxGenericStaticText);

TransparentStaticText::TransparentStaticText(wxWindow* parent, wxWindowID id,
                                             const wxString& label, const wxPoint& pos,
                                             const wxSize& size, long style,
                                             const wxString& name)
{
    Create(parent, id, label, pos, size, style, name);
}

bool TransparentStaticText::Create(wxWindow* parent, wxWindowID id, const wxString& label,
                                   const wxPoint& pos, const wxSize& size, long style,
                                   const wxString& name)
{
    if (!wxGenericStaticText::Create(parent, id, label, pos, size, style | wxTRANSPARENT_WINDOW,
                                     name))
        return false;
    // The base binds its own painting when it is created; a handler bound
    // later is found first, so ours takes its place.
    Bind(wxEVT_PAINT, &TransparentStaticText::OnPaint, this);
    return true;
}

void TransparentStaticText::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    Render(dc);
}

void TransparentStaticText::Render(wxDC& dc)
{
    const wxRect mine = GetRect();
    wxWindow* parent = GetParent();
    dc.SetBackground(wxBrush(parent->GetBackgroundColour()));
    dc.Clear();
    // Every picture of the parent counts as beneath: the children list
    // follows the tab order once a dialog has arranged it, not the order in
    // which the windows were stacked, and a text over a picture is the one
    // use of this control.
    for (wxWindow* sibling : parent->GetChildren()) {
        if (sibling == this)
            continue;
        const auto* picture = dynamic_cast<const wxStaticBitmap*>(sibling);
        if (picture == nullptr || !picture->IsShown() || !picture->GetRect().Intersects(mine))
            continue;
        const wxBitmap bitmap = picture->GetBitmap();
        if (bitmap.IsOk())
            dc.DrawBitmap(bitmap, picture->GetPosition() - mine.GetPosition(), false);
    }
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawText(GetLabel(), 0, 0);
}
