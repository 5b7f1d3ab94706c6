#ifndef TOVRIK_MAINWINDOW_INITIALIZETOKENPINPANELS_H
#define TOVRIK_MAINWINDOW_INITIALIZETOKENPINPANELS_H

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class PINRandomizer;
class TovrikSettings;

// The three ways the token initialization dialog obtains a PIN, one panel
// each. userType 1 is the User PIN, 0 the SO PIN. Every panel is 230 x 72;
// the dialog gives each a window name of its own so that the controls the
// panels share names with (ID_TXT_PIN) can be told apart.

// Shows the PIN the settings hold, masked, or plain on request.
class InitializeTokenDefaultPINPnl : public wxPanel {
public:
    static const long ID_TXT_PIN_CHAR;
    static const long ID_TXT_PIN;
    static const long ID_LBE_PIN;
    static const long ID_CHK_SHOW_CHAR;

    InitializeTokenDefaultPINPnl(wxWindow* parent, int userType, TovrikSettings* settings,
                                 wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                                 const wxSize& size = wxDefaultSize,
                                 const wxString& name = wxPanelNameStr);

private:
    void OnShowCharactersClick(wxCommandEvent& event);

    wxStaticText* pinLabel;
    wxTextCtrl* pinText;
    wxCheckBox* showCharCheckBox;
    wxTextCtrl* pinCharText;
};

// The PIN typed twice; an icon tells whether the two entries match.
class InitializeTokenManualInputPINPnl : public wxPanel {
public:
    static const long ID_TXT_PIN;
    static const long ID_TXT_VERIFY_PIN;
    static const long ID_LBE_PIN;
    static const long ID_LBE_VERIFY_PIN;
    static const long ID_IMG_CHECKER;

    InitializeTokenManualInputPINPnl(wxWindow* parent, int userType, TovrikSettings* settings,
                                     wxWindowID id = wxID_ANY,
                                     const wxPoint& pos = wxDefaultPosition,
                                     const wxSize& size = wxDefaultSize,
                                     const wxString& name = wxPanelNameStr);

    wxTextCtrl* PINField() const { return pinText; }
    wxTextCtrl* VerifyField() const { return verifyPINText; }
    // The name of the icon the checker shows: "CheckerTrue" or "CheckerFalse".
    const wxString& CheckerImageName() const { return checkerName; }

private:
    void OnPINText(wxCommandEvent& event);
    void OnVerifyPINText(wxCommandEvent& event);
    void UpdateChecker(const wxTextCtrl* changed);

    wxStaticText* pinLabel;
    wxTextCtrl* pinText;
    wxTextCtrl* verifyPINText;
    wxStaticText* verifyPINLabel;
    wxStaticBitmap* checkerImage;
    wxString checkerName;
};

// A PIN generated once, shown plain so the user can copy it.
class InitializeTokenRandomPINPnl : public wxPanel {
public:
    static const long ID_LBE_PIN;
    static const long ID_TXT_PIN;
    static const long ID_LBE_REMINDER;

    InitializeTokenRandomPINPnl(wxWindow* parent, int userType, TovrikSettings* settings,
                                wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                                const wxSize& size = wxDefaultSize,
                                const wxString& name = wxPanelNameStr);
    ~InitializeTokenRandomPINPnl() override;

    wxTextCtrl* PINField() const { return pinText; }

private:
    wxStaticText* pinLabel;
    wxTextCtrl* pinText;
    wxStaticText* reminderLabel;
    PINRandomizer* randomizer;
};

#endif
