#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace guitest {

namespace {

// Room a group box needs around its caption: the frame's corner on the left
// and as much again on the right.
constexpr int kGroupCaptionMargin = 16;

struct Need {
    bool textBearing = false;
    wxSize size;
};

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
    if (dynamic_cast<wxStaticTextBase*>(window) || dynamic_cast<wxCheckBox*>(window) ||
        dynamic_cast<wxRadioButton*>(window) || dynamic_cast<wxButton*>(window)) {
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

std::string Describe(const wxWindow* window)
{
    return std::string(window->GetName().utf8_str()) + " \"" +
           std::string(window->GetLabel().utf8_str()) + "\"";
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
