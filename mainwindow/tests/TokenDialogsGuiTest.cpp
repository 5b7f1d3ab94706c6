// The login, change-PIN and token initialization dialogs on their own: what
// they accept, what they refuse, their layouts and their results.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/translation.h>

#include <memory>

#include "ChangePINDlg.h"
#include "DialogLayout.h"
#include "DialogSupport.h"
#include "ImageResources.h"
#include "InitializeTokenDlg.h"
#include "LogInDlg.h"
#include "StartupSupport.h"
#include "TranslatedMessageBox.h"
#include "TestSupport.h"
#include "TokenWindowTest.h"
#include "TovrikSettings.h"

using namespace guitest;

namespace {

using mwtest::TypeChars;

using mwtest::ExpectDrawnClientSize;

// The label is looked up below the given parent, and the result is used at once, so the name must
// belong to a static text inside that window.
wxString LabelOf(const wxString& name, wxWindow* parent)
{
    return FindControl<wxStaticText>(name, parent)->GetLabel();
}

// ---------------------------------------------------------------------------
// LogInDlg

TEST(LogInDialog, EmptyEntryIsRefusedWithTheKindsSentence)
{
    // Kind 7 stands for a kind with no sentence of its own: an empty entry is still refused, but
    // the message stays empty.
    const std::pair<int, wxString> kinds[] = {{0, "Please input the SO PIN."},
                                              {1, "Please input the User PIN."},
                                              {2, "Please input the password."},
                                              {7, ""}};
    for (const auto& [kind, sentence] : kinds) {
        SCOPED_TRACE(kind);
        LogInDlg dialog(nullptr, kind, "Login", "Please enter", 16, "");
        // Replaces the placeholder "Error" that a new dialog carries. For kind 7 the label must
        // read as empty later, so the text has to be set beforehand.
        dialog.ShowError("");
        // The actions are registered before ShowModal because that call blocks until the dialog
        // ends; they run while the dialog is modal.
        ExpectDialog("Tovrik - Login", [&](wxDialog& dlg) {
            PressButton("ID_BTN_OK", &dlg);
            // A refused OK must leave the modal loop running, which lets the same action fill the
            // field and press OK a second time.
            EXPECT_TRUE(dlg.IsModal());
            EXPECT_EQ(LabelOf("ID_LBE_ERROR_MESSAGE", &dlg), sentence);
            EXPECT_EQ(static_cast<LogInDlg&>(dlg).value, "");
            FindControl<wxTextCtrl>("ID_TXT_PIN", &dlg)->ChangeValue("   ");
            PressButton("ID_BTN_OK", &dlg);
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        // Blanks only are not empty: the value is taken exactly as typed.
        EXPECT_EQ(dialog.value, "   ");
    }
}

TEST(LogInDialog, TypingStopsAtTheLimit)
{
    // Three characters more than allowed are typed each time: with a limit of 8, 11 are sent and 8
    // must be taken.
    for (unsigned long limit : {8UL, 16UL, 100UL}) {
        LogInDlg dialog(nullptr, 1, "Login", "m", limit, "");
        // Typing is simulated because a text control's maximum length restrains the user's input,
        // not text that the program sets.
        EXPECT_EQ(TypeChars(FindControl<wxTextCtrl>("ID_TXT_PIN", &dialog), limit + 3), limit);
    }
}

TEST(LogInDialog, OneAndTwoLineLayouts)
{
    // An empty last argument selects the one-line form.
    LogInDlg oneLine(nullptr, 1, "Login", "Please enter User PIN for \"T\".", 8, "");
    // Drawn pixels, scaled to this platform's font.
    const DialogLayout L(&oneLine);
    EXPECT_EQ(oneLine.GetTitle(), "Tovrik - Login");
    ExpectDrawnClientSize(oneLine, L, 536, 110);
    EXPECT_EQ(LabelOf("ID_LBE_NOTIFICATION", &oneLine), "Please enter User PIN for \"T\".");
    // Shown without ShowError, the placeholder stays.
    EXPECT_EQ(LabelOf("ID_LBE_ERROR_MESSAGE", &oneLine), "Error");

    // A non-empty last argument is added to the message after a line break. The drawn height grows
    // from 110 to 123 to make room for it. The layout scale taken from the first dialog is reused
    // here.
    LogInDlg twoLines(nullptr, 0, "Re-initialize \"T\"", "message", 8, "extra");
    ExpectDrawnClientSize(twoLines, L, 536, 123);
    EXPECT_EQ(LabelOf("ID_LBE_NOTIFICATION", &twoLines), "message\nextra");
    // Positions are given in drawn units and go through L, so the test holds for whatever font
    // size the platform uses.
    EXPECT_EQ(FindNamedWindow("ID_TXT_PIN", &twoLines)->GetPosition(), L.Pos(70, 53));
    EXPECT_EQ(FindNamedWindow("ID_BTN_OK", &twoLines)->GetPosition(), L.Pos(378, 93));
}

TEST(LogInDialog, CancelCloseAndCloseByTitleLeaveNoValue)
{
    // The last way ignores the dialog it is handed and finds the window by "Login", a part of the
    // full title "Tovrik - Login".
    const std::function<void(wxDialog&)> ways[] = {
        [](wxDialog& dlg) { PressButton("ID_BTN_CANCEL", &dlg); },
        [](wxDialog& dlg) { dlg.Close(); },
        [](wxDialog&) { CloseWindowByTitle("Login"); },
    };
    for (const auto& way : ways) {
        LogInDlg dialog(nullptr, 1, "Login", "m", 8, "");
        ExpectDialog("Tovrik - Login", [&](wxDialog& dlg) {
            // The field is filled first so that an empty value afterwards proves the text was
            // dropped, not that nothing was entered.
            FindControl<wxTextCtrl>("ID_TXT_PIN", &dlg)->ChangeValue("1234");
            way(dlg);
        });
        // The three ways out give the same result code, so a caller needs one test for a dialog
        // that was left unanswered.
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        EXPECT_EQ(dialog.value, "");
    }
}

// ShowError does two things at once, so anything put in the field before the call is lost. Code
// that wants to preset a PIN has to do so afterwards.
TEST(LogInDialog, ShowErrorEmptiesTheEntry)
{
    LogInDlg dialog(nullptr, 1, "Login", "m", 8, "");
    auto* pin = FindControl<wxTextCtrl>("ID_TXT_PIN", &dialog);
    pin->ChangeValue("1234");
    dialog.ShowError("x");
    EXPECT_EQ(LabelOf("ID_LBE_ERROR_MESSAGE", &dialog), "x");
    EXPECT_EQ(pin->GetValue(), "");
}

// ---------------------------------------------------------------------------
// ChangePINDlg

// Escape and the close box on a shown box press the button a person who
// leaves the box unanswered means: No for a question, OK for a notice.
TEST(TranslatedBox, EscapeAndCloseBoxNeverAgree)
{
    // The field unanswered holds the id of the button whose event must arrive when the box is
    // dismissed without a choice.
    const struct {
        long style;
        int unanswered;
    } boxes[] = {{wxYES_NO | wxICON_EXCLAMATION, wxID_NO}, {wxOK | wxICON_INFORMATION, wxID_OK}};
    for (const auto& kind : boxes) {
        for (const bool byEscape : {true, false}) {
            // Allocated on the heap because the window is handed to Destroy at the end of the
            // pass, which deletes it.
            auto* box = new TranslatedMessageBox("Clear the card?", "Tovrik", kind.style);
            box->Build();
            // Starts as an id that neither row expects, so a missing button event fails the
            // comparison below.
            int pressed = wxID_NONE;
            // Ahead of the box's own handlers, which would end a modal loop
            // this shown box does not run.
            box->Bind(wxEVT_BUTTON, [&pressed](wxCommandEvent& event) { pressed = event.GetId(); });
            box->Show();
            // The window may not be on screen as soon as Show returns, so events are run until it
            // is. The rest makes no sense for a hidden box, hence ASSERT.
            ASSERT_TRUE(RunUntil([box] { return box->IsShownOnScreen(); }));
            if (byEscape) {
                // wxWidgets offers a key to the top-level window as a char-hook event before
                // ordinary key handling. Sending that event directly spares the test from needing
                // the real keyboard focus.
                wxKeyEvent escape(wxEVT_CHAR_HOOK);
                escape.m_keyCode = WXK_ESCAPE;
                escape.SetEventObject(box);
                box->GetEventHandler()->ProcessEvent(escape);
            } else {
                // The close event is handled before Close returns, and ProcessEvent is synchronous
                // too, so pressed can be checked right after either branch.
                box->Close();
            }
            EXPECT_EQ(pressed, kind.unanswered) << (byEscape ? "Escape" : "close box") << ", style " << kind.style;
            // Destroy puts off the deletion of a top-level window until pending events are done,
            // so the box is not freed beneath a handler.
            box->Destroy();
        }
    }
}

TEST(ChangePINDialog, PromptAndOrdinaryLayouts)
{
    // The last argument selects the prompt form, which shows the two header lines and hides the
    // current PIN. The third argument picks the PIN: 1 gives the User PIN's texts and 0 the SO
    // PIN's. Then come the shortest and longest lengths, 4 and 8.
    ChangePINDlg prompt(nullptr, "L", 1, 4, 8, true);
    const DialogLayout L(&prompt);
    EXPECT_EQ(prompt.GetTitle(), "Tovrik - Change User PIN for \"L\"");
    ExpectDrawnClientSize(prompt, L, 536, 147);
    EXPECT_TRUE(FindNamedWindow("ID_LBE_HEADER_0", &prompt)->IsShown());
    EXPECT_TRUE(FindNamedWindow("ID_LBE_HEADER_1", &prompt)->IsShown());
    EXPECT_FALSE(FindNamedWindow("ID_TXT_CURRENT_PIN", &prompt)->IsShown());
    EXPECT_EQ(FindNamedWindow("ID_TXT_NEW_PIN", &prompt)->GetPosition(), L.Pos(126, 54));
    EXPECT_EQ(FindNamedWindow("ID_BTN_OK", &prompt)->GetPosition(), L.Pos(378, 118));

    ChangePINDlg ordinary(nullptr, "L", 0, 4, 8, false);
    EXPECT_EQ(ordinary.GetTitle(), "Tovrik - Change SO PIN for \"L\"");
    // Without the header lines the new PIN field moves up from 54 to 46 and the drawn height falls
    // from 147 to 138, although the current PIN field is now shown.
    ExpectDrawnClientSize(ordinary, L, 536, 138);
    EXPECT_FALSE(FindNamedWindow("ID_LBE_HEADER_0", &ordinary)->IsShown());
    EXPECT_TRUE(FindNamedWindow("ID_TXT_CURRENT_PIN", &ordinary)->IsShown());
    EXPECT_EQ(FindNamedWindow("ID_TXT_NEW_PIN", &ordinary)->GetPosition(), L.Pos(126, 46));
    EXPECT_EQ(FindNamedWindow("ID_LBE_ERROR_MESSAGE", &ordinary)->GetPosition(), L.Pos(12, 116));
    EXPECT_EQ(LabelOf("ID_LBE_NEW_PIN", &ordinary), "New SO PIN:");
}

TEST(ChangePINDialog, FieldLimits)
{
    // The current PIN has a limit of its own because it does not simply follow the maximum: a
    // maximum of 9 allows 16 characters there, while a maximum of 8 allows 8.
    struct Case {
        int maxLength;
        size_t newLimit, currentLimit;
    };
    for (const Case& c : {Case{9, 9, 16}, Case{8, 8, 8}}) {
        ChangePINDlg dialog(nullptr, "L", 1, 4, c.maxLength, false);
        // Twenty characters exceed each limit in the table, so the count returned is the limit
        // itself.
        EXPECT_EQ(TypeChars(FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dialog), 20), c.newLimit);
        EXPECT_EQ(TypeChars(FindControl<wxTextCtrl>("ID_TXT_VERIFY_NEW_PIN", &dialog), 20),
                  c.newLimit);
        EXPECT_EQ(TypeChars(FindControl<wxTextCtrl>("ID_TXT_CURRENT_PIN", &dialog), 20),
                  c.currentLimit);
    }
}

TEST(ChangePINDialog, OkGivesThePINsCancelGivesNothing)
{
    // In the prompt form the current PIN is not asked for, which is why currentPIN is still empty
    // after a successful OK.
    ChangePINDlg prompt(nullptr, "L", 1, 4, 8, true);
    prompt.ShowError("");
    ExpectDialog("Tovrik - Change User PIN for \"L\"", [](wxDialog& dlg) {
        FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dlg)->ChangeValue("5678");
        FindControl<wxTextCtrl>("ID_TXT_VERIFY_NEW_PIN", &dlg)->ChangeValue("5679");
        PressButton("ID_BTN_OK", &dlg);
        // "5678" against "5679" is refused and the dialog stays open. The repetition is emptied
        // while the new PIN is kept, so filling in the repetition alone is enough for the second
        // OK.
        EXPECT_EQ(LabelOf("ID_LBE_ERROR_MESSAGE", &dlg), "Failed to verify new User PIN.");
        EXPECT_EQ(FindControl<wxTextCtrl>("ID_TXT_VERIFY_NEW_PIN", &dlg)->GetValue(), "");
        FindControl<wxTextCtrl>("ID_TXT_VERIFY_NEW_PIN", &dlg)->ChangeValue("5678");
        PressButton("ID_BTN_OK", &dlg);
    });
    EXPECT_EQ(prompt.ShowModal(), wxID_OK);
    EXPECT_EQ(prompt.newPIN, "5678");
    EXPECT_EQ(prompt.currentPIN, "");

    // Runs the ordinary form once through Cancel and once through the close box. Both fields hold
    // text beforehand, so the empty results show that neither PIN leaves a dialog that was given
    // up.
    for (bool byClose : {false, true}) {
        ChangePINDlg ordinary(nullptr, "L", 1, 4, 8, false);
        ExpectDialog("Tovrik - Change User PIN for \"L\"", [byClose](wxDialog& dlg) {
            FindControl<wxTextCtrl>("ID_TXT_CURRENT_PIN", &dlg)->ChangeValue("1234");
            FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dlg)->ChangeValue("5678");
            if (byClose)
                dlg.Close();
            else
                PressButton("ID_BTN_CANCEL", &dlg);
        });
        EXPECT_EQ(ordinary.ShowModal(), wxID_CANCEL);
        EXPECT_EQ(ordinary.newPIN, "");
        EXPECT_EQ(ordinary.currentPIN, "");
    }
}

// After a refusal the current PIN has to be typed again, but the new PIN "5678" survives, so the
// user does not have to choose and repeat it once more.
TEST(ChangePINDialog, ShowErrorEmptiesTheCurrentPIN)
{
    ChangePINDlg dialog(nullptr, "L", 1, 4, 8, false);
    FindControl<wxTextCtrl>("ID_TXT_CURRENT_PIN", &dialog)->ChangeValue("1234");
    FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dialog)->ChangeValue("5678");
    dialog.ShowError("Incorrect user PIN. 2 attempts left.");
    EXPECT_EQ(LabelOf("ID_LBE_ERROR_MESSAGE", &dialog), "Incorrect user PIN. 2 attempts left.");
    EXPECT_EQ(FindControl<wxTextCtrl>("ID_TXT_CURRENT_PIN", &dialog)->GetValue(), "");
    EXPECT_EQ(FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dialog)->GetValue(), "5678");
}

// ---------------------------------------------------------------------------
// InitializeTokenDlg

class InitializeDialogTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The private folders come before any settings are
    // made, and the image handlers are needed because wxWidgets otherwise loads little beyond its
    // built-in bitmap format.
    static void SetUpTestSuite()
    {
        mwtest::UsePrivateFolders("mainwindow-dialogs");
        wxInitAllImageHandlers();
    }

    void SetUp() override
    {
        // GoogleTest builds a new fixture for each test, so a PIN type or default value set in one
        // test does not reach the next.
        settings = mwtest::MakeSettings("English");
        settings->SetDefaults();
    }

    // The dialogs receive this object as a raw pointer. They are locals of the test bodies, so the
    // fixture's member outlives them.
    std::unique_ptr<TovrikSettings> settings;
};

// Panels reuse control names: the random and manual panels both hold an "ID_TXT_PIN". Searching
// inside the right panel first is what picks the intended field.
wxWindow* Panel(const wxString& name, wxWindow* dialog)
{
    return FindControl<wxPanel>(name, dialog);
}

TEST_F(InitializeDialogTest, PanelChoiceByPINType)
{
    struct Case {
        int userType, soType;
        const char* userPanel;
        const char* soPanel;
        const char* userGroup;
        const char* soGroup;
    };
    // The two types are chosen independently, as the mixed last row shows. Its user type 5 lies
    // outside 0 to 2 and falls to the random panel.
    const Case cases[] = {
        {0, 0, "ID_PNL_USER_DEFAULT", "ID_PNL_SO_DEFAULT", "User PIN - Default Value",
         "SO PIN - Default Value"},
        {1, 1, "ID_PNL_USER_MANUAL", "ID_PNL_SO_MANUAL", "User PIN - Manual Input",
         "SO PIN - Manual Input"},
        {2, 2, "ID_PNL_USER_RANDOM", "ID_PNL_SO_RANDOM", "User PIN - Randomly Generated",
         "SO PIN - Randomly Generated"},
        {5, 0, "ID_PNL_USER_RANDOM", "ID_PNL_SO_DEFAULT", "User PIN - Randomly Generated",
         "SO PIN - Default Value"},
    };
    // The full list lets every row check the four panels that must be hidden as well as the two
    // that must be shown.
    const char* allPanels[] = {"ID_PNL_USER_DEFAULT", "ID_PNL_USER_MANUAL", "ID_PNL_USER_RANDOM",
                               "ID_PNL_SO_DEFAULT",   "ID_PNL_SO_MANUAL",   "ID_PNL_SO_RANDOM"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userGroup);
        // The types are stored before the dialog is constructed, which chooses its panels from
        // them. The dialog itself is not shown; IsShown on a panel reports the panel's own flag,
        // so the check works regardless.
        settings->SetUserPINType(c.userType);
        settings->SetSOPINType(c.soType);
        InitializeTokenDlg dialog(nullptr, "Initialize Token", "Reader A", settings.get());
        for (const char* name : allPanels)
            EXPECT_EQ(Panel(name, &dialog)->IsShown(),
                      wxString(name) == c.userPanel || wxString(name) == c.soPanel)
                << name;
        EXPECT_EQ(FindControl<wxStaticBox>("ID_GBX_USER_PIN", &dialog)->GetLabel(), c.userGroup);
        EXPECT_EQ(FindControl<wxStaticBox>("ID_GBX_SO_PIN", &dialog)->GetLabel(), c.soGroup);
        EXPECT_EQ(LabelOf("ID_LBE_SLOT_DESCRIPTION", &dialog), "[Reader A]");
    }
}

TEST_F(InitializeDialogTest, OkTakesEachPINFromItsSource)
{
    // One random and one manual PIN in the same dialog show that OK reads each from its own panel.
    settings->SetUserPINType(2);
    settings->SetSOPINType(1);
    // With both letter sets and the symbols switched off, digits are what remains, so the result
    // can be checked as ten digits without knowing its value.
    settings->SetRandomUserPINLength(10);
    settings->SetIsRandomUserPINUseUppercaseLetters(false);
    settings->SetIsRandomUserPINUseLowercaseLetters(false);
    settings->SetIsRandomUserPINUseSymbols(false);
    InitializeTokenDlg dialog(nullptr, "Initialize Token", "Reader A", settings.get());
    dialog.SetErrorMessage("");
    wxString shownRandom;
    ExpectDialog("Tovrik - Initialize Token", [&](wxDialog& dlg) {
        // Read while the dialog is open and compared with the result later: the PIN handed over
        // must be the one the user saw, not one generated anew on OK.
        shownRandom =
            FindControl<wxTextCtrl>("ID_TXT_PIN", Panel("ID_PNL_USER_RANDOM", &dlg))->GetValue();
        wxWindow* so = Panel("ID_PNL_SO_MANUAL", &dlg);
        FindControl<wxTextCtrl>("ID_TXT_PIN", so)->ChangeValue("2468");
        PressButton("ID_BTN_OK", &dlg);
        // OK with an empty repetition is refused and the dialog stays open, so the next lines can
        // complete the entry and press it again.
        EXPECT_EQ(LabelOf("ID_LBE_ERROR_MESSAGE", &dlg), "Please verify SO PIN.");
        FindControl<wxTextCtrl>("ID_TXT_VERIFY_PIN", so)->ChangeValue("2468");
        PressButton("ID_BTN_OK", &dlg);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.userPIN, shownRandom);
    EXPECT_EQ(dialog.userPIN.length(), 10u);
    EXPECT_TRUE(dialog.userPIN.IsNumber()) << dialog.userPIN;
    EXPECT_EQ(dialog.soPIN, "2468");
    // The option was not touched, so this also fixes its initial state as ticked.
    EXPECT_TRUE(dialog.clearCard);

    // Default values are taken as they are, with no check.
    settings->SetUserPINType(0);
    settings->SetSOPINType(0);
    // Just the SO default is replaced. The user PIN below is still the value that SetDefaults
    // stored in SetUp.
    settings->SetSOPINDefaultValue("12345678");
    // A second dialog is needed because the first was built with the earlier PIN types.
    InitializeTokenDlg defaults(nullptr, "Initialize Token", "Reader A", settings.get());
    ExpectDialog("Tovrik - Initialize Token",
                 [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); });
    EXPECT_EQ(defaults.ShowModal(), wxID_OK);
    EXPECT_EQ(defaults.userPIN, "40718293");
    EXPECT_EQ(defaults.soPIN, "12345678");
}

TEST_F(InitializeDialogTest, FullAndCompactLayouts)
{
    // Each PIN panel sits at the same drawn offset inside its group.
    auto panelOffset = [](const char* panel, const char* group, wxWindow* dialog) {
        // Subtracting the group's position cancels the shift between the two forms, so one
        // expected offset serves both.
        return Panel(panel, dialog)->GetPosition() - FindNamedWindow(group, dialog)->GetPosition();
    };
    InitializeTokenDlg full(nullptr, "Initialize Token", "R", settings.get());
    const DialogLayout L(&full);
    EXPECT_EQ(full.GetTitle(), "Tovrik - Initialize Token");
    ExpectDrawnClientSize(full, L, 536, 220);
    EXPECT_TRUE(FindNamedWindow("ID_LBE_NOTIFCATION0", &full)->IsShown());
    EXPECT_TRUE(FindNamedWindow("ID_LBE_NOTIFCATION1", &full)->IsShown());
    EXPECT_EQ(panelOffset("ID_PNL_USER_DEFAULT", "ID_GBX_USER_PIN", &full), L.Pos(4, 8));

    // The two dialogs differ in nothing but the title, so it is the title that selects the compact
    // form for a re-initialization.
    InitializeTokenDlg compact(nullptr, "Re-initialize \"X\"", "R", settings.get());
    EXPECT_EQ(compact.GetTitle(), "Tovrik - Re-initialize \"X\"");
    ExpectDrawnClientSize(compact, L, 536, 166);
    EXPECT_FALSE(FindNamedWindow("ID_LBE_NOTIFCATION0", &compact)->IsShown());
    EXPECT_FALSE(FindNamedWindow("ID_LBE_NOTIFCATION1", &compact)->IsShown());
    EXPECT_EQ(panelOffset("ID_PNL_USER_DEFAULT", "ID_GBX_USER_PIN", &compact), L.Pos(4, 8));
    EXPECT_EQ(panelOffset("ID_PNL_SO_RANDOM", "ID_GBX_SO_PIN", &compact), L.Pos(4, 8));
    // The compact form moves everything up by the notification lines' room.
    EXPECT_EQ(FindNamedWindow("ID_GBX_USER_PIN", &full)->GetPosition().y -
                  FindNamedWindow("ID_GBX_USER_PIN", &compact)->GetPosition().y,
              L.Y(94) - L.Y(40));
    // The difference is taken between two scaled values, not by scaling 54, because rounding each
    // coordinate can give a result one pixel away. In drawn units it matches the group's shift: 94
    // - 40 = 54.
    EXPECT_EQ(full.GetClientSize().y - compact.GetClientSize().y, L.Y(220) - L.Y(166));
    EXPECT_EQ(FindNamedWindow("ID_BTN_OK", &compact)->GetPosition().x, L.X(378));
    // A strict comparison, so the button must start below the main group's last pixel row and
    // cannot overlap it after scaling.
    EXPECT_GT(FindNamedWindow("ID_BTN_OK", &compact)->GetPosition().y,
              FindNamedWindow("ID_GBX_MAIN", &compact)->GetRect().GetBottom());
}

// Unticks "Enable Clear Card after Initialization" as a click would (the
// question comes), then presses OK.
DialogAction UntickClearCardThenOK()
{
    // The returned action captures nothing, so it stays valid after this function has ended and
    // can be handed to any expected dialog.
    return [](wxDialog& dlg) {
        auto* box = FindControl<wxCheckBox>("ID_CHK_ENABLE_CLEAR_CARD", &dlg);
        EXPECT_TRUE(box->IsChecked());
        // SetValue changes the tick without sending a checkbox event, so the event a click would
        // cause is built by hand; its integer 0 is what the handler reads as unticked.
        box->SetValue(false);
        wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
        click.SetEventObject(box);
        click.SetInt(0);
        // The handler runs inside this call, including the question it opens. OK is therefore
        // pressed after the answer has taken effect.
        box->ProcessWindowEvent(click);
        PressButton("ID_BTN_OK", &dlg);
    };
}

TEST_F(InitializeDialogTest, UncheckingClearCardAsksFirst)
{
    // No means the option is kept, so clearCard stays true; Yes confirms the removal and makes it
    // false.
    for (int answer : {wxID_NO, wxID_YES}) {
        InitializeTokenDlg dialog(nullptr, "Initialize Token", "R", settings.get());
        // The expectations are queued in the order the windows appear: first the dialog, then the
        // question opened from within its action.
        ExpectDialog("Tovrik - Initialize Token", UntickClearCardThenOK());
        ExpectMessageBox("Tovrik", answer);
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        EXPECT_EQ(dialog.clearCard, answer == wxID_NO) << answer;
        // The question is the last window opened, so it is the last one recorded, even though the
        // dialog beneath it closes later.
        EXPECT_TRUE(SeenDialogs().back().message.EndsWith(
            "after initialization.\nDo you still want to uncheck this option?"));
    }
    // Checking the box again asks nothing: an unexpected box fails the test.
    InitializeTokenDlg dialog(nullptr, "Initialize Token", "R", settings.get());
    auto* box = FindControl<wxCheckBox>("ID_CHK_ENABLE_CLEAR_CARD", &dialog);
    wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
    click.SetEventObject(box);
    // The box is already ticked in a new dialog, so an event carrying 1 is enough and the value
    // need not be set.
    click.SetInt(1);
    box->ProcessWindowEvent(click);
    EXPECT_TRUE(box->IsChecked());
}

TEST_F(InitializeDialogTest, ClearCardQuestionAnswersInTheWindowsLanguage)
{
    // Loading the catalog changes the translations of the whole process. Without it the
    // comparisons below would meet English texts, so a failure ends the test here.
    ASSERT_TRUE(LoadCatalog(wxString::FromUTF8(mwtest::BinDir() + "/Language/"), "Portuguese"))
        << "build the tovrik_catalog target";
    // A destructor undoes the change on every way out, including an early return from an ASSERT.
    // Being declared before the dialog, it runs after the dialog is gone, so later tests start
    // without this catalog.
    struct EnglishAgain {
        ~EnglishAgain() { wxTranslations::Set(nullptr); }
    } english;
    const wxString title = wxGetTranslation("Initialize Token");
    // wxGetTranslation returns the original text when it finds no entry, so an unchanged title
    // would mean the catalog is not in use.
    ASSERT_NE(title, "Initialize Token");
    InitializeTokenDlg dialog(nullptr, title, "R", settings.get());
    ExpectDialog("Tovrik - " + title, UntickClearCardThenOK());
    ExpectMessageBox("Tovrik", wxID_NO);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(dialog.clearCard);
    const SeenDialog& question = SeenDialogs().back();
    EXPECT_EQ(question.title, "Tovrik");
    EXPECT_TRUE(question.message.StartsWith(wxString::FromUTF8("Esta a\xC3\xA7\xC3\xA3o")))
        << question.message;
    // Each label is followed by a bar, so one comparison covers the texts, their order and their
    // number.
    std::string labels;
    for (const wxString& label : question.buttons)
        labels += label.utf8_string() + "|";
    EXPECT_EQ(labels, "Sim|N\xC3\xA3o|");
}

TEST_F(InitializeDialogTest, CheckerFollowsTheUsersTyping)
{
    settings->SetUserPINType(1);
    InitializeTokenDlg dialog(nullptr, "Initialize Token", "R", settings.get());
    // Panel returns a plain window, while CheckerImageName belongs to the manual-input class; the
    // cast also confirms that the dialog built that kind of panel.
    auto* panel = dynamic_cast<InitializeTokenManualInputPINPnl*>(
        Panel("ID_PNL_USER_MANUAL", &dialog));
    ASSERT_NE(panel, nullptr);
    auto* pin = FindControl<wxTextCtrl>("ID_TXT_PIN", panel);
    auto* verify = FindControl<wxTextCtrl>("ID_TXT_VERIFY_PIN", panel);
    wxWindow* checker = FindNamedWindow("ID_IMG_CHECKER", panel);
    // Imitates typing in three steps: ChangeValue sets the text silently, MarkDirty flags it as
    // modified by the user, and a single text event then tells the panel. SetValue differs in that
    // it sends the event but leaves the field unmodified.
    auto type = [](wxTextCtrl* field, const wxString& text) {
        field->ChangeValue(text);
        field->MarkDirty();
        wxCommandEvent changed(wxEVT_TEXT, field->GetId());
        changed.SetEventObject(field);
        field->ProcessWindowEvent(changed);
    };
    // A value set by the program leaves the icon as it was.
    pin->SetValue("12");
    EXPECT_FALSE(checker->IsShown());
    type(pin, "1234");
    EXPECT_TRUE(checker->IsShown());
    // "1234" is compared with a repetition that is still empty, so the icon appears at once in its
    // negative form.
    EXPECT_EQ(panel->CheckerImageName(), "CheckerFalse");
    type(verify, "1234");
    EXPECT_EQ(panel->CheckerImageName(), "CheckerTrue");
    type(pin, "");
    EXPECT_EQ(panel->CheckerImageName(), "CheckerFalse");
    type(verify, "");
    // Two empty fields count as a match: the icon reports equality and does not judge whether a
    // PIN was entered.
    EXPECT_EQ(panel->CheckerImageName(), "CheckerTrue");
    // The earlier checks compare names alone, so these two confirm that each name leads to an
    // image that can be loaded.
    EXPECT_TRUE(LoadBitmapResource("CheckerTrue").IsOk());
    EXPECT_TRUE(LoadBitmapResource("CheckerFalse").IsOk());
}

TEST_F(InitializeDialogTest, ShowCharactersSwapsTheFields)
{
    InitializeTokenDlg dialog(nullptr, "Initialize Token", "R", settings.get());
    wxWindow* panel = Panel("ID_PNL_SO_DEFAULT", &dialog);
    // The masked and the readable entry are two controls of which one is visible at a time. The
    // readable one already holds the PIN before the box is ticked.
    auto* masked = FindControl<wxTextCtrl>("ID_TXT_PIN", panel);
    auto* plain = FindControl<wxTextCtrl>("ID_TXT_PIN_CHAR", panel);
    auto* show = FindControl<wxCheckBox>("ID_CHK_SHOW_CHAR", panel);
    EXPECT_EQ(plain->GetValue(), "40718293");
    // Ticking and then unticking in one dialog proves that the swap also works backwards.
    for (bool checked : {true, false}) {
        // The tick and the event are set separately because SetValue sends none; both must carry
        // the same state to match a real click.
        show->SetValue(checked);
        wxCommandEvent click(wxEVT_CHECKBOX, show->GetId());
        click.SetEventObject(show);
        click.SetInt(checked);
        show->ProcessWindowEvent(click);
        EXPECT_EQ(plain->IsShown(), checked);
        EXPECT_EQ(masked->IsShown(), !checked);
    }
}

}  // namespace
