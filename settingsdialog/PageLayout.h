// PageLayout.h - how the settings pages fit their texts at this platform's
// font: controls take at least their best size, rows are as tall as their
// tallest control, and a page is as large as what it shows (never smaller
// than its designed size). The dialog then makes room for the largest page.
#ifndef TOVRIK_SETTINGSDIALOG_PAGELAYOUT_H
#define TOVRIK_SETTINGSDIALOG_PAGELAYOUT_H

#include <wx/gdicmn.h>

#include <initializer_list>
#include <vector>

class wxWindow;

namespace pagelayout {

// Space between a group's top edge and its first row (room for its title),
// between rows, between groups, and at a group's inner edges.
constexpr int kGroupTitle = 24;
constexpr int kRowGap = 4;
constexpr int kGroupGap = 8;
constexpr int kInset = 10;

// A control's size, grown to its best size where that is larger.
wxSize FittedSize(wxWindow* window);
// The height of a row of these controls.
int RowHeight(std::initializer_list<wxWindow*> row);
// Places the controls of a row left to right from x, each centred in the
// row's height, `gap` apart; returns the x after the last one.
int PlaceRow(std::initializer_list<wxWindow*> row, int x, int y, int gap = 6);
int PlaceRow(const std::vector<wxWindow*>& row, int x, int y, int gap = 6);

// A row of a group: its controls left to right, indented from the group's
// inner edge. A row whose first control is hidden takes no room.
struct Row {
    std::vector<wxWindow*> controls;
    int indent = 0;
};
// A group box and its rows; a hidden group takes no room.
struct Group {
    wxWindow* box;
    std::vector<Row> rows;
};
// Stacks the shown groups one under another from y, each as tall as its
// shown rows; returns the y under the last one.
int StackGroups(const std::vector<Group>& groups, int y);

// The size the shown children of a panel need, with kInset to spare on the
// right, and at least `designed`.
wxSize NeededSize(wxWindow* panel, const wxSize& designed);
// Gives every group box of a panel the panel's width.
void StretchGroups(wxWindow* panel);

}  // namespace pagelayout

#endif
