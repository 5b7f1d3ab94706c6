/*
 * Puts a dialog model on screen and keeps the two in step. RunModal finds the template and chooses
 * the thread, then a stack-built ModelDialog makes one toolkit control per template entry. Input
 * flows one way: an event handler calls the model, then Sync copies the model's state back into
 * the controls and ends the modal loop once the model has ended. The controls therefore hold no
 * state of their own that matters, and a handler that changes the model must finish with Sync.
 * EditView follows the same path through AfterInput, painting from the model instead of holding
 * text.
 */
#include "WxView.h"

#include <algorithm>
#include <climits>
#include <map>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include "LastError.h"
#include "ProcessExit.h"
#include "UiThread.h"

namespace dlg::wxview {

namespace {

constexpr DWORD kErrorNoWindowStation = 1400;

// Each UTF-16 unit becomes one character, so a position counted in the model's text is the same
// position in the converted string.
wxString ToWx(const std::u16string &s) {
    wxString out;
    for (char16_t c : s)
        out += wxUniChar(static_cast<unsigned>(c));
    return out;
}

// The name pointer must not be null, since its first character is read. An empty name falls back
// to the id, so id 7 gives "ID_7".
wxString ControlName(const ControlTemplate &t) {
    return *t.name != '\0' ? wxString::FromUTF8(t.name) : wxString::Format("ID_%d", t.id);
}

// The keys the model's edit handles, by the toolkit's key codes.
UINT VirtualKeyOf(int keyCode) {
    // Zero means the key is not an editing key; OnKeyDown then lets it go on to become a
    // character. Backspace is listed here, so it is consumed as a key and does not reach OnChar.
    switch (keyCode) {
    case WXK_LEFT: return VK_LEFT;
    case WXK_RIGHT: return VK_RIGHT;
    case WXK_HOME: return VK_HOME;
    case WXK_END: return VK_END;
    case WXK_DELETE: return VK_DELETE;
    case WXK_BACK: return VK_BACK;
    default: return 0;
    }
}

class ModelDialog;

// An edit control drawn over the model's edit: the text the model shows
// (asterisks for a password field) and its caret. No context menu.
class EditView : public wxControl {
public:
    EditView(ModelDialog *parent, Dialog &model, const ControlTemplate &t, const wxRect &rect);
    bool AcceptsFocus() const override { return IsEnabled(); }

private:
    // Looked up by id at each use and not cached; the result can be null, which OnPaint checks.
    Edit *ModelEdit() const { return model_.Item<Edit>(id_); }
    // One column is as wide as an asterisk, which matches what a password field displays. Painting
    // the caret and finding a mouse position both count in this unit, so they must keep using the
    // same one.
    int CharWidth() const { return GetTextExtent("*").GetWidth(); }
    void OnPaint(wxPaintEvent &);
    void OnKeyDown(wxKeyEvent &event);
    void OnChar(wxKeyEvent &event);
    void OnMouse(wxMouseEvent &event);
    void AfterInput();

    ModelDialog *owner_;
    Dialog &model_;
    int id_;
    // Text position where the left button went down, or -1 while no press is in progress.
    int dragFrom_ = -1;
};

// The toolkit window for one run of a model dialog. It borrows the model, which must outlive it,
// and takes no decision itself: whether a click, Escape or the close box ends the dialog is read
// back from the model in Sync.
class ModelDialog : public wxDialog {
public:
    ModelDialog(Dialog &model, const DialogTemplate &t)
        : wxDialog(nullptr, wxID_ANY, ToWx(t.caption), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP),
          model_(model) {
        // The order matters. Controls are placed first, then rows are moved apart, then Sync fills
        // in the model's state, because FitText measures against the final client width. Centring
        // comes last, when the size no longer changes.
        SetClientSize(ConvertDialogToPixels(wxSize(t.cx, t.cy)));
        for (const ControlTemplate &c : t.controls)
            Build(c);
        MakeRoomBelowTallControls();
        // The event is not skipped, so the toolkit's own closing does not run. The window goes
        // away only if the model has ended by the time Sync looks.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) {
            model_.CloseBox();
            Sync();
        });
        // This hook sees keys before the focused control does, so Escape and Enter work wherever
        // the focus is. Other keys must be skipped, or the edit and the combo box would never
        // receive them.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &e) {
            if (e.GetKeyCode() == WXK_ESCAPE) {
                model_.Escape();
            } else if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) {
                model_.Click(IDOK); // the default button
            } else {
                e.Skip();
                return;
            }
            Sync();
        });
        Sync();
        CentreOnScreen();
    }

    // Shows what the model now holds, and closes when the model has ended.
    void Sync() {
        // Read before the loop, because disabling the focused control below can already take the
        // focus away from it.
        wxWindow *focus = FindFocus();
        for (auto &[id, view] : views_) {
            Control *c = model_.GetDlgItem(id);
            if (c == nullptr)
                continue;
            view->Enable(c->IsWindowEnabled());
            // The casts are unchecked: they rely on Build having made a view of the type that
            // belongs to the control's kind.
            switch (c->GetKind()) {
            case Kind::Static: SyncStatic(*c, static_cast<wxStaticText *>(view)); break;
            case Kind::Combo: SyncCombo(*static_cast<ComboBox *>(c), static_cast<wxComboBox *>(view)); break;
            case Kind::Edit:
                view->SetLabel(ToWx(static_cast<Edit *>(c)->DisplayText()));
                view->Refresh();
                break;
            default: break;
            }
        }
        if (focus != nullptr && focus->GetParent() == this && !focus->IsEnabled())
            MoveFocusOn();
        // EndModal is valid only inside ShowModal. The constructor's own Sync runs before that, so
        // ShowModelDialog tests for an ended model separately.
        if (model_.HasEnded() && IsModal())
            EndModal(wxID_OK); // the model keeps the real result
    }

private:
    // A control disabled while it has the focus takes the focus with it, to
    // no one: Escape and Enter would reach no window until Tab is pressed.
    // The focus moves on to the first control that can still take it.
    void MoveFocusOn() {
        for (wxWindow *view : GetChildren())
            if (view->CanAcceptFocus()) {
                view->SetFocus();
                return;
            }
        // With no control able to take the focus, the dialog itself gets it, so the key hook still
        // receives Escape and Enter.
        SetFocus();
    }

    // At this platform's font the toolkit's buttons and combo boxes need
    // more height than the template's rows give them: each grows to what it
    // needs, what lies below moves down, and group boxes and the dialog grow
    // around the result.
    void MakeRoomBelowTallControls() {
        const int gap = ConvertDialogToPixels(wxSize(0, 3)).GetHeight();
        for (wxWindow *view : GetChildren()) {
            if (dynamic_cast<wxButton *>(view) == nullptr && dynamic_cast<wxComboBox *>(view) == nullptr)
                continue;
            wxRect r = view->GetRect();
            const wxSize best = view->GetBestSize();
            if (best.y > r.height) {
                r.height = best.y;
                r.width = std::max(r.width, best.x);
                view->SetSize(r);
            }
            // Finds the top of the nearest row below this control. Group boxes are left out
            // because they surround rows and are not rows themselves; INT_MAX remains when nothing
            // lies below.
            int below = INT_MAX;
            for (wxWindow *other : GetChildren())
                if (other->GetRect().y > r.y && dynamic_cast<wxStaticBox *>(other) == nullptr)
                    below = std::min(below, other->GetRect().y);
            // GetBottom is the last pixel inside the rectangle. A button at y 40 grown to height
            // 30 ends at 69; with a gap of 5 and the next row at 66 the overflow is 8, so
            // everything from 66 down moves by 8 and that row starts at 74.
            const int overflow = r.GetBottom() + gap - below;
            if (below != INT_MAX && overflow > 0)
                for (wxWindow *other : GetChildren())
                    if (other->GetRect().y >= below)
                        other->Move(other->GetPosition() + wxPoint(0, overflow));
        }
        int bottom = 0;
        for (wxWindow *view : GetChildren()) {
            if (auto *box = dynamic_cast<wxStaticBox *>(view)) {
                // Starting from the box's present bottom means a box can grow but never shrink. A
                // control belongs to the box if its top left corner lies inside it.
                int inner = box->GetRect().GetBottom();
                for (wxWindow *other : GetChildren())
                    if (other != box && box->GetRect().Contains(other->GetPosition()))
                        inner = std::max(inner, other->GetRect().GetBottom() + gap);
                // The bottom is inclusive, hence the added 1: a box at y 10 whose last pixel is 59
                // is 50 high.
                box->SetSize(wxSize(box->GetSize().x, inner - box->GetRect().y + 1));
            }
        }
        for (wxWindow *view : GetChildren())
            bottom = std::max(bottom, view->GetRect().GetBottom());
        const int margin = ConvertDialogToPixels(wxSize(0, 7)).GetHeight();
        if (bottom + margin > GetClientSize().y)
            SetClientSize(wxSize(GetClientSize().x, bottom + margin));
    }

    wxRect RectOf(const ControlTemplate &t) {
        return wxRect(ConvertDialogToPixels(wxPoint(t.x, t.y)), ConvertDialogToPixels(wxSize(t.cx, t.cy)));
    }

    // Makes the view for one template entry and wires its events. The handlers capture the id by
    // value because the template entry is only a reference parameter here.
    void Build(const ControlTemplate &t) {
        const wxRect r = RectOf(t);
        wxWindow *view = nullptr;
        switch (t.kind) {
        case Kind::Group: view = new wxStaticBox(this, wxID_ANY, ToWx(t.text), r.GetPosition(), r.GetSize()); break;
        case Kind::Static:
            view = new wxStaticText(this, wxID_ANY, ToWx(t.text), r.GetPosition(), r.GetSize(),
                                    wxST_NO_AUTORESIZE |
                                        ((t.style & kStyleCentre) != 0 ? wxALIGN_CENTRE_HORIZONTAL : 0));
            break;
        case Kind::Edit: view = new EditView(this, model_, t, r); break;
        case Kind::Combo: {
            // The template's height is not used: -1 leaves the closed box's height to the toolkit.
            auto *combo = new wxComboBox(this, wxID_ANY, wxEmptyString, r.GetPosition(), wxSize(r.width, -1), 0,
                                         nullptr, wxCB_READONLY);
            const int id = t.id;
            // The model may refill its list on drop-down; Sync then copies the new items into the
            // view.
            combo->Bind(wxEVT_COMBOBOX_DROPDOWN, [this, id](wxCommandEvent &) {
                model_.DropDown(id);
                Sync();
            });
            // The user's choice is only a request. Sync afterwards sets the view to the selection
            // the model really holds.
            combo->Bind(wxEVT_COMBOBOX, [this, id, combo](wxCommandEvent &) {
                model_.SelectIndex(id, combo->GetSelection());
                Sync();
            });
            view = combo;
            break;
        }
        case Kind::Button: {
            auto *button = new wxButton(this, wxID_ANY, ToWx(t.text), r.GetPosition(), r.GetSize());
            if ((t.style & kStyleDefault) != 0)
                button->SetDefault();
            const int id = t.id;
            button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent &) {
                model_.Click(id);
                Sync();
            });
            view = button;
            break;
        }
        }
        view->SetName(ControlName(t));
        // A group box with id -1 cannot be addressed by the model, so it is built and then left
        // alone.
        if (t.id != -1 || t.kind != Kind::Group)
            views_[t.id] = view;
    }

    void SyncStatic(const Control &c, wxStaticText *view) {
        const wxString text = ToWx(c.GetWindowText());
        if (view->GetLabel() != text)
            view->SetLabel(text);
        // Zero leaves the view's present colour in place. Otherwise the value holds red in its
        // lowest byte, then green, then blue: 0x0000FF is pure red.
        if (c.GetTextColour() != 0) {
            const COLORREF rgb = c.GetTextColour();
            view->SetForegroundColour(wxColour(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
        }
        if (c.GetFont().weight >= 700 && !view->GetFont().IsSameAs(BoldFont()))
            view->SetFont(BoldFont());
        // Must follow the text and font changes, since both alter the width that is measured.
        FitText(view);
    }

    static wxFont BoldFont() {
        wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        bold.SetWeight(wxFONTWEIGHT_BOLD);
        return bold;
    }

    // A text wider than its place at this platform's font grows around its
    // centre, within the dialog, instead of being cut.
    void FitText(wxStaticText *view) {
        const int needed = view->GetTextExtent(view->GetLabel()).GetWidth() + 4;
        wxRect r = view->GetRect();
        if (needed <= r.width)
            return;
        const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
        // Limiting the width to the client width less both margins also keeps the clamp's lower
        // bound from exceeding its upper one, which std::clamp requires.
        const int width = std::min(needed, GetClientSize().GetWidth() - 2 * margin);
        const int centre = r.x + r.width / 2;
        // A text at x 100, 80 wide, that needs 120 keeps its centre at 140 and moves to x 80. Near
        // an edge the margin wins: from x 10 the centred position would be -10, and with a margin
        // of 10 it stays at 10.
        r.x = std::clamp(centre - width / 2, margin, GetClientSize().GetWidth() - margin - width);
        r.width = width;
        view->SetSize(r);
    }

    void SyncCombo(const ComboBox &c, wxComboBox *view) {
        wxArrayString items;
        for (const auto &item : c.Items())
            items.Add(ToWx(item));
        // The list is replaced only when it differs, and before the selection is compared, because
        // replacing the items discards the view's selection.
        if (view->GetStrings() != items)
            view->Set(items);
        if (view->GetSelection() != c.GetCurSel())
            view->SetSelection(c.GetCurSel());
    }

    Dialog &model_;
    // Does not own the views: they are children of this dialog, which destroys them.
    std::map<int, wxWindow *> views_;

    friend class EditView;
};

EditView::EditView(ModelDialog *parent, Dialog &model, const ControlTemplate &t, const wxRect &rect)
    : wxControl(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_SUNKEN | wxWANTS_CHARS),
      owner_(parent), model_(model), id_(t.id) {
    // wxAutoBufferedPaintDC requires this style; OnPaint then has to fill the whole background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCursor(wxCursor(wxCURSOR_IBEAM));
    Bind(wxEVT_PAINT, &EditView::OnPaint, this);
    Bind(wxEVT_KEY_DOWN, &EditView::OnKeyDown, this);
    Bind(wxEVT_CHAR, &EditView::OnChar, this);
    Bind(wxEVT_LEFT_DOWN, &EditView::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &EditView::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &EditView::OnMouse, this);
    Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent &) {}); // deliberately none
    // The caret is painted only while the control has the focus, so gaining or losing it needs a
    // repaint.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent &) { Refresh(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent &) { Refresh(); });
}

void EditView::OnPaint(wxPaintEvent &) {
    wxAutoBufferedPaintDC dc(this);
    const bool enabled = IsEnabled();
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(enabled ? wxSYS_COLOUR_WINDOW : wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    Edit *edit = ModelEdit();
    if (edit == nullptr)
        return;
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(enabled ? wxSYS_COLOUR_WINDOWTEXT : wxSYS_COLOUR_GRAYTEXT));
    const wxString shown = ToWx(edit->DisplayText());
    const int height = dc.GetCharHeight();
    const int top = (GetClientSize().GetHeight() - height) / 2;
    dc.DrawText(shown, 3, top);
    if (HasFocus() && enabled) {
        const int x = 3 + CharWidth() * edit->CaretPos();
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)));
        dc.DrawLine(x, top, x, top + height);
    }
}

void EditView::OnKeyDown(wxKeyEvent &event) {
    const int code = event.GetKeyCode();
    // wxWANTS_CHARS delivers Tab to this control instead of using it for navigation, so the focus
    // has to be moved on from here.
    if (code == WXK_TAB) {
        Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    }
    if (event.ControlDown() && (code == 'V' || code == 'v')) {
        wxString pasted;
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data))
                pasted = data.GetText();
            wxTheClipboard->Close();
        }
        // Control characters and characters that need more than one UTF-16 unit are dropped: "12",
        // a line break and "34" paste as "1234". If the clipboard cannot be opened or has no text,
        // the model receives an empty paste.
        std::u16string chars;
        for (wxUniChar c : pasted)
            if (c.GetValue() >= 0x20 && c.GetValue() <= 0xFFFF)
                chars.push_back(static_cast<char16_t>(c.GetValue()));
        model_.Paste(id_, chars);
        AfterInput();
        return;
    }
    if (const UINT vk = VirtualKeyOf(code); vk != 0) {
        model_.Key(id_, vk, event.ShiftDown());
        AfterInput();
        return;
    }
    event.Skip(); // becomes a character
}

void EditView::OnChar(wxKeyEvent &event) {
    const wxChar c = event.GetUnicodeKey();
    if (c == WXK_NONE || c < 0x20 || c > 0xFFFF || event.ControlDown()) {
        event.Skip();
        return;
    }
    model_.Type(id_, std::u16string(1, static_cast<char16_t>(c)));
    AfterInput();
}

void EditView::OnMouse(wxMouseEvent &event) {
    SetFocus();
    // Rounds to the nearest gap between characters. With a width of 8, x 30 gives (30 - 3 + 4) / 8
    // = 3, whose caret is drawn at 27, while x 32 gives 4. The 3 is the left inset used in
    // OnPaint.
    const int pos = (event.GetX() - 3 + CharWidth() / 2) / std::max(1, CharWidth());
    if (event.GetEventType() == wxEVT_LEFT_DOWN) {
        dragFrom_ = pos;
        model_.MouseSelect(id_, pos, pos);
    } else if (event.GetEventType() == wxEVT_LEFT_UP) {
        model_.MouseSelect(id_, dragFrom_ < 0 ? pos : dragFrom_, pos);
        dragFrom_ = -1;
    } else {
        model_.DoubleClick(id_, pos);
    }
    AfterInput();
}

// Runs last in the input handlers, because Sync may end the modal loop. The whole dialog is
// synchronised since typing can change other controls, such as whether a button is enabled.
void EditView::AfterInput() {
    Refresh();
    owner_->Sync();
}

// Shows the dialog in a window on this thread until the model ends it.
void ShowModelDialog(Dialog &dialog, const DialogTemplate &t) {
    // Destroyed here and now, not at the next idle time: no event loop runs
    // between dialogs to delete a closed window later.
    ModelDialog window(dialog, t);
    // The model can have ended already, while the constructor synchronised. ShowModal would then
    // start a loop that nothing has asked to end.
    if (!dialog.HasEnded())
        window.ShowModal();
}

// Once the process's exit has begun no window opens: the dialog is answered
// at once, as its Cancel would answer it, on the thread that asked.
bool CancelledAsTheProcessEnds(Dialog &dialog) {
    dialog.Escape();
    return true;
}

} // namespace

// Returns true when the dialog has been answered, including by cancelling at exit; the result
// itself stays in the model. False means no window was shown, with the last error set.
bool RunModal(Dialog &dialog) {
    const DialogTemplate *t = FindTemplate(dialog.TemplateId());
    if (t == nullptr) {
        SetLastError(kErrorNoWindowStation);
        return false;
    }
    if (lifetime::ExitHasBegun())
        return CancelledAsTheProcessEnds(dialog);
    // Captures the dialog by reference, which holds only because this function does not return
    // before the work has finished or been given up.
    const auto show = [&dialog, t] { ShowModelDialog(dialog, *t); };
    bool shown = false;
    // wxTheApp counts as the host's application only while the view's own thread has not been
    // started, so both conditions are needed.
    if (!UiThreadStarted() && wxTheApp != nullptr) {
        // The host's own application: its main thread shows the window. A
        // worker of such a host gets none: the host's main thread may be
        // waiting for that worker and would never show a window handed to it.
        shown = wxThread::IsMain();
        if (shown)
            show();
    } else {
        const UiWork outcome = RunOnUiThread(show);
        // The exit can begin after the check above, while the work waits for its thread; the
        // dialog is then cancelled here, on the calling thread.
        if (outcome == UiWork::ProcessEnding)
            return CancelledAsTheProcessEnds(dialog);
        shown = outcome == UiWork::Done;
    }
    if (!shown)
        SetLastError(kErrorNoWindowStation);
    return shown;
}

void Install() { SetModalRunner(&RunModal); }

} // namespace dlg::wxview
