// Our own dialogs: shown for real and driven by control names from a
// scripted action inside their modal loop.
#include "GuiHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using namespace guitest;

namespace {

// A small login dialog built like the product's: controls named after their
// identifiers, OK validated by the dialog itself.
class PinDialog : public wxDialog {
public:
    enum { ID_BTN_OK = wxID_HIGHEST + 1 };

    PinDialog() : wxDialog(nullptr, wxID_ANY, "Tovrik - Login")
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        pin_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD,
                              wxDefaultValidator, "ID_TXT_PIN");
        error_ = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0,
                                  "ID_LBE_ERROR_MESSAGE");
        sizer->Add(pin_);
        sizer->Add(error_);
        sizer->Add(new wxButton(this, ID_BTN_OK, "OK", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BTN_OK"));
        sizer->Add(new wxButton(this, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BTN_CANCEL"));
        SetSizerAndFit(sizer);
        Bind(wxEVT_BUTTON, &PinDialog::OnOk, this, ID_BTN_OK);
    }

    wxString value;

private:
    void OnOk(wxCommandEvent&)
    {
        if (pin_->GetValue().length() < 4) {
            error_->SetLabel("The PIN is too short.");
            return;
        }
        value = pin_->GetValue();
        EndModal(wxID_OK);
    }

    wxTextCtrl* pin_;
    wxStaticText* error_;
};

TEST(OwnDialogScript, ActionFillsThePinAndPressesOk)
{
    bool sawRefusal = false;
    ExpectDialog("Tovrik - Login", [&](wxDialog& dialog) {
        EXPECT_TRUE(dialog.IsModal());
        // The dialog's own validation runs: a short PIN is refused and the
        // dialog stays open.
        FindControl<wxTextCtrl>("ID_TXT_PIN", &dialog)->SetValue("12");
        PressButton("ID_BTN_OK", &dialog);
        sawRefusal = dialog.IsModal() &&
                     FindControl<wxStaticText>("ID_LBE_ERROR_MESSAGE", &dialog)->GetLabel() ==
                         "The PIN is too short.";

        FindControl<wxTextCtrl>("ID_TXT_PIN", &dialog)->SetValue("1234");
        PressButton("ID_BTN_OK", &dialog);
    });

    PinDialog dialog;
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(sawRefusal);
    EXPECT_EQ(dialog.value, "1234");
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].answer, wxID_NONE) << "our dialogs must be shown for real";
}

TEST(OwnDialogScript, DisabledButtonCannotBePressed)
{
    ExpectDialog("Tovrik - Login", [](wxDialog& dialog) {
        FindControl<wxTextCtrl>("ID_TXT_PIN", &dialog)->SetValue("1234");
        FindNamedWindow("ID_BTN_OK", &dialog)->Disable();
        EXPECT_NONFATAL_FAILURE(PressButton("ID_BTN_OK", &dialog), "ID_BTN_OK cannot be pressed: it is disabled");
        PressButton("ID_BTN_CANCEL", &dialog);
    });

    PinDialog dialog;
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog.value, "") << "the OK handler ran for a disabled button";
}

// A retry flow shows the same dialog again; each showing gets its own action.
TEST(OwnDialogScript, RepeatedDialogGetsEachActionInTurn)
{
    for (const char* typed : {"9999", "1234"})
        ExpectDialog("Tovrik - Login", [typed](wxDialog& dialog) {
            FindControl<wxTextCtrl>("ID_TXT_PIN", &dialog)->SetValue(typed);
            PressButton("ID_BTN_OK", &dialog);
        });

    int attempts = 0;
    wxString accepted;
    while (attempts < 3 && accepted != "1234") {
        PinDialog dialog;
        ++attempts;
        if (dialog.ShowModal() != wxID_OK)
            break;
        accepted = dialog.value;
    }
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(accepted, "1234");
}

// A native box raised from inside our dialog is answered by the same queue,
// in the order the dialogs appear.
TEST(OwnDialogScript, NativeBoxInsideOwnDialog)
{
    int boxAnswer = 0;
    ExpectDialog("Tovrik - Login", [&](wxDialog& dialog) {
        boxAnswer = wxMessageBox("Disable clear card?", "Tovrik", wxYES_NO, &dialog);
        PressButton("ID_BTN_CANCEL", &dialog);
    });
    ExpectMessageBox("Tovrik", wxID_NO);

    PinDialog dialog;
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(boxAnswer, wxNO);
}

}  // namespace
