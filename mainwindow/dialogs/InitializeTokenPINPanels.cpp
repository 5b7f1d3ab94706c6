/*
 * Builds the three panels for obtaining a PIN, each laying out its controls in its constructor for
 * one userType: 0 selects the SO PIN texts and settings, and other values select those of the User
 * PIN. The default panel copies the PIN from the settings, the manual panel compares two typed
 * entries on each edit, and the random panel generates its PIN while it is being constructed. The
 * settings are read only during construction, so a later change to them does not reach an existing
 * panel.
 */
#include "InitializeTokenPINPanels.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <stdexcept>

#include "DialogLayout.h"
#include "ImageResources.h"
#include "WindowIds.h"
#include "PINRandomizer.h"
#include "TovrikSettings.h"

// Ids belong to the class, not the instance: a User and an SO panel of one class carry the same
// ids, so a lookup by id has to start from the panel wanted.
const long InitializeTokenDefaultPINPnl::ID_TXT_PIN_CHAR = NewWindowId();
const long InitializeTokenDefaultPINPnl::ID_TXT_PIN = NewWindowId();
const long InitializeTokenDefaultPINPnl::ID_LBE_PIN = NewWindowId();
const long InitializeTokenDefaultPINPnl::ID_CHK_SHOW_CHAR = NewWindowId();

const long InitializeTokenManualInputPINPnl::ID_TXT_PIN = NewWindowId();
const long InitializeTokenManualInputPINPnl::ID_TXT_VERIFY_PIN = NewWindowId();
const long InitializeTokenManualInputPINPnl::ID_LBE_PIN = NewWindowId();
const long InitializeTokenManualInputPINPnl::ID_LBE_VERIFY_PIN = NewWindowId();
const long InitializeTokenManualInputPINPnl::ID_IMG_CHECKER = NewWindowId();

const long InitializeTokenRandomPINPnl::ID_LBE_PIN = NewWindowId();
const long InitializeTokenRandomPINPnl::ID_TXT_PIN = NewWindowId();
const long InitializeTokenRandomPINPnl::ID_LBE_REMINDER = NewWindowId();

namespace {

// The panels' drawn size; each scales it with its dialog's font.
constexpr int kPanelWidth = 230;
constexpr int kPanelHeight = 72;

wxString PINLabelText(int userType)
{
    return userType == 0 ? _("SO PIN:") : _("User PIN:");
}

}  // namespace

// --- default PIN

InitializeTokenDefaultPINPnl::InitializeTokenDefaultPINPnl(wxWindow* parent, int userType,
                                                           TovrikSettings* settings,
                                                           wxWindowID id, const wxPoint& pos,
                                                           const wxSize&, const wxString& name)
{
    // The scale comes from the parent because this panel has no window until Create has run.
    // Create must also come before the first child control. The size argument is ignored in favour
    // of the fixed one.
    const DialogLayout layout(parent);
    Create(parent, id, pos, layout.Size(kPanelWidth, kPanelHeight), wxTAB_TRAVERSAL, name);
    const wxString pin =
        userType == 0 ? settings->GetSOPINDefaultValue() : settings->GetUserPINDefaultValue();

    // Two read-only fields with the same text lie on the same spot, one plain and one masked.
    // Showing one and hiding the other avoids changing the password style of a live control. The
    // plain one starts hidden, in step with the unticked check box.
    pinCharText = new wxTextCtrl(this, ID_TXT_PIN_CHAR, pin, layout.Pos(54, 18), layout.Size(172, 21),
                                 wxTE_READONLY, wxDefaultValidator, "ID_TXT_PIN_CHAR");
    pinCharText->Hide();
    pinText = new wxTextCtrl(this, ID_TXT_PIN, pin, layout.Pos(54, 18), layout.Size(172, 21),
                             wxTE_READONLY | wxTE_PASSWORD, wxDefaultValidator, "ID_TXT_PIN");
    pinLabel = new wxStaticText(this, ID_LBE_PIN, PINLabelText(userType), layout.Pos(6, 22),
                                layout.Size(48, 13), 0, "ID_LBE_PIN");
    showCharCheckBox = new wxCheckBox(this, ID_CHK_SHOW_CHAR, _("Show Characters"),
                                      layout.Pos(56, 46), layout.Size(168, 13), 0, wxDefaultValidator,
                                      "ID_CHK_SHOW_CHAR");
    showCharCheckBox->Bind(wxEVT_CHECKBOX, &InitializeTokenDefaultPINPnl::OnShowCharactersClick,
                           this);
}

void InitializeTokenDefaultPINPnl::OnShowCharactersClick(wxCommandEvent&)
{
    const bool plain = showCharCheckBox->IsChecked();
    pinText->Show(!plain);
    pinCharText->Show(plain);
}

// --- manual input

InitializeTokenManualInputPINPnl::InitializeTokenManualInputPINPnl(wxWindow* parent, int userType,
                                                                   TovrikSettings* settings,
                                                                   wxWindowID id,
                                                                   const wxPoint& pos,
                                                                   const wxSize&,
                                                                   const wxString& name)
{
    const DialogLayout layout(parent);
    Create(parent, id, pos, layout.Size(kPanelWidth, kPanelHeight), wxTAB_TRAVERSAL, name);
    const bool so = userType == 0;

    pinText = new wxTextCtrl(this, ID_TXT_PIN, wxEmptyString, layout.Pos(96, 14), layout.Size(104, 21),
                             wxTE_PASSWORD, wxDefaultValidator, "ID_TXT_PIN");
    verifyPINText = new wxTextCtrl(this, ID_TXT_VERIFY_PIN, wxEmptyString, layout.Pos(96, 42),
                                   layout.Size(104, 21), wxTE_PASSWORD, wxDefaultValidator,
                                   "ID_TXT_VERIFY_PIN");
    // Without wxST_NO_AUTORESIZE the label would shrink to its text and lose its right alignment.
    // At its full width it ends at 8 + 84 = 92, just left of the fields at 96.
    pinLabel = new wxStaticText(this, ID_LBE_PIN, PINLabelText(userType), layout.Pos(8, 18),
                                layout.Size(84, 13), wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "ID_LBE_PIN");
    verifyPINLabel = new wxStaticText(this, ID_LBE_VERIFY_PIN,
                                      so ? _("Verify SO PIN:") : _("Verify User PIN:"),
                                      layout.Pos(8, 46), layout.Size(84, 13),
                                      wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "ID_LBE_VERIFY_PIN");
    // Two empty fields match, so the name starts as "CheckerTrue", but the icon stays hidden until
    // the user types.
    checkerName = "CheckerTrue";
    checkerImage = new wxStaticBitmap(this, ID_IMG_CHECKER, LoadBitmapResource(checkerName),
                                      layout.Pos(200, 37), wxSize(16, 16), 0, "ID_IMG_CHECKER");
    checkerImage->Hide();

    // The test for a positive limit precedes the cast, so a negative setting also gives 16 and not
    // a huge unsigned number. A limit of 8 stays 8.
    const int limit = so ? settings->GetSOPINMaxLength() : settings->GetUserPINMaxLength();
    // A limit of zero would mean "no limit" to the toolkit; the token takes
    // at most 16 characters anyway.
    const unsigned long typingLimit = limit > 0 ? static_cast<unsigned long>(limit) : 16;
    pinText->SetMaxLength(typingLimit);
    verifyPINText->SetMaxLength(typingLimit);

    pinText->Bind(wxEVT_TEXT, &InitializeTokenManualInputPINPnl::OnPINText, this);
    verifyPINText->Bind(wxEVT_TEXT, &InitializeTokenManualInputPINPnl::OnVerifyPINText, this);
}

void InitializeTokenManualInputPINPnl::OnPINText(wxCommandEvent&)
{
    UpdateChecker(pinText);
}

void InitializeTokenManualInputPINPnl::OnVerifyPINText(wxCommandEvent&)
{
    UpdateChecker(verifyPINText);
}

// Both handlers end here, and the whole of both fields is compared whichever one changed. With
// "1234" above, typing "12" below shows "CheckerFalse", and completing it to "1234" shows
// "CheckerTrue". Once shown, the icon is not hidden again, even when both fields are emptied.
void InitializeTokenManualInputPINPnl::UpdateChecker(const wxTextCtrl* changed)
{
    // Only the user's typing moves the icon, not a value set by the program.
    if (!changed->IsModified())
        return;
    checkerName = pinText->GetValue() == verifyPINText->GetValue() ? "CheckerTrue" : "CheckerFalse";
    checkerImage->SetBitmap(LoadBitmapResource(checkerName));
    checkerImage->Show();
}

// --- random PIN

InitializeTokenRandomPINPnl::InitializeTokenRandomPINPnl(wxWindow* parent, int userType,
                                                         TovrikSettings* settings, wxWindowID id,
                                                         const wxPoint& pos, const wxSize&,
                                                         const wxString& name)
    : randomizer(new PINRandomizer(settings, userType))
{
    const DialogLayout layout(parent);
    Create(parent, id, pos, layout.Size(kPanelWidth, kPanelHeight), wxTAB_TRAVERSAL, name);
    const bool so = userType == 0;

    pinLabel = new wxStaticText(this, ID_LBE_PIN, PINLabelText(userType), layout.Pos(6, 16),
                                layout.Size(48, 13), 0, "ID_LBE_PIN");
    pinText = new wxTextCtrl(this, ID_TXT_PIN, wxEmptyString, layout.Pos(54, 12), layout.Size(172, 21),
                             wxTE_READONLY, wxDefaultValidator, "ID_TXT_PIN");
    reminderLabel = new wxStaticText(
        this, ID_LBE_REMINDER,
        so ? _("Make sure to copy and save this randomly\ngenerated SO PIN in a safe place.")
           : _("Make sure to copy and save this randomly\ngenerated User PIN in a safe place."),
        layout.Pos(0, 36), layout.Size(230, 28), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
        "ID_LBE_REMINDER");
    reminderLabel->SetForegroundColour(wxColour(255, 0, 0));

    const int length = so ? settings->GetRandomSOPINLength() : settings->GetRandomUserPINLength();
    // Generate runs before ChangeValue, so when it throws the field keeps its initial empty text
    // and the panel is still complete. ChangeValue sends no text event, unlike SetValue.
    try {
        pinText->ChangeValue(randomizer->Generate(length));
    } catch (const std::runtime_error& error) {
        // Without the system's random source no PIN is offered; the token
        // then refuses the empty PIN and the user sees why.
        wxLogError("%s", error.what());
    }
}

// The randomizer is not a window, so the toolkit does not delete it along with the child controls.
// The destructor is defined here because the header only declares PINRandomizer, and delete needs
// the complete type.
InitializeTokenRandomPINPnl::~InitializeTokenRandomPINPnl()
{
    delete randomizer;
}
