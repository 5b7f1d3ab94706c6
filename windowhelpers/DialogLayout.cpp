#include "DialogLayout.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textwrapper.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The platform's own measure of a font's base units: the average width of
// the Latin letters and the line height.
wxSize BaseUnits(const wxWindow* window)
{
    int width = 0;
    int height = 0;
    window->GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &width,
                          &height);
    return wxSize((width / 26 + 1) / 2, std::max(height, window->GetCharHeight()));
}

}  // namespace

DialogLayout::DialogLayout(const wxWindow* window)
{
    const wxSize units = BaseUnits(window);
    scaleX = std::max(1.0, static_cast<double>(units.x) / kDrawnBaseWidth);
    scaleY = std::max(1.0, static_cast<double>(units.y) / kDrawnBaseHeight);
}

int DialogLayout::X(int drawn) const
{
    return static_cast<int>(std::lround(drawn * scaleX));
}

int DialogLayout::Y(int drawn) const
{
    return static_cast<int>(std::lround(drawn * scaleY));
}

namespace {

// Space between a widened control and its neighbour or the window's edge.
constexpr int kGap = 4;

enum class TextKind { None, Message, Caption, Button };

TextKind KindOf(const wxWindow* window)
{
    // The language's cast: the toolkit's own has no class record for the
    // static texts' common base and would take every control for one.
    if (dynamic_cast<const wxStaticTextBase*>(window) != nullptr)
        return TextKind::Message;
    if (dynamic_cast<const wxCheckBox*>(window) || dynamic_cast<const wxRadioButton*>(window))
        return TextKind::Caption;
    if (dynamic_cast<const wxButton*>(window))
        return TextKind::Button;
    return TextKind::None;
}

// Groups and panels hold other controls: when a row below their top grows,
// they grow with it.
bool IsContainer(const wxWindow* window)
{
    return dynamic_cast<const wxStaticBox*>(window) != nullptr ||
           (dynamic_cast<const wxPanel*>(window) != nullptr && !window->IsTopLevel());
}

// The area a child may use: the client area of its parent.
wxSize ParentRoom(const wxWindow* control)
{
    return control->GetParent()->GetClientSize();
}

wxSize NeededSize(wxWindow* control)
{
    control->InvalidateBestSize();
    return control->GetBestSize();
}

// Lines of text wrapped at a width, as the toolkit's own wrapper breaks them.
class LineWrapper : public wxTextWrapper {
public:
    wxString Wrapped(const wxWindow* window, const wxString& text, int width)
    {
        result.clear();
        Wrap(const_cast<wxWindow*>(window), text, width);
        return result;
    }

protected:
    void OnOutputLine(const wxString& line) override { result += line; }
    void OnNewLine() override { result += '\n'; }

private:
    wxString result;
};

// Makes room for control, which needs `extra` more pixels of height: what
// lies below its bottom moves down, the groups and panels around that line
// grow, and so does the parent, up to the window.
void GrowDownwards(wxWindow* control, int extra)
{
    if (extra <= 0)
        return;
    wxWindow* parent = control->GetParent();
    const wxRect before = control->GetRect();
    const int line = before.GetBottom() + 1;
    control->SetSize(before.GetWidth(), before.GetHeight() + extra);
    if (control->GetContainingSizer() != nullptr) {
        control->SetMinSize(control->GetSize());
        return;
    }
    if (parent == nullptr)
        return;
    for (wxWindow* sibling : parent->GetChildren()) {
        if (sibling == control || sibling->IsTopLevel())
            continue;
        const wxRect rect = sibling->GetRect();
        if (rect.GetTop() >= line)
            sibling->Move(rect.GetX(), rect.GetY() + extra);
        else if (rect.GetBottom() + 1 >= line && IsContainer(sibling))
            sibling->SetSize(rect.GetWidth(), rect.GetHeight() + extra);
    }
    if (parent->IsTopLevel())
        parent->SetClientSize(parent->GetClientSize() + wxSize(0, extra));
    else
        GrowDownwards(parent, extra);
}

// The shown controls beside control in its row (groups and panels around it
// are not in the way).
std::vector<wxRect> RowNeighbours(const wxWindow* control)
{
    const wxRect rect = control->GetRect();
    std::vector<wxRect> found;
    for (const wxWindow* sibling : control->GetParent()->GetChildren()) {
        if (sibling == control || !sibling->IsShown() || sibling->IsTopLevel() ||
            IsContainer(sibling))
            continue;
        const wxRect other = sibling->GetRect();
        if (other.GetTop() <= rect.GetBottom() && other.GetBottom() >= rect.GetTop())
            found.push_back(other);
    }
    return found;
}

// The widest right edge control may take without reaching a neighbour or
// the edge of its parent.
// The groups a control stands in: it must not cross their frames.
std::vector<wxRect> EnclosingGroups(const wxWindow* control)
{
    const wxRect rect = control->GetRect();
    std::vector<wxRect> found;
    for (const wxWindow* sibling : control->GetParent()->GetChildren())
        if (sibling != control && dynamic_cast<const wxStaticBox*>(sibling) != nullptr &&
            sibling->GetRect().Contains(rect))
            found.push_back(sibling->GetRect());
    return found;
}

int FreeRightEdge(const wxWindow* control)
{
    int edge = ParentRoom(control).x - kGap;
    for (const wxRect& group : EnclosingGroups(control))
        edge = std::min(edge, group.GetRight() - kGap);
    for (const wxRect& other : RowNeighbours(control))
        if (other.GetLeft() >= control->GetRect().GetRight())
            edge = std::min(edge, other.GetLeft() - kGap);
    return edge;
}

int FreeLeftEdge(const wxWindow* control)
{
    int edge = kGap;
    for (const wxRect& group : EnclosingGroups(control))
        edge = std::max(edge, group.GetLeft() + kGap);
    for (const wxRect& other : RowNeighbours(control))
        if (other.GetRight() <= control->GetRect().GetLeft())
            edge = std::max(edge, other.GetRight() + 1 + kGap);
    return edge;
}

// A caption or button too narrow for its text widens into free room on its
// right, then on its left. Returns false when there is not enough room.
bool Widen(wxWindow* control, int width)
{
    const wxRect rect = control->GetRect();
    if (control->GetContainingSizer() != nullptr) {
        control->SetMinSize(wxSize(width, control->GetMinSize().y));
        return true;
    }
    const int extra = width - rect.GetWidth();
    const int rightRoom = FreeRightEdge(control) - (rect.GetRight() + 1);
    const int leftRoom = rect.GetLeft() - FreeLeftEdge(control);
    if (rightRoom + leftRoom < extra)
        return false;
    const int toLeft = std::max(0, extra - std::max(0, rightRoom));
    control->SetSize(rect.GetX() - toLeft, rect.GetY(), width, rect.GetHeight());
    return true;
}

void FitMessage(wxStaticTextBase* text)
{
    wxSize needed = NeededSize(text);
    const wxSize drawn = text->GetSize();
    if (needed.x > drawn.x) {
        // The toolkit's measure of a wrapped line can be a little wider than
        // the wrapper's; wrap narrower until the lines are inside the box.
        const wxString unwrapped = text->GetLabel();
        for (int target = drawn.x; target > drawn.x / 2 && needed.x > drawn.x;
             target -= std::max(1, needed.x - drawn.x)) {
            text->SetLabel(unwrapped);
            text->Wrap(target);
            needed = NeededSize(text);
        }
        // A text that follows its label has just taken its wrapped size by
        // itself, without moving what lies below it: back to its drawn box,
        // so that the growth below makes the room.
        text->SetSize(drawn);
    }
    GrowDownwards(text, needed.y - drawn.y);
}

void FitCaption(wxControl* control, bool wrapAllowed)
{
    wxSize needed = NeededSize(control);
    if (needed.x > control->GetSize().x && !Widen(control, needed.x) && wrapAllowed) {
        // The indicator takes the same room on every line.
        const wxString text = control->GetLabelText();
        const int indicator = needed.x - control->GetTextExtent(text).x;
        LineWrapper wrapper;
        control->SetLabel(wxControl::EscapeMnemonics(
            wrapper.Wrapped(control, text, control->GetSize().x - indicator - kGap)));
        needed = NeededSize(control);
    }
    GrowDownwards(control, needed.y - control->GetSize().y);
}

void FitOne(wxWindow* control)
{
    switch (KindOf(control)) {
    case TextKind::Message:
        FitMessage(static_cast<wxStaticTextBase*>(control));
        break;
    case TextKind::Caption:
        FitCaption(static_cast<wxControl*>(control), true);
        break;
    case TextKind::Button:
        FitCaption(static_cast<wxControl*>(control), false);
        break;
    case TextKind::None:
        break;
    }
}

void FitTree(wxWindow* window)
{
    // Top to bottom, so that a row that grows moves what is still to come.
    std::vector<wxWindow*> children(window->GetChildren().begin(), window->GetChildren().end());
    std::stable_sort(children.begin(), children.end(), [](const wxWindow* a, const wxWindow* b) {
        return a->GetPosition().y < b->GetPosition().y;
    });
    for (wxWindow* child : children) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        FitOne(child);
        if (KindOf(child) == TextKind::None)
            FitTree(child);
    }
}

}  // namespace

void FitTexts(wxWindow* window)
{
    FitTree(window);
    if (window->GetSizer() != nullptr)
        window->Layout();
}

void SetFittedLabel(wxWindow* control, const wxString& label)
{
    control->SetLabel(label);
    FitOne(control);
    wxWindow* top = wxGetTopLevelParent(control);
    if (top != nullptr && top->GetSizer() != nullptr)
        top->Layout();
}
