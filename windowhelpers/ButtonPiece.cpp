/*
 * Paints a flat, clickable window and turns mouse releases into button events; the constructor
 * binds both handlers, and a new bitmap shows up through the repaint that SetBitmap requests.
 */
#include "ButtonPiece.h"

#include <wx/dcbuffer.h>

ButtonPiece::ButtonPiece(wxWindow* parent, wxWindowID id, const wxSize& size,
                         const wxString& name)
    : wxWindow(parent, id, wxDefaultPosition, size, wxBORDER_NONE | wxCLIP_CHILDREN, name)
{
    // wxAutoBufferedPaintDC requires this style, which leaves clearing the background to OnPaint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(size);
    Bind(wxEVT_PAINT, &ButtonPiece::OnPaint, this);
    Bind(wxEVT_LEFT_UP, &ButtonPiece::OnLeftUp, this);
}

void ButtonPiece::SetBitmap(const wxBitmap& value)
{
    bitmap = value;
    Refresh();
}

void ButtonPiece::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (bitmap.IsOk()) {
        const wxSize size = GetClientSize();
        // Centred: a 16-pixel bitmap in a 24-pixel piece starts at 4.
        dc.DrawBitmap(bitmap, (size.x - bitmap.GetWidth()) / 2, (size.y - bitmap.GetHeight()) / 2,
                      true);
    }
}

void ButtonPiece::OnLeftUp(wxMouseEvent& event)
{
    event.Skip();
    if (!IsEnabled())
        return;
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
}
