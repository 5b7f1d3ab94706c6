#ifndef TOVRIK_MAINWINDOW_INITIALIZETOKENDLG_H
#define TOVRIK_MAINWINDOW_INITIALIZETOKENDLG_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "InitializeTokenPINPanels.h"

class TovrikSettings;

// The dialog shown before a token is (re-)initialized: which slot, how the
// User PIN and the SO PIN are obtained (default value, typed, or generated,
// as the settings say), and whether the token's clear-card function stays
// enabled. A title other than "Initialize Token" gives the compact layout
// of the re-initialization.
class InitializeTokenDlg : public wxDialog {
public:
    static const long ID_GBX_MAIN;
    static const long ID_LBE_NOTIFCATION0;
    static const long ID_LBE_NOTIFCATION1;
    static const long ID_GBX_USER_PIN;
    static const long ID_BTN_OK;
    static const long ID_BTN_CANCEL;
    static const long ID_CHK_ENABLE_CLEAR_CARD;
    static const long ID_GBX_SO_PIN;
    static const long ID_LINE_DIV;
    static const long ID_LBE_SLOT_DESCRIPTION;
    static const long ID_LBE_ERROR_MESSAGE;

    InitializeTokenDlg(wxWindow* parent, const wxString& title, const wxString& slotDescription,
                       TovrikSettings* settings);
    ~InitializeTokenDlg() override;

    void SetErrorMessage(const wxString& message);

    // Results, set by OK.
    wxString userPIN;
    wxString soPIN;
    bool clearCard = false;

private:
    void OnOK(wxCommandEvent& event);
    bool ValidatePINs();
    void OnEnableClearCardClick(wxCommandEvent& event);
    void ApplyCompactLayout();
    void BuildPINPanels(int userType, wxStaticBox* group);

    InitializeTokenDefaultPINPnl* userDefaultPanel = nullptr;
    InitializeTokenManualInputPINPnl* userManualPanel = nullptr;
    InitializeTokenRandomPINPnl* userRandomPanel = nullptr;
    InitializeTokenDefaultPINPnl* soDefaultPanel = nullptr;
    InitializeTokenManualInputPINPnl* soManualPanel = nullptr;
    InitializeTokenRandomPINPnl* soRandomPanel = nullptr;
    wxStaticText* errorLabel;
    wxStaticBox* soPINGroup;
    wxStaticBox* userPINGroup;
    wxButton* okButton;
    wxButton* cancelButton;
    wxCheckBox* clearCardCheckBox;
    TovrikSettings* settings;
};

#endif
