// The rename and unlock dialogs on their own: their controls, limits,
// corrections and results.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <utility>

#include "RenameTokenDlg.h"
#include "TokenWindowTest.h"
#include "UnlockPINDlg.h"

using namespace guitest;

namespace {

using mwtest::ExpectDrawnClientSize;
using mwtest::TypeChars;

wxTextCtrl* Field(const char* name, wxWindow* dlg)
{
    return FindControl<wxTextCtrl>(name, dlg);
}

// One pass of the event loop, idle time included.
void Settle()
{
    // exchange returns the old value: false on the first test of the condition, so the loop has to
    // go round, and true on the next, which ends it.
    bool once = false;
    RunUntil([&once] { return std::exchange(once, true); });
}

wxString ErrorLine(const char* name, wxWindow* dlg)
{
    return FindControl<wxStaticText>(name, dlg)->GetLabel();
}

// ---------------------------------------------------------------------------
// RenameTokenDlg

TEST(RenameTokenDialog, ControlsAndLimits)
{
    RenameTokenDlg dialog(nullptr, "Current label of 32 characters!!");
    EXPECT_EQ(dialog.GetTitle(), "Tovrik - Rename Token");
    ExpectDrawnClientSize(dialog, DialogLayout(&dialog), 476, 115);
    EXPECT_FALSE(dialog.HasFlag(wxCLOSE_BOX));
    EXPECT_EQ(ErrorLine("ID_LBL_ERROR", &dialog), "");

    wxTextCtrl* current = Field("ID_TXT_CURRENT_TOKEN_NAME", &dialog);
    EXPECT_FALSE(current->IsEnabled());
    // The current label has 32 characters, one more than the new field accepts, and must still be
    // shown whole.
    EXPECT_EQ(current->GetValue(), "Current label of 32 characters!!");
    // Plain letters take one byte each, so of 40 typed the 31 that fill the byte limit stay.
    EXPECT_EQ(TypeChars(Field("ID_TXT_NEW_TOKEN_NAME", &dialog), 40), 31u);
    EXPECT_EQ(dialog.GetDefaultItem(), FindControl<wxButton>("ID_BTN_CHANGE", &dialog));

    const wxFont font = FindControl<wxStaticText>("ID_LBL_ERROR", &dialog)->GetFont();
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(font.GetPointSize(), 8);
    EXPECT_EQ(FindControl<wxStaticText>("ID_LBL_ERROR", &dialog)->GetForegroundColour(),
              wxColour(255, 0, 0));
}

// The new label is limited by the bytes the token stores (31 of UTF-8), not
// by characters: an accented letter takes two, and one that fits only in half
// stays out. What is typed or pasted keeps what fits; the rest of the field
// is left as it was.
TEST(RenameTokenDialog, LabelLimitCountsBytesAndNeverCutsACharacter)
{
    const auto accents = [](size_t count) { return wxString(count, wxUniChar(0xE3)); };  // "ã"
    // In the last case 15 accents take 30 bytes; removing three leaves 24 and room for 7. "bbb"
    // and two accents fill that, the third accent is refused, and the caret stands at 5 before the
    // 12 old accents. In the case before it, 14 letters and 7 accents make 28 bytes, so one accent
    // of the three fits.
    const struct {
        const char* what;
        wxString before;  // the field's text before the change
        long from, to;    // the selection typed over (from == to: the caret)
        wxString typed;
        wxString after;
        long caret;       // after the typed text that was kept
    } cases[] = {
        {"31 bytes of accents and a letter fill it", accents(15), 15, 15, "a",
         accents(15) + "a", 16},
        {"one byte more is refused", accents(15) + "a", 16, 16, "a", accents(15) + "a", 16},
        {"an accent with room for half of it is refused", accents(15), 15, 15, accents(1),
         accents(15), 15},
        // 8 bytes before, room for 23: the 22 of "do João, São Paulo, " and
        // half of the "Í" that follows.
        {"a paste keeps the whole characters that fit", wxString::FromUTF8("Cart\xC3\xA3o "), 7,
         7, wxString::FromUTF8("do Jo\xC3\xA3o, S\xC3\xA3o Paulo, \xC3\x8Dlhabela"),
         wxString::FromUTF8("Cart\xC3\xA3o do Jo\xC3\xA3o, S\xC3\xA3o Paulo, "), 27},
        {"text after the caret stays", wxString(14, 'x') + accents(7), 2, 2, accents(3),
         "xx" + accents(1) + wxString(12, 'x') + accents(7), 3},
        {"a replaced selection frees its bytes", accents(15), 0, 3, "bbb" + accents(3),
         "bbb" + accents(14), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenameTokenDlg dialog(nullptr, "Old");
        wxTextCtrl* field = Field("ID_TXT_NEW_TOKEN_NAME", &dialog);
        // ChangeValue sets the text without sending a text event, unlike WriteText below, so the
        // starting text doesn't pass for typing.
        field->ChangeValue(c.before);
        Settle();  // as between a program's change and a person's
        // Typing over a selection removes it first, as a change of its own.
        field->Remove(c.from, c.to);
        // The caret is placed explicitly, so the text goes in at the start of the removed range;
        // where from equals to, nothing was removed and this alone positions it.
        field->SetInsertionPoint(c.from);
        field->WriteText(c.typed);
        Settle();
        EXPECT_EQ(field->GetValue(), c.after);
        EXPECT_EQ(field->GetInsertionPoint(), c.caret);
        // Measured on the UTF-8 form, because the character count would pass even when the label
        // is too long in bytes.
        EXPECT_LE(field->GetValue().utf8_string().size(), 31u);
    }
}

TEST(RenameTokenDialog, TrailingBlanksAreCutAndTheLabelTriedAgain)
{
    struct Case {
        wxString current;
        wxString typed;
        wxString message;
        wxString afterSecondOK;  // error line after OK on the corrected text
    };
    // One trailing blank and several give different messages. In the second case the corrected
    // text equals the current label, so the second OK is refused as well.
    const Case cases[] = {
        {"Old", "Abc ", "Token label should not end with a white-space.", ""},
        {"Abc", "Abc   ", "Token label should not end with white-spaces.",
         "Please enter a new token label."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RenameTokenDlg dialog(nullptr, c.current);
        // The action is handed over before ShowModal, which doesn't return until the dialog has
        // ended; the presses and checks run inside that call.
        ExpectDialog("Tovrik - Rename Token", [&](wxDialog& dlg) {
            wxTextCtrl* field = Field("ID_TXT_NEW_TOKEN_NAME", &dlg);
            field->ChangeValue(c.typed);
            PressButton("ID_BTN_CHANGE", &dlg);
            // The first OK corrects the text but must not accept it: the user gets to see the
            // shortened label before confirming it.
            EXPECT_TRUE(dlg.IsModal());
            EXPECT_EQ(ErrorLine("ID_LBL_ERROR", &dlg), c.message);
            EXPECT_EQ(field->GetValue(), "Abc");
            EXPECT_EQ(field->GetInsertionPoint(), field->GetLastPosition());
            PressButton("ID_BTN_CHANGE", &dlg);
            // An accepted label has already ended the dialog. A refused one leaves it open, and
            // without the Cancel press ShowModal would not return.
            if (dlg.IsModal()) {
                EXPECT_EQ(ErrorLine("ID_LBL_ERROR", &dlg), c.afterSecondOK);
                PressButton("ID_BTN_CANCEL", &dlg);
            }
        });
        const int result = dialog.ShowModal();
        // An empty afterSecondOK means the second OK succeeded, so the same field decides both the
        // expected result code and the expected label.
        EXPECT_EQ(result, c.afterSecondOK.empty() ? wxID_OK : wxID_CANCEL);
        EXPECT_EQ(dialog.newLabel, c.afterSecondOK.empty() ? "Abc" : "");
    }
}

TEST(RenameTokenDialog, AnInvalidCharacterSelectsTheWholeLabel)
{
    RenameTokenDlg dialog(nullptr, "Old");
    ExpectDialog("Tovrik - Rename Token", [](wxDialog& dlg) {
        wxTextCtrl* field = Field("ID_TXT_NEW_TOKEN_NAME", &dlg);
        // "Caf" and the euro sign make 6 bytes, well under the limit, so the refusal is due to the
        // character and not to the length.
        field->ChangeValue(wxString::FromUTF8("Caf\xE2\x82\xAC"));
        PressButton("ID_BTN_CHANGE", &dlg);
        EXPECT_EQ(ErrorLine("ID_LBL_ERROR", &dlg), "Please enter a valid token label.");
        // Starts at values no selection of the whole text can have, so the checks can't pass on
        // leftovers.
        long from = -1, to = -1;
        field->GetSelection(&from, &to);
        EXPECT_EQ(from, 0);
        EXPECT_EQ(to, field->GetLastPosition());
        PressButton("ID_BTN_CANCEL", &dlg);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

TEST(RenameTokenDialog, CancelAndCloseLeaveNoLabel)
{
    for (bool close : {false, true}) {
        RenameTokenDlg dialog(nullptr, "Old");
        ExpectDialog("Tovrik - Rename Token", [close](wxDialog& dlg) {
            // A label is typed first, so an empty newLabel afterwards shows that leaving the
            // dialog discarded it, not that there was nothing to keep.
            Field("ID_TXT_NEW_TOKEN_NAME", &dlg)->ChangeValue("New");
            if (close)
                dlg.Close();
            else
                PressButton("ID_BTN_CANCEL", &dlg);
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_EQ(dialog.newLabel, "");
    }
}

// ---------------------------------------------------------------------------
// UnlockPINDlg

TEST(UnlockPINDialog, CaptionAndLimits)
{
    // Just the last constructor argument changes between the rounds: the SO PIN field follows it,
    // 16 and then 8, while both User PIN fields stay at 8.
    for (int soLimit : {16, 8}) {
        UnlockPINDlg dialog(nullptr, "My Token", 4, 8, soLimit);
        EXPECT_EQ(dialog.GetTitle(), "Tovrik - Unlock User PIN for \"My Token\"");
        ExpectDrawnClientSize(dialog, DialogLayout(&dialog), 536, 166);
        EXPECT_FALSE(dialog.HasFlag(wxCLOSE_BOX));
        // The error line holds this placeholder until SetErrorMessage is called, so code that
        // shows the dialog has to set a message, or an empty one, first.
        EXPECT_EQ(ErrorLine("ID_LBE_ERROR_MESSAGE", &dialog), "Error");
        EXPECT_EQ(TypeChars(Field("ID_TXT_NEW_USER_PIN", &dialog), 20), 8u);
        EXPECT_EQ(TypeChars(Field("ID_TXT_VERIFY_NEW_USER_PIN", &dialog), 20), 8u);
        EXPECT_EQ(TypeChars(Field("ID_TXT_CURRENT_SO_PIN", &dialog), 20),
                  static_cast<size_t>(soLimit));
    }
}

TEST(UnlockPINDialog, ARefusedSOPINEmptiesItsField)
{
    UnlockPINDlg dialog(nullptr, "T", 4, 8, 16);
    wxTextCtrl* so = Field("ID_TXT_CURRENT_SO_PIN", &dialog);
    so->ChangeValue("12345678");
    // The dialog treats messages differently: a complaint about length keeps the typed SO PIN,
    // while an incorrect PIN clears it for a new try. Changing the wording of a message can
    // therefore change what happens to the field.
    dialog.SetErrorMessage("SO PIN is too long or too short.");
    EXPECT_EQ(so->GetValue(), "12345678");
    dialog.SetErrorMessage("Incorrect SO PIN. 2 attempts left.");
    EXPECT_EQ(ErrorLine("ID_LBE_ERROR_MESSAGE", &dialog), "Incorrect SO PIN. 2 attempts left.");
    EXPECT_EQ(so->GetValue(), "");
    dialog.SetErrorMessage("");
    EXPECT_EQ(ErrorLine("ID_LBE_ERROR_MESSAGE", &dialog), "");
}

TEST(UnlockPINDialog, OKHandsOverBothPINsCancelAndCloseNone)
{
    {
        UnlockPINDlg dialog(nullptr, "T", 4, 8, 16);
        dialog.SetErrorMessage("");
        ExpectDialog("Tovrik - Unlock User PIN for \"T\"", [](wxDialog& dlg) {
            Field("ID_TXT_NEW_USER_PIN", &dlg)->ChangeValue("2468");
            Field("ID_TXT_VERIFY_NEW_USER_PIN", &dlg)->ChangeValue("2468");
            // Pressed with the SO PIN still missing: the dialog has to stay open and keep the new
            // User PIN, so that the user adds just what is lacking before the second press.
            PressButton("ID_BTN_OK", &dlg);
            EXPECT_EQ(ErrorLine("ID_LBE_ERROR_MESSAGE", &dlg), "Please enter current SO PIN.");
            EXPECT_EQ(Field("ID_TXT_VERIFY_NEW_USER_PIN", &dlg)->GetValue(), "2468");
            Field("ID_TXT_CURRENT_SO_PIN", &dlg)->ChangeValue("87654321");
            PressButton("ID_BTN_OK", &dlg);
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        EXPECT_EQ(dialog.newUserPIN, "2468");
        EXPECT_EQ(dialog.soPIN, "87654321");
    }
    for (bool close : {false, true}) {
        UnlockPINDlg dialog(nullptr, "T", 4, 8, 16);
        ExpectDialog("Tovrik - Unlock User PIN for \"T\"", [close](wxDialog& dlg) {
            Field("ID_TXT_NEW_USER_PIN", &dlg)->ChangeValue("2468");
            Field("ID_TXT_VERIFY_NEW_USER_PIN", &dlg)->ChangeValue("2468");
            // The three fields now hold the same values that OK accepted above, so the empty
            // results below come from the way the dialog was left, not from incomplete input.
            Field("ID_TXT_CURRENT_SO_PIN", &dlg)->ChangeValue("87654321");
            if (close)
                dlg.Close();
            else
                PressButton("ID_BTN_CANCEL", &dlg);
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_EQ(dialog.newUserPIN, "");
        EXPECT_EQ(dialog.soPIN, "");
    }
}

}  // namespace
