#ifndef TOVRIK_WINDOWHELPERS_DIALOGLAYOUT_H
#define TOVRIK_WINDOWHELPERS_DIALOGLAYOUT_H

#include <wx/gdicmn.h>
#include <wx/window.h>

// One layout rule for every window of the utility.
//
// Our windows are drawn in pixels of the small 8-point dialog font the
// product was first laid out with, whose base units (average character width
// and line height) are 6 x 13 pixels. This platform's default font is larger,
// so fixed pixel boxes would cut their texts. DialogLayout turns the drawn
// pixels into this platform's pixels by the ratio of the running font's base
// units to those, the way dialog units work: the arrangement stays as drawn
// and every box grows with the font. FitTexts then mends what scaling alone
// cannot (a translation longer than its box): a caption that is too wide
// widens into free room or wraps, a message line wraps, and a text that needs
// more lines than its box holds makes room below it, pushing what lies below
// down and growing the groups, panels and window around it.
//
// How a dialog uses it:
//     Create(parent, ...);                     // the font is known from here
//     const DialogLayout layout(this);
//     SetClientSize(layout.Size(536, 110));
//     new wxStaticText(this, ID_X, text, layout.Pos(16, 18), layout.Size(504, 13), ...);
//     ...                                      // set the final texts, hide what is hidden
//     FitTexts(this);                          // last, before Centre()
// A label that changes while the dialog is open (an error line) is set with
// SetFittedLabel, which fits it again. Windows laid out by sizers scale their
// fixed sizes with the same object and let the sizer do the rest; FitTexts
// gives a sizer-managed text its needed size as its minimum.
class DialogLayout {
public:
    // Base units of the font the layouts were drawn with.
    static constexpr int kDrawnBaseWidth = 6;
    static constexpr int kDrawnBaseHeight = 13;

    // Measures the font of window (a dialog, panel or frame). A font smaller
    // than the drawn one keeps the drawn pixels: controls never shrink.
    explicit DialogLayout(const wxWindow* window);

    int X(int drawn) const;
    int Y(int drawn) const;
    wxPoint Pos(int x, int y) const { return wxPoint(X(x), Y(y)); }
    wxSize Size(int width, int height) const { return wxSize(X(width), Y(height)); }
    wxRect Rect(int x, int y, int width, int height) const
    {
        return wxRect(Pos(x, y), Size(width, height));
    }

    double ScaleX() const { return scaleX; }
    double ScaleY() const { return scaleY; }

private:
    double scaleX;
    double scaleY;
};

// Makes every shown text-bearing control inside window fit its text (see
// above). Safe to call again: what fits is left alone.
void FitTexts(wxWindow* window);

// Sets a label and fits it, growing its window when the text needs it.
void SetFittedLabel(wxWindow* control, const wxString& label);

#endif
