/*
 * Shows the fields of one secret key for adding or editing and, on OK, leaves the accepted entry
 * in members that the caller reads. For an edit the caller sets those members between construction
 * and ShowModal, and OnInit copies them into the controls. While the user types, the hex rules
 * rewrite the ID and value fields after each change. Text fields are set with ChangeValue, which
 * unlike SetValue sends no text event and so cannot re-enter those handlers. OnOK has the entry
 * checked, and a refused one leaves the dialog open.
 */
#include "SecretKeyPropertiesDlg.h"

#include <wx/statbox.h>

#include <climits>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "FieldByteLimit.h"
#include "SecretKeyRules.h"
#include "TabNavigation.h"

namespace {

// Never translated: keys made here carry it whatever the language.
const char* const kDefaultLabel = "Created by Tovrik";

// Fills the buffer from OpenSSL's generator or throws, so no caller goes on with bytes that were
// not drawn. RAND_bytes returns 1 on success only, and takes the length as an int, which the
// length must therefore fit.
void SecureRandom(std::uint8_t* bytes, std::size_t length)
{
    if (RAND_bytes(bytes, static_cast<int>(length)) != 1)
        throw std::runtime_error("no random bytes");
}

// Holds the one source shared by all dialogs. As a local static it is set up on first use, so it
// does not depend on the order in which other globals are initialised.
SecretKeyPropertiesDlg::RandomSource& Random()
{
    static SecretKeyPropertiesDlg::RandomSource source = &SecureRandom;
    return source;
}

struct FlagBox {
    const char* name;
    const char* label;
    // Units of the drawn layout; DialogLayout converts them before a control is placed.
    int x, y;
    CK_BBOOL SecretKeyUsage::*flag;  // nullptr for Modifiable, which is no usage
};
// Modifiable comes first (it is the one editing locks), then the usage
// flags row by row.
const FlagBox kModifiableBox = {"ID_CHECKBOX_MODIFIABLE", wxTRANSLATE("Modifiable"), 14, 204,
                                nullptr};
// The constructor creates usageBoxes in this order, and LoadForEdit and OnOK pair usageBoxes[i]
// with kUsageBoxes[i].flag. A flag added here is thus shown, loaded and stored without further
// code.
const FlagBox kUsageBoxes[] = {
    {"ID_CHECKBOX_ENCRYPT", wxTRANSLATE("Encrypt"), 112, 204, &SecretKeyUsage::encrypt},
    {"ID_CHECKBOX_WRAP", wxTRANSLATE("Wrap"), 210, 204, &SecretKeyUsage::wrap},
    {"ID_CHECKBOX_SIGN", wxTRANSLATE("Sign"), 308, 204, &SecretKeyUsage::sign},
    {"ID_CHECKBOX_DERIVE", wxTRANSLATE("Derive"), 14, 224, &SecretKeyUsage::derive},
    {"ID_CHECKBOX_DECRYPT", wxTRANSLATE("Decrypt"), 112, 224, &SecretKeyUsage::decrypt},
    {"ID_CHECKBOX_UNWRAP", wxTRANSLATE("Unwrap"), 210, 224, &SecretKeyUsage::unwrap},
    {"ID_CHECKBOX_VERIFY", wxTRANSLATE("Verify"), 308, 224, &SecretKeyUsage::verify},
};

struct BoxInfo {
    const char* name;
    const char* label;
    int x, y, width, height;
};
// The constructor finds the Key Value group again by the name ID_STATICBOX_KEYVALUE, so that name
// has to stay the same in both places.
const BoxInfo kBoxes[] = {
    {"ID_STATICBOX_KEYLABEL", wxTRANSLATE("Key Label"), 6, 4, 372, 46},
    {"ID_STATICBOX_KEYID", wxTRANSLATE("Key ID (Maximum of 32 Bytes)"), 6, 54, 372, 58},
    {"ID_STATICBOX_KEYTYPE", wxTRANSLATE("Key Type"), 6, 116, 98, 48},
    {"ID_STATICBOX_KEYVALUE", wxTRANSLATE("Key Value"), 110, 116, 268, 64},
    {"ID_STATICBOX_KEYATTRIBUTES", wxTRANSLATE("Key Operation Attributes"), 6, 184, 372, 60},
};

// Makes room of width extra at the vertical line x: what lies right of it
// moves right, what crosses it widens, and so does the dialog.
void WidenAt(wxWindow* dialog, int x, int extra)
{
    // Zero or less means the room already suffices; the dialog is not narrowed.
    if (extra <= 0)
        return;
    // With x at 100 and extra 20, a control starting at 110 moves to 130, one reaching from 14 to
    // 370 grows by 20, and one ending at 90 stays as it is.
    for (wxWindow* child : dialog->GetChildren()) {
        const wxRect box = child->GetRect();
        if (box.x >= x)
            child->Move(box.x + extra, box.y);
        else if (box.GetRight() >= x)
            child->SetSize(box.width + extra, box.height);
    }
    const wxSize client = dialog->GetClientSize();
    dialog->SetClientSize(client.x + extra, client.y);
}

// The row of shown buttons, centred again in the dialog's width.
void CentreButtonRow(wxWindow* dialog, const std::vector<wxButton*>& buttons)
{
    // The start values are chosen so that the first shown button replaces both. If right is still
    // 0 after the loop, no button is shown and nothing moves.
    int left = INT_MAX, right = 0;
    for (wxButton* button : buttons)
        if (button->IsShown()) {
            left = std::min(left, button->GetPosition().x);
            right = std::max(right, button->GetRect().GetRight());
        }
    if (right == 0)
        return;
    // For a row from 124 to 281 in a width of 384 this gives (384 - 157) / 2 - 124 = -11, so the
    // buttons move 11 to the left.
    const int shift = (dialog->GetClientSize().x - (right - left)) / 2 - left;
    // Hidden buttons are shifted as well and keep their distance to the others.
    for (wxButton* button : buttons)
        button->Move(button->GetPosition().x + shift, button->GetPosition().y);
}

}  // namespace

// Affects dialogs that already exist too, and serves key values as well as IDs. An empty function
// brings SecureRandom back.
void SecretKeyPropertiesDlg::SetRandomSource(RandomSource source)
{
    Random() = source ? std::move(source) : RandomSource(&SecureRandom);
}

// Builds the dialog as for adding, then adapts the buttons for an edit. Widths are corrected only
// after the controls have their final labels, because the corrections measure them. The handlers
// are bound last, so the start values set here trigger none of them.
SecretKeyPropertiesDlg::SecretKeyPropertiesDlg(wxWindow* parent, const wxString& currentId,
                                               int editIndex, std::vector<wxString> existingIds,
                                               bool isEdit)
    : currentId(currentId), editIndex(editIndex), existingIds(std::move(existingIds)),
      isEdit(isEdit)
{
    Create(parent, wxID_ANY, _("Secret Key Properties"), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    SetTitle(wxString::Format("Tovrik - %s", _("Secret Key Properties")));
    const DialogLayout layout(this);
    SetClientSize(layout.Size(384, 282));

    for (const BoxInfo& box : kBoxes)
        new wxStaticBox(this, wxID_ANY, wxGetTranslation(box.label), layout.Pos(box.x, box.y),
                        layout.Size(box.width, box.height), 0, box.name);
    labelField = new wxTextCtrl(this, wxID_ANY, kDefaultLabel, layout.Pos(14, 22),
                                layout.Size(356, 21), 0, wxDefaultValidator, "ID_TEXTCTRL_KEYLABEL");
    // The token stores the label in UTF-8 in 32 bytes.
    FieldByteLimit().Attach(labelField, kSecretKeyLabelBytes);
    idField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, layout.Pos(14, 72), layout.Size(258, 32),
                             wxTE_MULTILINE | wxTE_WORDWRAP | wxTE_NO_VSCROLL, wxDefaultValidator,
                             "ID_TEXTCTRL_KEYID");
    auto* randomize = new wxButton(this, wxID_ANY, _("Randomize"), layout.Pos(280, 76),
                                   layout.Size(88, 23), 0, wxDefaultValidator, "ID_BUTTON_RANDOMIZE");
    typeChoice = new wxChoice(this, wxID_ANY, layout.Pos(14, 134), layout.Size(82, 21), 0, nullptr,
                              0, wxDefaultValidator, "ID_CBX_KEY_TYPE");
    for (const SecretKeyTypeInfo& type : kSecretKeyTypes)
        typeChoice->Append(wxGetTranslation(type.name));
    typeChoice->SetSelection(0);
    setValueRadio = new wxRadioButton(this, wxID_ANY, _("Set Value"), layout.Pos(118, 134),
                                      wxDefaultSize, wxRB_GROUP, wxDefaultValidator,
                                      "ID_RADIOBUTTON_SETVALUE");
    randomRadio = new wxRadioButton(this, wxID_ANY, _("Randomly Generated"), layout.Pos(248, 134),
                                    wxDefaultSize, 0, wxDefaultValidator, "ID_RADIOBUTTON_RANDGEN");
    randomRadio->SetValue(true);
    valueField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, layout.Pos(118, 152),
                                layout.Size(252, 21), 0, wxDefaultValidator, "ID_TEXTCTRL_KEYVALUE");
    // Entry 0 matches the type selected above. The field starts disabled because random generation
    // is preselected.
    valueField->SetMaxLength(ValueMaxLength(0));
    valueField->Disable();
    const auto addFlagBox = [&](const FlagBox& flag) {
        auto* box = new wxCheckBox(this, wxID_ANY, wxGetTranslation(flag.label),
                                   layout.Pos(flag.x, flag.y), wxDefaultSize, 0, wxDefaultValidator,
                                   flag.name);
        // Every box starts ticked; for an edit LoadForEdit replaces this with the key's own flags.
        box->SetValue(true);
        return box;
    };
    modifiableBox = addFlagBox(kModifiableBox);
    for (const FlagBox& flag : kUsageBoxes)
        usageBoxes.push_back(addFlagBox(flag));
    okButton = new wxButton(this, wxID_ANY, _("Add"), layout.Pos(71, 252), layout.Size(74, 23), 0,
                            wxDefaultValidator, "ID_BUTTON_ADD");
    clearButton = new wxButton(this, wxID_ANY, _("Clear"), layout.Pos(155, 252),
                               layout.Size(74, 23), 0, wxDefaultValidator, "ID_BUTTON_CLEAR");
    defaultButton = new wxButton(this, wxID_ANY, _("Default"), layout.Pos(239, 252),
                                 layout.Size(74, 23), 0, wxDefaultValidator, "ID_BUTTON_DEFAULT");
    if (isEdit) {
        okButton->SetLabel(_("Edit"));
        okButton->Move(layout.Pos(124, 252));
        clearButton->Move(layout.Pos(208, 252));
        defaultButton->Hide();
    }
    // The drawn choice is too narrow for its entries at this platform's
    // font, and a long radio label can pass its group's edge: make room.
    const wxRect choiceBox = typeChoice->GetRect();
    // If the choice is 82 wide and needs 100, extra is 18: the choice and its group grow by 18,
    // and the Key Value group to their right moves by 18.
    WidenAt(this, choiceBox.GetRight(), typeChoice->GetBestSize().x - choiceBox.width);
    // Placed from the real right edge of the first radio button, whose width depends on the
    // language and the font.
    randomRadio->Move(setValueRadio->GetRect().GetRight() + layout.X(12),
                      randomRadio->GetPosition().y);
    const wxWindow* valueBox = FindWindowByName("ID_STATICBOX_KEYVALUE", this);
    // The line lies just inside the group's right edge, so the group itself crosses it and widens.
    // If the radio label with its margin ends at 398 and the group at 395, extra is 3.
    WidenAt(this, valueBox->GetRect().GetRight() - layout.X(4),
            randomRadio->GetRect().x + randomRadio->GetBestSize().x + layout.X(8) -
                valueBox->GetRect().GetRight());
    // Comes after both widenings, since the row is centred in the client width they may have
    // changed.
    CentreButtonRow(this, {okButton, clearButton, defaultButton});
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);

    Bind(wxEVT_INIT_DIALOG, &SecretKeyPropertiesDlg::OnInit, this);
    // Focus events do not travel up: this is the dialog's own focus only.
    Bind(wxEVT_SET_FOCUS, &SecretKeyPropertiesDlg::OnDialogFocus, this);
    BindCancelOrClose(this, wxID_NONE);
    okButton->Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnOK, this);
    randomize->Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnRandomize, this);
    defaultButton->Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnDefault, this);
    clearButton->Bind(wxEVT_BUTTON, &SecretKeyPropertiesDlg::OnClear, this);
    setValueRadio->Bind(wxEVT_RADIOBUTTON, &SecretKeyPropertiesDlg::OnSetValueSelected, this);
    randomRadio->Bind(wxEVT_RADIOBUTTON, &SecretKeyPropertiesDlg::OnRandomSelected, this);
    typeChoice->Bind(wxEVT_CHOICE, &SecretKeyPropertiesDlg::OnKeyTypeSelected, this);
    valueField->Bind(wxEVT_TEXT, &SecretKeyPropertiesDlg::OnKeyValueText, this);
    valueField->Bind(wxEVT_TEXT_MAXLEN, &OnIgnoreEvent);
    idField->Bind(wxEVT_TEXT, &SecretKeyPropertiesDlg::OnKeyIdText, this);
    valueField->Bind(wxEVT_KEY_DOWN, &SecretKeyPropertiesDlg::OnKeyValueKeyDown, this);
    idField->Bind(wxEVT_KEY_DOWN, &SecretKeyPropertiesDlg::OnKeyIdKeyDown, this);
}

// Heads the message box of a refused entry; the dialog's own title is the same for adding and
// editing.
wxString SecretKeyPropertiesDlg::Caption() const
{
    return wxString::Format("Tovrik - %s", isEdit ? _("Edit Secret Key") : _("Add Secret Key"));
}

wxString SecretKeyPropertiesDlg::RandomId() const
{
    // An identifier, not a secret; the secure generator serves it all the same.
    std::uint8_t bytes[kMaxSecretKeyIdBytes];
    Random()(bytes, sizeof bytes);
    // The new ID is not compared with the listed ones here; OnOK passes both to
    // CheckSecretKeyEntry.
    return BytesToHexText(bytes, sizeof bytes);
}

void SecretKeyPropertiesDlg::OnInit(wxInitDialogEvent&)
{
    if (isEdit) {
        LoadForEdit();
        return;
    }
    labelField->ChangeValue(kDefaultLabel);
    idField->ChangeValue(RandomId());
}

void SecretKeyPropertiesDlg::OnDialogFocus(wxFocusEvent& event)
{
    // Nothing of the value stays selected; the caret waits at its start.
    valueField->SetSelection(0, 0);
    // The dialog still hands the focus on to its first control.
    event.Skip();
}

// Copies the caller's members into the controls and locks those an edit cannot change, which
// leaves the label, the ID and the usage boxes open.
void SecretKeyPropertiesDlg::LoadForEdit()
{
    labelField->ChangeValue(label);
    idField->ChangeValue(keyId);
    const int entry = SecretKeyTypeEntry(keyType);
    // A negative entry stands for a type that the table does not hold; the choice then shows
    // nothing.
    typeChoice->SetSelection(entry >= 0 ? entry : wxNOT_FOUND);
    typeChoice->Disable();
    setValueRadio->SetValue(false);
    randomRadio->SetValue(false);
    setValueRadio->Disable();
    randomRadio->Disable();
    // The value of an existing key is never shown.
    wxString hidden = ValueMask(keyType == CKK_DES ? 0 : 1);
    // A mask of "00 00" becomes "XX XX". DES takes the mask of entry 0, any other type that of
    // entry 1, so the text tells nothing about the key itself.
    hidden.Replace("0", "X");
    // The constructor set the limit for entry 0; it is lifted so that a longer mask fits whole.
    valueField->SetMaxLength(0);
    valueField->ChangeValue(hidden);
    valueField->Disable();
    modifiableBox->SetValue(modifiable != CK_FALSE);
    modifiableBox->Disable();
    for (size_t i = 0; i < usageBoxes.size(); ++i)
        usageBoxes[i]->SetValue(usage.*kUsageBoxes[i].flag != CK_FALSE);
}

void SecretKeyPropertiesDlg::OnRandomize(wxCommandEvent&)
{
    idField->ChangeValue(RandomId());
}

void SecretKeyPropertiesDlg::OnDefault(wxCommandEvent&)
{
    labelField->ChangeValue(kDefaultLabel);
    // Type, value source, ID and Modifiable go back to their defaults only when a key is being
    // added.
    if (!isEdit) {
        typeChoice->SetSelection(0);
        // Set directly: the radio handlers do not run, so the value field
        // keeps its enabled state.
        randomRadio->SetValue(true);
        valueField->ChangeValue(wxEmptyString);
        idField->ChangeValue(RandomId());
        modifiableBox->SetValue(true);
    }
    for (wxCheckBox* box : usageBoxes)
        box->SetValue(true);
}

// Empties the three text fields; the type, the radio buttons and the boxes keep their state.
void SecretKeyPropertiesDlg::OnClear(wxCommandEvent&)
{
    idField->ChangeValue(wxEmptyString);
    labelField->ChangeValue(wxEmptyString);
    valueField->ChangeValue(wxEmptyString);
}

void SecretKeyPropertiesDlg::OnRandomSelected(wxCommandEvent&)
{
    // Typed digits are dropped, as a random value is drawn only in OnOK, when the type is final.
    valueField->ChangeValue(wxEmptyString);
    valueField->Disable();
}

// Fits the value field to the given type entry. Without keepText it starts from a fresh mask; with
// it the digits already typed survive a change of type and are cut or extended to suit.
void SecretKeyPropertiesDlg::SetValueMask(int typeEntry, bool keepText)
{
    const long maxLength = ValueMaxLength(typeEntry);
    wxString text = keepText ? valueField->GetValue() : ValueMask(typeEntry);
    // For a longer type eight zero bytes are appended to a text that is too short: 23 characters,
    // which hold eight bytes, become 47, which hold sixteen. For entry 0 a text above the limit is
    // cut to one character below it.
    if (keepText) {
        if (typeEntry == 0 && static_cast<long>(text.length()) > maxLength)
            text = text.Left(maxLength - 1);
        else if (typeEntry != 0 && static_cast<long>(text.length()) < maxLength - 1)
            text += " 00 00 00 00 00 00 00 00";
    }
    // GTK holds a text to the limit in force: the limit is lifted while the
    // text changes, and set again once the text fits it.
    valueField->SetMaxLength(0);
    valueField->ChangeValue(text);
    valueField->SetMaxLength(maxLength);
    valueField->SetInsertionPointEnd();
    valueField->SetFocus();
}

void SecretKeyPropertiesDlg::OnSetValueSelected(wxCommandEvent&)
{
    // Must come first: SetValueMask gives the field the focus, which a disabled control cannot
    // take.
    valueField->Enable();
    // With no type selected GetSelection gives -1, and std::max turns that into entry 0, so the
    // mask and the limit are never asked for a negative entry.
    SetValueMask(std::max(typeChoice->GetSelection(), 0), false);
}

void SecretKeyPropertiesDlg::OnKeyTypeSelected(wxCommandEvent&)
{
    // With random generation the field plays no part; OnOK takes the length from the chosen type.
    if (!setValueRadio->GetValue())
        return;
    SetValueMask(std::max(typeChoice->GetSelection(), 0), true);
}

void SecretKeyPropertiesDlg::OnKeyValueText(wxCommandEvent&)
{
    const HexEdit edit = ApplyHexEditRules(HexField::Value, valueField->GetValue(),
                                           valueField->GetInsertionPoint(),
                                           ValueMaxLength(std::max(typeChoice->GetSelection(), 0)));
    valueField->ChangeValue(edit.text);
    // Replacing the text loses the caret position, so the one worked out by the rules is set
    // afterwards.
    valueField->SetInsertionPoint(edit.caret);
}

void SecretKeyPropertiesDlg::OnKeyIdText(wxCommandEvent&)
{
    HexEdit edit = ApplyHexEditRules(HexField::Id, idField->GetValue(),
                                     idField->GetInsertionPoint(), kMaxSecretKeyIdChars);
    // GTK keeps no maximum length on a multi-line field.
    if (edit.text.length() > kMaxSecretKeyIdChars)
        edit.text.Truncate(kMaxSecretKeyIdChars);
    idField->ChangeValue(edit.text);
    // The cut above can leave the text shorter than the caret from the rules: a caret of 97 in a
    // text cut to 95 characters is set to 95.
    idField->SetInsertionPoint(std::min<long>(edit.caret, edit.text.length()));
}

void SecretKeyPropertiesDlg::OnKeyValueKeyDown(wxKeyEvent& event)
{
    if (MoveFocusOnTab(event))
        return;
    long from = 0, to = 0;
    valueField->GetSelection(&from, &to);
    // Typing never replaces a selection of the value.
    if (from != to)
        valueField->SetSelection(from, from);
    // A key-down event that is not skipped does not reach the control, so a key HexKeyPasses
    // refuses types nothing.
    if (HexKeyPasses(HexField::Value, event.GetKeyCode(), event.ShiftDown()))
        event.Skip();
}

// Unlike in the value field, a selection is left alone here, so typing can replace it.
void SecretKeyPropertiesDlg::OnKeyIdKeyDown(wxKeyEvent& event)
{
    if (MoveFocusOnTab(event))
        return;
    if (HexKeyPasses(HexField::Id, event.GetKeyCode(), event.ShiftDown()))
        event.Skip();
}

// Gathers the controls into one entry and has CheckSecretKeyEntry judge it. A refusal shows its
// message, puts the focus on the field concerned and keeps the dialog open with the members
// unchanged; otherwise the members are filled and the dialog ends.
void SecretKeyPropertiesDlg::OnOK(wxCommandEvent&)
{
    SecretKeyEntry entry;
    entry.id = idField->GetValue();
    entry.label = labelField->GetValue();
    entry.value = valueField->GetValue();
    entry.adding = !isEdit;
    entry.setValue = setValueRadio->GetValue();
    // For an edit the key's own ID is among existingIds, at this index; when adding the index is
    // -1.
    entry.editIndex = editIndex;
    entry.existingIds = existingIds;
    const EntryRefusal refusal = CheckSecretKeyEntry(entry);
    if (refusal.message != nullptr) {
        ShowMessageBox(wxGetTranslation(refusal.message), Caption(), wxOK | wxICON_EXCLAMATION);
        wxTextCtrl* field = refusal.focus == EntryField::Label   ? labelField
                            : refusal.focus == EntryField::Value ? valueField
                                                                 : idField;
        field->SetFocus();
        return;
    }
    keyId = entry.id;
    label = entry.label;
    keyIdLength = HexIdLength(entry.id);
    // Reset first, because an edit fills none of these four; its caller reads only the label, the
    // ID with its length and the usage flags.
    keyType = 0;
    keyValueLength = 0;
    keyValue.clear();
    modifiable = CK_FALSE;
    if (!isEdit) {
        const int typeEntry = typeChoice->GetSelection();
        if (typeEntry >= 0) {
            keyType = kSecretKeyTypes[typeEntry].keyType;
            keyValueLength = kSecretKeyTypes[typeEntry].valueLength;
        }
        if (entry.setValue) {
            keyValue = entry.value.Upper();
        } else {
            // Sized by the table's length for the chosen type, the same number the caller gets as
            // keyValueLength.
            std::vector<std::uint8_t> value(keyValueLength);
            // If the source throws, EndModal is not reached, so no entry without a proper value is
            // reported as accepted.
            Random()(value.data(), value.size());
            keyValue = BytesToHexText(value.data(), value.size());
            // Only the hex text is passed on. The raw bytes are wiped with OPENSSL_cleanse, since
            // the compiler may drop an ordinary overwrite of memory that is about to be freed.
            OPENSSL_cleanse(value.data(), value.size());
        }
        modifiable = modifiableBox->GetValue() ? CK_TRUE : CK_FALSE;
    }
    for (size_t i = 0; i < usageBoxes.size(); ++i)
        usage.*kUsageBoxes[i].flag = usageBoxes[i]->GetValue() ? CK_TRUE : CK_FALSE;
    // Comes last, because the caller reads the members as soon as ShowModal returns.
    EndModal(wxID_OK);
}
