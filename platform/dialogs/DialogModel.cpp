/*
 * Models dialogs without a screen. DoModal looks up a registered template, builds the controls,
 * calls OnInitDialog and hands the dialog to the installed runner, which plays the user through
 * calls such as Click, Type and Key. Those act only while the dialog is open and pass the input to
 * its handlers or controls, until EndDialog fixes the result that DoModal returns and shows to the
 * observer. Templates have to be registered first, and without a runner a dialog that OnInitDialog
 * leaves open ends with -1.
 */
#include "DialogModel.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "KeptThroughExit.h"
#include "LastError.h"

namespace dlg {

namespace {
std::mutex templateLock;
// Lives through the process's exit: other threads may still build dialogs
// while it ends (see KeptThroughExit.h).
std::map<int, DialogTemplate> &Templates() {
    static lifetime::KeptThroughExit<std::map<int, DialogTemplate>> templates;
    return templates.Get();
}
constexpr DWORD kErrorResourceTypeNotFound = 1813;
constexpr DWORD kErrorNoWindowStation = 1400; // no one can show a window here

// Atomic because one thread may install a hook while another is inside DoModal.
std::atomic<ModalRunner> modalRunner{nullptr};
std::atomic<ModalObserver> modalObserver{nullptr};
ModalRunner CurrentRunner() { return modalRunner.load(); }
} // namespace

void SetModalRunner(ModalRunner runner) { modalRunner.store(runner); }
void SetModalObserver(ModalObserver observer) { modalObserver.store(observer); }

void RegisterTemplate(const DialogTemplate &t) {
    std::lock_guard<std::mutex> guard(templateLock);
    Templates()[t.id] = t;
}

// The pointer is used after the lock is released. That works because adding to a std::map does not
// move its other entries; registering the same id again rewrites the entry it points to.
const DialogTemplate *FindTemplate(int id) {
    std::lock_guard<std::mutex> guard(templateLock);
    auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : &it->second;
}

// ---- controls -------------------------------------------------------------

Control::Control(Dialog &owner, const ControlTemplate &t)
    : owner_(owner), text_(t.text), kind_(t.kind), id_(t.id), style_(t.style),
      rect_{DialogUnitsToPixelsX(t.x), DialogUnitsToPixelsY(t.y), DialogUnitsToPixelsX(t.cx),
            DialogUnitsToPixelsY(t.cy)} {}

void ComboBox::ResetContent() {
    items_.clear();
    // -1 stands for no selection, and GetLBText turns it into an empty text.
    curSel_ = -1;
}

int ComboBox::AddString(const std::u16string &item) {
    auto pos = items_.end();
    // In a sorted box a new item goes after any equal ones, ordered by code unit, so "Z" comes
    // before "a". Other boxes append.
    if ((GetStyle() & kStyleSorted) != 0)
        pos = std::upper_bound(items_.begin(), items_.end(), item);
    // Worked out before the insertion, which invalidates pos.
    const int index = static_cast<int>(pos - items_.begin());
    items_.insert(pos, item);
    // With B and D in the box and D selected at 1, adding C at 1 pushes D to 2, and the selection
    // follows it. With no selection, -1 is below any index and stays.
    if (curSel_ >= index)
        ++curSel_; // the selected item moved down
    return index;
}

int ComboBox::SetCurSel(int index) {
    if (index < 0 || index >= GetCount()) {
        curSel_ = -1;
        return -1;
    }
    curSel_ = index;
    return index;
}

std::u16string ComboBox::GetLBText(int index) const {
    return (index >= 0 && index < GetCount()) ? items_[index] : std::u16string();
}

std::u16string ComboBox::GetWindowText() const { return GetLBText(curSel_); }

void Edit::SetSel(int start, int end) {
    const int n = static_cast<int>(text_.size());
    // Collapses the selection onto the caret, which does not move.
    if (start < 0) { // the platform's "remove the selection"
        anchor_ = caret_;
        return;
    }
    // A negative end means the end of the text, so SetSel(0, -1) selects everything.
    if (end < 0 || end > n)
        end = n;
    anchor_ = std::min(start, n);
    caret_ = end;
}

// The anchor is where the selection began and the caret is its moving end, which may lie before
// it; callers get them in order. Equal values mean no selection.
void Edit::GetSel(int &start, int &end) const {
    start = std::min(anchor_, caret_);
    end = std::max(anchor_, caret_);
}

// Typing and replacing share this path. With limit 5, text "abcd" and "bc" selected, two units are
// kept, leaving room for three: inserting "wxyz" gives "awxyd". If nothing fits, a selection is
// still removed.
bool Edit::ReplaceSel(const std::u16string &chars) {
    int start, end;
    GetSel(start, end);
    const int kept = static_cast<int>(text_.size()) - (end - start);
    // SetWindowText does not apply the limit, so the kept text may exceed it; a negative room
    // would turn into a huge length in the cast below.
    const int room = std::max(0, limit_ - kept);
    const std::u16string fitted = chars.substr(0, static_cast<std::size_t>(room));
    if (fitted.empty() && start == end)
        return false; // the limit refuses without a change notification
    text_.replace(start, end - start, fitted);
    // The caret is placed before Changed runs, so the update handler sees a consistent text and
    // selection.
    caret_ = anchor_ = start + static_cast<int>(fitted.size());
    Changed();
    return true;
}

bool Edit::Backspace() {
    int start, end;
    GetSel(start, end);
    if (start == end) {
        if (start == 0)
            return false;
        // Without a selection, the range grows to take in the one unit before the caret; at the
        // start of the text there is none and no change is reported.
        --start;
    }
    text_.erase(start, end - start);
    caret_ = anchor_ = start;
    Changed();
    return true;
}

bool Edit::Delete() {
    int start, end;
    GetSel(start, end);
    if (start == end) {
        if (end >= static_cast<int>(text_.size()))
            return false;
        ++end;
    }
    text_.erase(start, end - start);
    caret_ = anchor_ = start;
    Changed();
    return true;
}

void Edit::MoveCaret(int pos, bool extend) {
    // Clamping lets callers pass a position just outside the text: left from 0 asks for -1 and
    // stays at 0.
    caret_ = std::clamp(pos, 0, static_cast<int>(text_.size()));
    if (!extend)
        anchor_ = caret_;
}

// Ignores the limit and reports a change even if the text is the same, so an update handler that
// calls this must end the recursion itself.
void Edit::SetWindowText(const std::u16string &text) {
    text_ = text;
    caret_ = anchor_ = 0;
    Changed();
}

std::u16string Edit::DisplayText() const {
    // One star per code unit, so the length matches the real text while the text itself stays
    // hidden.
    if ((GetStyle() & kStylePassword) != 0)
        return std::u16string(text_.size(), u'*');
    return text_;
}

void Edit::Changed() {
    if (onUpdate)
        onUpdate(*this);
}

namespace {
// Kept per thread, so dialogs driven on different threads do not see each other's Shift key.
thread_local bool shiftDown = false;
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
} // namespace

int16_t GetKeyState(int virtualKey) {
    const bool shiftKey = virtualKey == static_cast<int>(VK_SHIFT) || virtualKey == static_cast<int>(VK_LSHIFT) ||
                          virtualKey == static_cast<int>(VK_RSHIFT);
    // A held key is reported in the top bit, which also makes the value negative; keys other than
    // Shift always read as up.
    return (shiftKey && shiftDown) ? static_cast<int16_t>(0x8000) : 0;
}

void SetShiftDown(bool down) { shiftDown = down; }

// Backspace is not handled here: Dialog::Key sends it as a character, which DefaultChar acts on.
void Edit::DefaultKeyDown(UINT vk) {
    const bool extend = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (vk) {
    case VK_LEFT: MoveCaret(CaretPos() - 1, extend); break;
    case VK_RIGHT: MoveCaret(CaretPos() + 1, extend); break;
    case VK_HOME: MoveCaret(0, extend); break;
    case VK_END: MoveCaret(static_cast<int>(text_.size()), extend); break;
    case VK_DELETE: Delete(); break;
    default: break;
    }
}

void Edit::DefaultChar(char16_t ch) {
    // Backspace lies below 0x20, so it has to be tested before the printable range; other control
    // characters are dropped.
    if (ch == VK_BACK)
        Backspace();
    else if (ch >= 0x20)
        ReplaceSel(std::u16string(1, ch));
}

void Edit::DefaultMouseSelect(int from, int to) {
    const int n = static_cast<int>(text_.size());
    anchor_ = std::clamp(from, 0, n);
    caret_ = std::clamp(to, 0, n);
}

// Selects the run of non-blank units around pos. In "foo bar", position 5 widens to 4 and 7, which
// is "bar"; position 3, the blank, selects "foo" before it.
void Edit::DefaultDoubleClick(int pos) {
    const int n = static_cast<int>(text_.size());
    int start = std::clamp(pos, 0, n);
    int end = start;
    while (start > 0 && !IsBlank(text_[start - 1]))
        --start;
    while (end < n && !IsBlank(text_[end]))
        ++end;
    anchor_ = start;
    caret_ = end;
}

// ---- dialog -----------------------------------------------------------------

Dialog::Dialog(int templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() = default;

std::unique_ptr<Control> Dialog::MakeControl(const ControlTemplate &t) {
    switch (t.kind) {
    case Kind::Combo: return std::make_unique<ComboBox>(*this, t);
    case Kind::Edit: return std::make_unique<Edit>(*this, t);
    case Kind::Button: return std::make_unique<Button>(*this, t);
    // Labels and group boxes need no behaviour of their own, so they use the base class created
    // below.
    case Kind::Static:
    case Kind::Group: break;
    }
    return std::make_unique<Control>(*this, t);
}

void Dialog::BuildControls(const DialogTemplate &t) {
    caption_ = t.caption;
    client_ = Rect{0, 0, DialogUnitsToPixelsX(t.cx), DialogUnitsToPixelsY(t.cy)};
    // Destroys the controls of an earlier run, so a pointer obtained from GetDlgItem must not be
    // kept from one DoModal to the next.
    controls_.clear();
    for (const ControlTemplate &ct : t.controls)
        controls_.push_back(MakeControl(ct));
}

INT_PTR Dialog::DoModal() {
    const DialogTemplate *t = FindTemplate(templateId_);
    // Returns before any state changes, so a missing template is not reported to the observer.
    if (t == nullptr) {
        SetLastError(kErrorResourceTypeNotFound);
        return -1;
    }
    BuildControls(*t);
    running_ = true;
    // Resets the previous outcome so the same object can be shown again; EndDialog would otherwise
    // ignore the new result.
    ended_ = false;
    result_ = 0;
    OnInitDialog();
    // OnInitDialog may already have ended the dialog, in which case the runner is not called and
    // that result stands.
    if (!ended_) {
        ModalRunner runner = CurrentRunner();
        if (runner == nullptr)
            SetLastError(kErrorNoWindowStation);
        if (runner == nullptr || !runner(*this)) {
            // Set directly because EndDialog does nothing on an ended dialog, whereas a runner
            // that returns false must yield -1 in any case.
            ended_ = true;
            result_ = -1;
        }
    }
    running_ = false;
    // Loads the pointer once, so the value tested is the value called even if another thread
    // changes the observer.
    if (ModalObserver observer = modalObserver.load(); observer != nullptr)
        observer(*this, result_);
    return result_;
}

// The first result wins. This only marks the dialog as ended; the runner has to notice it through
// IsOpen and return.
void Dialog::EndDialog(INT_PTR result) {
    if (ended_)
        return;
    ended_ = true;
    result_ = result;
}

void Dialog::SetIcon(int iconId, bool big) { (big ? bigIcon_ : smallIcon_) = iconId; }

// Searches in template order, so the first of several controls with the same id is found. The
// dialog keeps ownership.
Control *Dialog::GetDlgItem(int id) {
    for (auto &c : controls_)
        if (c->GetId() == id)
            return c.get();
    return nullptr;
}

void Dialog::Click(int id) {
    if (!IsOpen())
        return;
    Control *c = GetDlgItem(id);
    // Only an existing, disabled control blocks the click; an id without a control still goes
    // through, so OK and Cancel work without buttons.
    if (c != nullptr && !c->IsWindowEnabled())
        return;
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
    else
        OnCommand(id, BN_CLICKED);
}

// Unlike Click, this does not look at the state of a Cancel button.
void Dialog::Escape() {
    if (IsOpen())
        OnCancel();
}

void Dialog::CloseBox() {
    if (IsOpen())
        OnCancel();
}

// Only sends the notification, which gives the dialog's handler the chance to fill the list before
// a script selects from it.
void Dialog::DropDown(int id) {
    if (IsOpen() && dynamic_cast<ComboBox *>(GetDlgItem(id)) != nullptr)
        OnCommand(id, CBN_DROPDOWN);
}

void Dialog::SelectIndex(int id, int index) {
    // Sets the selection without sending a command; an index out of range clears it.
    if (auto *combo = Item<ComboBox>(id); combo != nullptr && IsOpen())
        combo->SetCurSel(index);
}

void Dialog::Type(int id, const std::u16string &text) {
    Edit *edit = Item<Edit>(id);
    if (edit == nullptr || !IsOpen() || !edit->IsWindowEnabled())
        return;
    // A character's handler may end the dialog, and the rest of the text is then dropped.
    for (char16_t ch : text) {
        edit->OnChar(ch);
        if (!IsOpen())
            return;
    }
}

// Plays one key press in order: key down, the character for Backspace, then key up, checking in
// between whether a handler closed the dialog. Shift is set only after the early return, so
// nothing has to be undone there.
void Dialog::Key(int id, UINT vk, bool shift) {
    Edit *edit = Item<Edit>(id);
    if (edit == nullptr || !IsOpen() || !edit->IsWindowEnabled())
        return;
    SetShiftDown(shift);
    edit->OnKeyDown(vk);
    if (vk == VK_BACK && IsOpen())
        edit->OnChar(static_cast<char16_t>(VK_BACK));
    if (IsOpen())
        edit->OnKeyUp(vk);
    // The flag belongs to the thread, not the dialog, so leaving it set would make later arrow
    // keys extend a selection.
    SetShiftDown(false);
}

void Dialog::MouseSelect(int id, int from, int to) {
    if (Edit *edit = Item<Edit>(id); edit != nullptr && IsOpen() && edit->IsWindowEnabled())
        edit->OnMouseSelect(from, to);
}

void Dialog::DoubleClick(int id, int pos) {
    if (Edit *edit = Item<Edit>(id); edit != nullptr && IsOpen() && edit->IsWindowEnabled())
        edit->OnDoubleClick(pos);
}

// The whole text arrives in one OnPaste call, not character by character as in Type.
void Dialog::Paste(int id, const std::u16string &clipboard) {
    if (Edit *edit = Item<Edit>(id); edit != nullptr && IsOpen() && edit->IsWindowEnabled())
        edit->OnPaste(clipboard);
}

} // namespace dlg
