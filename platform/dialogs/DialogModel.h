/*
 * DialogModel.h - the provider's dialogs without a window system.
 *
 * A dialog is built from a template (control kind, id, text, rectangle in
 * dialog units, style) and run modally with DoModal. This headless model
 * keeps the controls' state with the platform's semantics (edit text,
 * selection and limit; sorted combo box; enabled buttons) and hands the
 * running dialog to the scripted driver (DialogDriver.h), which plays the
 * user. The view for a person (a wxWidgets window over the same model)
 * and the driver are the two modal runners; whoever runs dialogs in a
 * process installs one with SetModalRunner.
 */
#ifndef TOVRIK_DIALOG_MODEL_H
#define TOVRIK_DIALOG_MODEL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cng.h"

namespace dlg {

enum class Kind { Static, Edit, Combo, Button, Group };

// Style bits the model honours.
constexpr DWORD kStyleSorted = 0x0100;   // combo box keeps its items sorted
constexpr DWORD kStylePassword = 0x0020; // edit shows '*' for each character
constexpr DWORD kStyleDefault = 0x0001;  // default push button (Enter)
constexpr DWORD kStyleCentre = 0x0200;   // static text centred in its place

struct ControlTemplate {
    Kind kind;
    int id;
    std::u16string text;
    int x, y, cx, cy;
    DWORD style;
    const char *name = ""; // the view's control name (ID_...), for GUI tests
};

struct DialogTemplate {
    int id;
    std::u16string caption;
    int cx, cy;
    std::vector<ControlTemplate> controls;
};

// Registers a template so that dialogs can be built by resource id.
void RegisterTemplate(const DialogTemplate &t);
const DialogTemplate *FindTemplate(int id);

class Dialog;

// Runs an open dialog until it ends: shows it to a person, or plays a
// script. Answers false when it cannot run the dialog at all (no display,
// wrong thread); DoModal then answers -1 with the last error it set.
using ModalRunner = bool (*)(Dialog &dialog);
void SetModalRunner(ModalRunner runner);
// Told of every DoModal's result (the driver's record of dialogs shown).
using ModalObserver = void (*)(const Dialog &dialog, INT_PTR result);
void SetModalObserver(ModalObserver observer);

// Dialog units to pixels with the base units of the dialogs' 8-point font
// (6 x 13 pixels per 4 x 8 units).
inline int DialogUnitsToPixelsX(int x) { return x * 6 / 4; }
inline int DialogUnitsToPixelsY(int y) { return y * 13 / 8; }

struct Rect {
    int x, y, cx, cy;
};

struct FontSpec {
    std::u16string face;
    int height = 0;
    int weight = 0;
};

class Control {
public:
    Control(Dialog &owner, const ControlTemplate &t);
    virtual ~Control() = default;
    Kind GetKind() const { return kind_; }
    int GetId() const { return id_; }
    virtual std::u16string GetWindowText() const { return text_; }
    virtual void SetWindowText(const std::u16string &text) { text_ = text; }
    void EnableWindow(bool enable) { enabled_ = enable; }
    bool IsWindowEnabled() const { return enabled_; }
    DWORD GetStyle() const { return style_; }
    // Position and size in the dialog's client area, in pixels.
    Rect GetWindowRect() const { return rect_; }
    void MoveWindow(int x, int y, int cx, int cy) { rect_ = Rect{x, y, cx, cy}; }
    // What the dialog chose for drawing this control's text.
    void SetTextColour(COLORREF colour) { colour_ = colour; }
    COLORREF GetTextColour() const { return colour_; }
    void SetFont(const FontSpec &font) { font_ = font; }
    const FontSpec &GetFont() const { return font_; }

protected:
    Dialog &owner_;
    std::u16string text_;

private:
    Kind kind_;
    int id_;
    bool enabled_ = true;
    DWORD style_;
    Rect rect_;
    COLORREF colour_ = 0;
    FontSpec font_;
};

class ComboBox : public Control {
public:
    using Control::Control;
    void ResetContent();
    // Inserts in sorted position when the style says so; answers the index.
    int AddString(const std::u16string &item);
    int GetCount() const { return static_cast<int>(items_.size()); }
    int GetCurSel() const { return curSel_; }
    int SetCurSel(int index); // -1 clears; an index out of range answers -1
    std::u16string GetLBText(int index) const;
    // A drop-down list shows the selected item as its text.
    std::u16string GetWindowText() const override;
    const std::vector<std::u16string> &Items() const { return items_; }

private:
    std::vector<std::u16string> items_;
    int curSel_ = -1;
};

// Virtual-key codes the edit model handles.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;

// The modifier state the driver (or a view) reports: the high bit is set
// while Shift is held, as the platform's GetKeyState answers.
int16_t GetKeyState(int virtualKey);
void SetShiftDown(bool down);

// An edit control. Input arrives through the message hooks in the
// platform's order (key down, character, key up); a derived control may
// override a hook, call the Default* processing and add its own work.
class Edit : public Control {
public:
    using Control::Control;

    // Message hooks. Backspace arrives as the character 0x08, Delete as a key.
    virtual void OnKeyDown(UINT vk) { DefaultKeyDown(vk); }
    virtual void OnChar(char16_t ch) { DefaultChar(ch); }
    virtual void OnKeyUp(UINT) {}
    virtual void OnMouseSelect(int from, int to) { DefaultMouseSelect(from, to); }
    virtual void OnDoubleClick(int pos) { DefaultDoubleClick(pos); }
    virtual void OnPaste(const std::u16string &clipboard) { ReplaceSel(clipboard); }

    void DefaultKeyDown(UINT vk);
    void DefaultChar(char16_t ch);
    void DefaultMouseSelect(int from, int to);
    // Selects the word (a run of non-blank characters) around pos.
    void DefaultDoubleClick(int pos);

    void LimitText(int limit) { limit_ = limit; }
    int GetLimit() const { return limit_; }
    void SetSel(int start, int end);
    void GetSel(int &start, int &end) const;
    // Replaces the selection with `chars` as typing does, refusing what would
    // pass the limit. Answers whether anything changed.
    bool ReplaceSel(const std::u16string &chars);
    bool Backspace();
    bool Delete();
    // Moves the caret; with `extend` the anchor stays (Shift held).
    void MoveCaret(int pos, bool extend);
    int CaretPos() const { return caret_; }
    void SetWindowText(const std::u16string &text) override;
    // What the control shows: '*' per character for a password edit.
    std::u16string DisplayText() const;
    // Called after every change of the text (EN_UPDATE).
    std::function<void(Edit &)> onUpdate;

private:
    void Changed();
    int limit_ = 30000;
    int anchor_ = 0;
    int caret_ = 0;
};

class Button : public Control {
public:
    using Control::Control;
};

// A modal dialog. Derived classes override the handlers as they need.
class Dialog {
public:
    Dialog(int templateId, HWND parent);
    virtual ~Dialog();

    // Runs the dialog. Answers the EndDialog code, or -1 with the last error
    // set when the template is unknown.
    INT_PTR DoModal();
    void EndDialog(INT_PTR result);
    bool IsOpen() const { return running_ && !ended_; }
    bool HasEnded() const { return ended_; }
    const std::u16string &Caption() const { return caption_; }
    // The dialog's client size in pixels.
    Rect ClientRect() const { return client_; }
    const std::vector<std::unique_ptr<Control>> &Controls() const { return controls_; }
    int TemplateId() const { return templateId_; }
    HWND Parent() const { return parent_; }
    void SetIcon(int iconId, bool big);
    int SmallIcon() const { return smallIcon_; }

    Control *GetDlgItem(int id);
    template <class T> T *Item(int id) { return dynamic_cast<T *>(GetDlgItem(id)); }

    // Input from the user (the driver or a view). Disabled buttons ignore
    // clicks; Escape and the close box arrive as IDCANCEL.
    void Click(int id);
    void Escape();
    void CloseBox();
    void DropDown(int id);
    void SelectIndex(int id, int index);
    // Keyboard and mouse input to an edit control, in the platform's order.
    void Type(int id, const std::u16string &text);
    void Key(int id, UINT vk, bool shift);
    void MouseSelect(int id, int from, int to);
    void DoubleClick(int id, int pos);
    void Paste(int id, const std::u16string &clipboard);

protected:
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // Commands other than IDOK/IDCANCEL clicks.
    virtual void OnCommand(int /*id*/, int /*code*/) {}
    // Builds the control of a template entry; a dialog may return its own
    // subclass for a control (as binding a control class to an id does).
    virtual std::unique_ptr<Control> MakeControl(const ControlTemplate &t);

private:
    void BuildControls(const DialogTemplate &t);
    int templateId_;
    HWND parent_;
    std::u16string caption_;
    Rect client_{0, 0, 0, 0};
    std::vector<std::unique_ptr<Control>> controls_;
    bool running_ = false;
    bool ended_ = false;
    INT_PTR result_ = 0;
    int smallIcon_ = 0;
    int bigIcon_ = 0;
};

} // namespace dlg

#endif
