#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

namespace guitest {

namespace {

// Room a group box needs around its caption: the frame's corner on the left
// and as much again on the right.
constexpr int kGroupCaptionMargin = 16;

struct Need {
    bool textBearing = false;
    wxSize size;
};

// Static texts, check boxes, radio buttons and buttons: controls that are
// sized for their text.
bool IsTextControl(const wxWindow* window)
{
    return dynamic_cast<const wxStaticTextBase*>(window) ||
           dynamic_cast<const wxCheckBox*>(window) || dynamic_cast<const wxRadioButton*>(window) ||
           dynamic_cast<const wxButton*>(window);
}

// What the control's text needs, as the toolkit measures it.
Need NeedOf(wxWindow* window)
{
    Need need;
    if (auto* group = dynamic_cast<wxStaticBox*>(window)) {
        if (group->GetLabelText().empty())
            return need;
        need.textBearing = true;
        need.size = wxSize(group->GetTextExtent(group->GetLabelText()).x + kGroupCaptionMargin, 0);
        return need;
    }
    if (IsTextControl(window)) {
        need.textBearing = !window->GetLabel().empty();
        window->InvalidateBestSize();
        need.size = window->GetBestSize();
    }
    return need;
}

// A group box beside the control whose frame runs through it: the control
// is partly inside the group and partly outside.
const wxWindow* CrossedGroup(const wxWindow* control)
{
    const wxRect rect = control->GetRect();
    for (const wxWindow* sibling : control->GetParent()->GetChildren()) {
        if (sibling == control || !sibling->IsShown() || !dynamic_cast<const wxStaticBox*>(sibling))
            continue;
        const wxRect frame = sibling->GetRect();
        if (frame.Intersects(rect) && !frame.Contains(rect) && !rect.Contains(frame))
            return sibling;
    }
    return nullptr;
}

// What may share a text's place: a panel or a picture behind the whole text.
// Group frames have a check of their own.
bool StandsBehind(const wxWindow* sibling, const wxRect& text)
{
    if (dynamic_cast<const wxStaticBox*>(sibling))
        return true;
    const bool background =
        dynamic_cast<const wxStaticBitmap*>(sibling) || dynamic_cast<const wxPanel*>(sibling);
    return background && sibling->GetRect().Contains(text);
}

// Where a control draws: a static text draws its lines from the top of its
// box, so a box taller than its text may reach under its neighbour.
wxRect DrawnRect(wxWindow* window)
{
    wxRect rect = window->GetRect();
    if (auto* text = dynamic_cast<wxStaticTextBase*>(window))
        rect.SetHeight(std::min(rect.GetHeight(), text->GetTextExtent(text->GetLabelText()).y));
    return rect;
}

// The shown controls that draw over part of the text. A pair of texts is
// named once, by the first of them.
std::vector<wxWindow*> Overlapping(wxWindow* control)
{
    const wxRect rect = DrawnRect(control);
    std::vector<wxWindow*> found;
    bool after = false;
    for (wxWindow* sibling : control->GetParent()->GetChildren()) {
        if (sibling == control) {
            after = true;
            continue;
        }
        if (!sibling->IsShown() || sibling->IsTopLevel() || StandsBehind(sibling, rect))
            continue;
        const bool namedAlready =
            !after && IsTextControl(sibling) && !sibling->GetLabel().empty();
        if (!namedAlready && DrawnRect(sibling).Intersects(rect))
            found.push_back(sibling);
    }
    return found;
}

std::string Describe(const wxWindow* window)
{
    return std::string(window->GetName().utf8_str()) + " \"" +
           std::string(window->GetLabel().utf8_str()) + "\"";
}

std::string Place(const wxRect& rect)
{
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + " at " +
           std::to_string(rect.x) + "," + std::to_string(rect.y);
}

void CheckTree(wxWindow* window, const std::string& context, int& checked)
{
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        const Need need = NeedOf(child);
        if (need.textBearing) {
            ++checked;
            const wxSize has = child->GetSize();
            if (need.size.x > has.x || need.size.y > has.y)
                ADD_FAILURE() << context << ": " << Describe(child) << " needs " << need.size.x
                              << "x" << need.size.y << " but has " << has.x << "x" << has.y;
            const wxRect inside(wxPoint(0, 0), window->GetClientSize());
            if (!inside.Contains(child->GetRect()))
                ADD_FAILURE() << context << ": " << Describe(child)
                              << " reaches past the edge of " << window->GetName().utf8_str();
            if (const wxWindow* group = CrossedGroup(child))
                ADD_FAILURE() << context << ": " << Describe(child) << " crosses the frame of "
                              << group->GetName().utf8_str();
            // A group holds its controls; its caption's room is checked above.
            if (!dynamic_cast<wxStaticBox*>(child))
                for (wxWindow* other : Overlapping(child))
                    ADD_FAILURE() << context << ": " << Describe(child) << " overlaps "
                                  << Describe(other) << " (" << Place(DrawnRect(child))
                                  << " and " << Place(DrawnRect(other)) << ")";
        }
        CheckTree(child, context, checked);
    }
}

}  // namespace

int ExpectTextsFit(wxWindow* window, const wxString& context)
{
    if (!window) {
        ADD_FAILURE() << "ExpectTextsFit: no window";
        return 0;
    }
    int checked = 0;
    CheckTree(window, std::string(context.utf8_str()), checked);
    return checked;
}

}  // namespace guitest
