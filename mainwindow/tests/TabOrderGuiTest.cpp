// Every dialog of the main window's family, Tab pressed for real: the focus
// goes round the controls that show it, in reading order, and nowhere else.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AboutDlg.h"
#include "ChangePINDlg.h"
#include "InitializeTokenDlg.h"
#include "LogInDlg.h"
#include "MessageBoxDlg.h"
#include "RenameTokenDlg.h"
#include "TestSupport.h"
#include "TovrikSettings.h"
#include "UnlockPINDlg.h"

using namespace guitest;

namespace {

// Builds each dialog without a parent, shows it modeless and hands it to the Tab check. The
// settings are made anew for each test and must outlive the dialogs, since the initialize dialogs
// get a pointer to them.
class TabOrderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come before MakeSettings, which builds its path from the private folder chosen
        // here.
        mwtest::UsePrivateFolders("mainwindow-tab");
        wxInitAllImageHandlers();
    }

    void SetUp() override
    {
        settings = mwtest::MakeSettings("English");
        settings->SetDefaults();
    }

    // Destroy() on a top-level window defers the deletion to the event loop, so the loop runs
    // until the last window is gone, for up to two seconds. Without this, dialogs could still be
    // alive when the settings they point to are released.
    void TearDown() override { RunUntil([] { return wxTopLevelWindows.empty(); }, 2000); }

    // Takes over the window: it must be on the heap, and the caller must not use it after the
    // call, because it ends with Destroy().
    void Check(wxTopLevelWindow* window, const wxString& name)
    {
        window->Show();
        window->Raise();
        // Showing takes effect through window system events, and focus can't be followed in a
        // window that is not yet on screen.
        ASSERT_TRUE(RunUntil([window] { return window->IsShownOnScreen(); })) << name;
        ExpectTabCycleShowsFocusInReadingOrder(window, name);
        window->Destroy();
    }

    std::unique_ptr<TovrikSettings> settings;
};

TEST_F(TabOrderTest, EveryDialogOfTheMainWindow)
{
    const wxString label = "Office";
    const struct {
        const char* name;
        // A factory rather than a finished dialog, so that each one is built when its turn comes,
        // after its own changes to the settings.
        std::function<wxTopLevelWindow*(TovrikSettings&)> make;
    } dialogs[] = {
        {"login",
         [&](TovrikSettings&) {
             return new LogInDlg(nullptr, LogInDlg::UserPIN, "Login", "Please enter User PIN.", 16,
                                 wxEmptyString);
         }},
        {"login with the extra line",
         [&](TovrikSettings&) {
             return new LogInDlg(nullptr, LogInDlg::SOPIN, "Re-initialize", "Re-initializing.", 16,
                                 "Please enter the SO PIN.");
         }},
        {"change User PIN", [&](TovrikSettings&) { return new ChangePINDlg(nullptr, label, 1, 4, 16, false); }},
        {"change the default SO PIN",
         [&](TovrikSettings&) { return new ChangePINDlg(nullptr, label, 0, 4, 16, true); }},
        {"initialize token, default PINs",
         [&](TovrikSettings& s) {
             // The entries share one settings object, so each initialize entry sets both PIN types
             // before the constructor runs; otherwise it would inherit the choice of the entry
             // before it.
             s.SetUserPINType(0);
             s.SetSOPINType(0);
             return new InitializeTokenDlg(nullptr, "Initialize Token", "Reader A", &s);
         }},
        {"initialize token, PINs typed",
         [&](TovrikSettings& s) {
             s.SetUserPINType(1);
             s.SetSOPINType(1);
             return new InitializeTokenDlg(nullptr, "Initialize Token", "Reader A", &s);
         }},
        {"initialize token, random PINs",
         [&](TovrikSettings& s) {
             s.SetUserPINType(2);
             s.SetSOPINType(2);
             return new InitializeTokenDlg(nullptr, "Initialize Token", "Reader A", &s);
         }},
        {"rename token", [&](TovrikSettings&) { return new RenameTokenDlg(nullptr, label); }},
        {"unlock PIN", [&](TovrikSettings&) { return new UnlockPINDlg(nullptr, label, 4, 16, 16); }},
        {"message box, yes or no",
         [&](TovrikSettings&) { return new MessageBoxDlg(nullptr, "Initialize Token", "Sure?", true); }},
        {"message box, OK",
         [&](TovrikSettings&) { return new MessageBoxDlg(nullptr, "Initialize Token", "Done.", false); }},
        {"about", [&](TovrikSettings&) { return new AboutDlg(nullptr); }},
    };
    for (const auto& dialog : dialogs) {
        // Names the dialog in failures reported from inside the shared check, which would
        // otherwise look alike for every entry.
        SCOPED_TRACE(dialog.name);
        Check(dialog.make(*settings), dialog.name);
    }
}

}  // namespace
