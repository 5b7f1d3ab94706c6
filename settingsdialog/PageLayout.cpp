// PageLayout.cpp - fitting the settings pages to their texts.
#include "PageLayout.h"

#include <wx/statbox.h>
#include <wx/window.h>

#include <algorithm>

namespace pagelayout {

wxSize FittedSize(wxWindow* window)
{
    // The effective minimum is the best size, or the size the control was
    // made with where that is given.
    const wxSize size = window->GetSize();
    const wxSize least = window->GetEffectiveMinSize();
    // Each direction is decided separately: a control of 80 x 20 with a minimum of 100 x 18
    // becomes 100 x 20.
    return wxSize(std::max(size.x, least.x), std::max(size.y, least.y));
}

namespace {
int HeightOf(const std::vector<wxWindow*>& row)
{
    // An empty row has height 0.
    int height = 0;
    for (wxWindow* window : row)
        height = std::max(height, FittedSize(window).y);
    return height;
}
}  // namespace

int RowHeight(std::initializer_list<wxWindow*> row)
{
    return HeightOf(std::vector<wxWindow*>(row));
}

int PlaceRow(std::initializer_list<wxWindow*> row, int x, int y, int gap)
{
    // The explicit vector picks the other overload; passing the list on would call this one again
    // without end.
    return PlaceRow(std::vector<wxWindow*>(row), x, y, gap);
}

int PlaceRow(const std::vector<wxWindow*>& row, int x, int y, int gap)
{
    const int height = HeightOf(row);
    for (wxWindow* window : row) {
        const wxSize size = FittedSize(window);
        // Half the spare height goes above the control: in a row 30 high, one of 20 starts 5 below
        // y.
        window->SetSize(x, y + (height - size.y) / 2, size.x, size.y);
        x += size.x + gap;
    }
    // Takes back the gap added after the last control. From x 10 with widths 50 and 30 and gap 6,
    // x reaches 102 and 96 is returned.
    return x - gap;
}

int StackGroups(const std::vector<Group>& groups, int y)
{
    bool first = true;
    for (const Group& group : groups) {
        if (!group.box->IsShown())
            continue;
        // The gap precedes each shown group but the first, so a hidden group leaves no double gap.
        if (!first)
            y += kGroupGap;
        first = false;
        const int top = y;
        y += kGroupTitle;
        for (const Row& row : group.rows) {
            if (row.controls.empty() || !row.controls.front()->IsShown())
                continue;
            PlaceRow(row.controls, kInset + row.indent, y);
            y += HeightOf(row.controls) + kRowGap;
        }
        // Swaps the gap after the last row for the bottom inset. One row 20 high gives 24 + 20 + 4
        // + 6 = 54.
        y += kInset - kRowGap;
        group.box->SetSize(0, top, group.box->GetSize().x, y - top);
    }
    return y;
}

wxSize NeededSize(wxWindow* panel, const wxSize& designed)
{
    wxSize needed = designed;
    for (wxWindow* child : panel->GetChildren()) {
        if (!child->IsShown())
            continue;
        if (dynamic_cast<wxStaticBox*>(child)) {
            // A box counts for height only: StretchGroups sets its width from the panel, so
            // counting it here would keep the panel from being judged by its contents.
            needed.y = std::max(needed.y, child->GetRect().GetBottom() + 1);
            continue;
        }
        const wxRect rect(child->GetPosition(), FittedSize(child));
        // GetRight is the last pixel inside, hence the + 1: a control at x 10, 100 wide, ends at
        // 109 and needs 120.
        needed.x = std::max(needed.x, rect.GetRight() + 1 + kInset);
        needed.y = std::max(needed.y, rect.GetBottom() + 1 + kInset);
    }
    return needed;
}

void StretchGroups(wxWindow* panel)
{
    // Read once, so the panel must already have its final width.
    const int width = panel->GetSize().x;
    for (wxWindow* child : panel->GetChildren())
        if (dynamic_cast<wxStaticBox*>(child))
            child->SetSize(wxSize(width, child->GetSize().y));
}

}  // namespace pagelayout
