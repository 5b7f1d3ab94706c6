// Every window of the main window's family, in English and in Portuguese:
// each shown text fits its control at this platform's font. A picture of each
// window is saved in the build folder as fit-<window>-<language>.png for a
// person to look at.
#include "GuiHarness.h"

#include <gtest/gtest.h>

// The native static text first: the generic one's header hides it otherwise.
#include <wx/stattext.h>
#include <wx/generic/stattextg.h>
#include <wx/translation.h>

#include <functional>
#include <memory>

#include "AboutDlg.h"
#include "ChangePINDlg.h"
#include "ErrorTexts.h"
#include "InitializeTokenDlg.h"
#include "LogInDlg.h"
#include "MessageBoxDlg.h"
#include "RenameTokenDlg.h"
#include "StartupSupport.h"
#include "TestSupport.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"
#include "TranslatedMessageBox.h"
#include "UnlockPINDlg.h"

using namespace guitest;

namespace {

// Texts as long as the token and reader allow: a label of 32 characters and a
// reader name that needs two lines.
const wxString kTokenLabel = "Certificados da Diretoria Fiscal";
const wxString kReaderName = "Generic Smart Card Reader Interface [Secure Channel Edition] 01";

class WindowsFitTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite()
    {
        mwtest::UsePrivateFolders("mainwindow-fit");
        wxInitAllImageHandlers();
    }

    void SetUp() override
    {
        language = GetParam();
        if (language == "Portuguese") {
            ASSERT_TRUE(LoadCatalog(wxString::FromUTF8(mwtest::BinDir() + "/Language/"), language))
                << "build the tovrik_catalog target";
        }
        settings = mwtest::MakeSettings(language);
        settings->SetDefaults();
    }

    void TearDown() override
    {
        wxTranslations::Set(nullptr);
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
    }

    // Shows the window, checks every text in it, saves its picture and
    // destroys it.
    void Check(wxTopLevelWindow* window, const wxString& name)
    {
        const wxString context = name + ", " + language;
        window->Show();
        window->Raise();
        ASSERT_TRUE(RunUntil([window] { return window->IsShownOnScreen(); })) << context;
        EXPECT_GT(ExpectTextsFit(window, context), 0) << context;
        EXPECT_TRUE(SaveScreenshot(
            window, wxString::FromUTF8(mwtest::BuildDir()) + "/fit-" + name + "-" + language + ".png"));
        window->Destroy();
    }

    wxString language;
    std::unique_ptr<TovrikSettings> settings;
};

TEST_P(WindowsFitTest, MainWindowInEveryCaption)
{
    mwtest::FakeApp app;
    app.installed = {"Portuguese"};
    const int extraWidth = ExtraButtonWidth(language, [&](const wxString& candidate) {
        return app.IsLanguageFileAvailable(candidate);
    });
    auto* frame = new TovrikFrm(nullptr, &app, settings.get(), &mwtest::Cryptoki(), extraWidth);
    frame->Show();
    EXPECT_GT(ExpectTextsFit(frame, "main window, " + language), 0);
    // The two buttons whose captions change with the token's state, in their
    // other captions.
    const std::pair<const char*, const char*> others[] = {
        {"ID_LBE_INITIALIZE_TOKEN", wxTRANSLATE("Re-initialize Token")},
        {"ID_LBE_LOG_IN", wxTRANSLATE("Logout")}};
    for (const auto& [name, caption] : others)
        FindControl<wxGenericStaticText>(name, frame)->SetLabel(wxGetTranslation(caption));
    Check(frame, "mainwindow");
}

TEST_P(WindowsFitTest, LoginPromptsWithAndWithoutTheExtraLine)
{
    auto* login = new LogInDlg(nullptr, LogInDlg::UserPIN, _("Login"),
                               wxString::Format(_("Please enter User PIN for \"%s\"."), kTokenLabel),
                               16, wxEmptyString);
    login->ShowError(GetPINErrorText(CKR_PIN_INCORRECT, false));
    Check(login, "login");

    auto* soLogin = new LogInDlg(
        nullptr, LogInDlg::SOPIN, wxString::Format(_("Re-initialize \"%s\""), kTokenLabel),
        _("Re-initializing this token will permanently remove all the information currently saved "
          "in the token."),
        16, _("If you would like continue, please enter the SO PIN for the token."));
    soLogin->ShowError(LogInDlg::EmptyEntryText(LogInDlg::SOPIN));
    Check(soLogin, "login-so");
}

TEST_P(WindowsFitTest, ChangePINInBothFormsForBothPINs)
{
    const struct {
        const char* name;
        int userType;
        bool defaultPinPrompt;
    } forms[] = {{"changepin-user", 1, false},
                 {"changepin-so", 0, false},
                 {"changepin-user-default", 1, true},
                 {"changepin-so-default", 0, true}};
    for (const auto& form : forms) {
        auto* dialog =
            new ChangePINDlg(nullptr, kTokenLabel, form.userType, 4, 16, form.defaultPinPrompt);
        dialog->ShowError(wxString::Format(
            form.userType == 0 ? _("SO PIN must be at least %d characters long.")
                               : _("User PIN must be at least %d characters long."),
            4));
        Check(dialog, form.name);
    }
}

// The reminder of a random PIN is drawn for two lines: its translation must
// read in the lines its text gives, not be broken again to fit.
void ExpectRemindersInTheirOwnLines(wxWindow* dialog, const wxString& context)
{
    const std::pair<const char*, const char*> reminders[] = {
        {"ID_PNL_USER_RANDOM", wxTRANSLATE("Make sure to copy and save this randomly\n"
                                           "generated User PIN in a safe place.")},
        {"ID_PNL_SO_RANDOM", wxTRANSLATE("Make sure to copy and save this randomly\n"
                                         "generated SO PIN in a safe place.")}};
    for (const auto& [panel, text] : reminders) {
        auto* reminder =
            FindControl<wxStaticText>("ID_LBE_REMINDER", FindNamedWindow(panel, dialog));
        ASSERT_NE(reminder, nullptr) << context;
        EXPECT_EQ(reminder->GetLabel().utf8_string(), wxGetTranslation(text).utf8_string())
            << context << ", " << panel;
    }
}

TEST_P(WindowsFitTest, InitializationWithEachPanelInBothTitles)
{
    const struct {
        const char* name;
        int type;
    } panels[] = {{"default", 0}, {"manual", 1}, {"random", 2}};
    for (const auto& panel : panels) {
        settings->SetUserPINType(panel.type);
        settings->SetSOPINType(panel.type);
        auto* dialog = new InitializeTokenDlg(nullptr, _("Initialize Token"), kReaderName,
                                              settings.get());
        dialog->SetErrorMessage(_("Please verify SO PIN."));
        if (panel.type == 2)
            ExpectRemindersInTheirOwnLines(dialog, "initialize");
        Check(dialog, wxString("initialize-") + panel.name);

        auto* again = new InitializeTokenDlg(
            nullptr, wxString::Format(_("Re-initialize \"%s\""), kTokenLabel), kReaderName,
            settings.get());
        again->SetErrorMessage(_("Please input a valid User PIN."));
        if (panel.type == 2)
            ExpectRemindersInTheirOwnLines(again, "re-initialize");
        Check(again, wxString("reinitialize-") + panel.name);
    }
}

TEST_P(WindowsFitTest, MessageBoxInBothForms)
{
    const wxString message =
        _("This action will disable further card data clearing function to your card/token "
          "after initialization.") +
        "\n" + _("Do you still want to uncheck this option?");
    Check(new MessageBoxDlg(nullptr, _("Initialize Token"), message, true), "messagebox-yesno");
    Check(new MessageBoxDlg(nullptr, _("Initialize Token"), message, false), "messagebox-ok");
}

// A window manager draws a box's caption in a title bar as wide as the box
// and cuts what does not fit. The caption shows whole when the box is as
// wide as the caption in the bar's bold face, with room beside it for the
// bar's icon and buttons (four lines' height at the least).
void ExpectCaptionWhole(wxTopLevelWindow* box, const wxString& context)
{
    wxFont bold = box->GetFont();
    bold.MakeBold();
    int width = 0, height = 0;
    box->GetTextExtent(box->GetTitle(), &width, &height, nullptr, nullptr, &bold);
    EXPECT_GE(box->GetSize().x, width + 4 * height) << context << ": " << box->GetTitle();
}

TEST_P(WindowsFitTest, BoxesAreAsWideAsTheirCaptions)
{
    const wxString question =
        _("This action will disable further card data clearing function to your card/token "
          "after initialization.") +
        "\n" + _("Do you still want to uncheck this option?");
    struct Notice {
        const char* name;
        wxString caption, message;
        long style;
    };
    // Short messages under long captions: the settings dialog's and the
    // secret key dialog's refusals, and the one plain caption.
    const Notice notices[] = {
        {"settings", "Tovrik - " + _("Settings"), _("Invalid token label."),
         wxOK | wxICON_INFORMATION},
        {"addsecretkey", "Tovrik - " + _("Add Secret Key"), _("Please input a unique key ID."),
         wxOK | wxICON_EXCLAMATION},
        {"clearcard", "Tovrik", question, wxYES_NO | wxICON_EXCLAMATION},
    };
    for (const Notice& notice : notices) {
        auto* box = new TranslatedMessageBox(notice.message, notice.caption, notice.style);
        box->Build();
        EXPECT_EQ(box->GetTitle(), notice.caption);
        box->Show();
        ASSERT_TRUE(RunUntil([box] { return box->IsShownOnScreen(); })) << notice.name;
        ExpectCaptionWhole(box, notice.name);
        Check(box, wxString("notice-") + notice.name);
    }
    // The managers' question box under their longest title.
    auto* longest = new MessageBoxDlg(nullptr, _("Set Window Logon Default Certificate"),
                                      _("This action will change the Windows logon default "
                                        "certificate.") +
                                          "\n" + _("Do you still want to continue?"),
                                      true);
    longest->Show();
    ASSERT_TRUE(RunUntil([longest] { return longest->IsShownOnScreen(); }));
    ExpectCaptionWhole(longest, "set as default");
    Check(longest, "messagebox-setdefault");
}

TEST_P(WindowsFitTest, AboutBox)
{
    Check(new AboutDlg(nullptr), "about");
}

TEST_P(WindowsFitTest, RenameAndUnlock)
{
    Check(new RenameTokenDlg(nullptr, kTokenLabel), "renametoken");
    auto* unlock = new UnlockPINDlg(nullptr, kTokenLabel, 4, 16, 16);
    unlock->SetErrorMessage(wxString::Format(_("User PIN must be at least %d characters long."), 4));
    Check(unlock, "unlockpin");
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowsFitTest, ::testing::Values("English", "Portuguese"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
