// The properties of a secret key to create, or the label, ID and usage
// flags of one to change. Checks what was typed and hands it back in the
// public result fields; it makes no token call.
#ifndef TOVRIK_MANAGERS_SECRETKEYPROPERTIESDLG_H
#define TOVRIK_MANAGERS_SECRETKEYPROPERTIESDLG_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "SecretKeyUsage.h"
#include "tvl_pkcs11.h"

class SecretKeyPropertiesDlg : public wxDialog {
public:
    // Fills a buffer with random bytes; by default the secure generator.
    using RandomSource = std::function<void(std::uint8_t* bytes, std::size_t length)>;
    static void SetRandomSource(RandomSource source);

    // existingIds: the listed keys' ID texts, which a new ID must not
    // repeat; editIndex: the edited key's row (-1 when adding).
    SecretKeyPropertiesDlg(wxWindow* parent, const wxString& currentId, int editIndex,
                           std::vector<wxString> existingIds, bool isEdit);

    // Results, meaningful after wxID_OK. When editing, the manager sets
    // label, keyType, keyId, modifiable and usage before ShowModal.
    wxString label;
    CK_KEY_TYPE keyType = 0;
    wxString keyId;
    std::uint32_t keyIdLength = 0;
    wxString keyValue;
    std::uint32_t keyValueLength = 0;
    CK_BBOOL modifiable = CK_FALSE;
    SecretKeyUsage usage;

private:
    void OnInit(wxInitDialogEvent& event);
    void OnDialogFocus(wxFocusEvent& event);
    void LoadForEdit();
    void OnOK(wxCommandEvent& event);
    void OnRandomize(wxCommandEvent& event);
    void OnDefault(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void OnSetValueSelected(wxCommandEvent& event);
    void OnRandomSelected(wxCommandEvent& event);
    void OnKeyTypeSelected(wxCommandEvent& event);
    void OnKeyValueText(wxCommandEvent& event);
    void OnKeyIdText(wxCommandEvent& event);
    void OnKeyValueKeyDown(wxKeyEvent& event);
    void OnKeyIdKeyDown(wxKeyEvent& event);

    wxString RandomId() const;
    void SetValueMask(int typeEntry, bool keepText);
    wxString Caption() const;

    wxString currentId;
    int editIndex;
    std::vector<wxString> existingIds;
    bool isEdit;

    wxTextCtrl* labelField = nullptr;
    wxTextCtrl* idField = nullptr;
    wxChoice* typeChoice = nullptr;
    wxRadioButton* setValueRadio = nullptr;
    wxRadioButton* randomRadio = nullptr;
    wxTextCtrl* valueField = nullptr;
    wxButton* okButton = nullptr;
    wxButton* clearButton = nullptr;
    wxButton* defaultButton = nullptr;
    // Editing locks Modifiable; the usage boxes stand in the order of
    // their table.
    wxCheckBox* modifiableBox = nullptr;
    std::vector<wxCheckBox*> usageBoxes;
};

#endif
