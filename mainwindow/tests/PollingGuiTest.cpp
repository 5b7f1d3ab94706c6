// The main window following readers and tokens on the software token: the
// polling worker, the rebuild, the token states and the Portuguese window.
#include "GuiHarness.h"

#include "DialogLayout.h"

#include <gtest/gtest.h>

#include <wx/translation.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>

#include "DesktopStandIn.h"
#include "ErrorTexts.h"
#include "MessageBoxDlg.h"
#include "StartupSupport.h"
#include "TestSupport.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

// Upper limit in milliseconds for one wait. A wait ends once its condition holds, so a generous
// limit costs time just when a test fails.
constexpr int kWaitMs = 8000;

// One row of the reader tree, compared by text and icon together. The expected rows pair icon 0
// with an empty reader, 1 with a reader holding a card and 2 with a slot that could not be read.
struct TreeRow {
    wxString text;
    int image;
    bool operator==(const TreeRow&) const = default;
};

// Tests change the simulated readers through the vexotoken program and then watch the window catch
// up: the worker counts readers and tokens, reports counts that differ from the window's, and the
// window lists the slots again. Because this happens on another thread and through events, a
// change has to be awaited with WaitForRows or WaitForStatus before frame members are checked.
class PollingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mwtest::UsePrivateFolders("mainwindow-polling"); }

    static void TearDownTestSuite()
    {
        // No two library calls ever ran at the same time in this program.
        const std::string journal = mwtest::Journal();
        EXPECT_EQ(journal.find("OVERLAP"), std::string::npos) << journal;
    }

    // Gives each test the same start: no failure still armed from an earlier test, and two readers
    // without cards. A fatal failure here skips the test body but still runs TearDown, which
    // therefore has to cope with a null frame.
    void SetUp() override
    {
        ASSERT_EQ(mwtest::Vexotoken({"fail", "--clear"}).exitCode, 0);
        mwtest::ResetReaders({"Reader A", "Reader B"});
    }

    // Readers and cards wanted in the first listing have to be set up before this call. A second
    // call needs the earlier window gone, because assigning settings frees the object that window
    // was given.
    void Start(const wxString& language = "English", int extraWidth = 0)
    {
        settings = mwtest::MakeSettings(language);
        frame = new TovrikFrm(nullptr, &app, settings.get(), &mwtest::Cryptoki(), extraWidth);
        frame->Polling().SetInterval(20ms);
        frame->Show();
        frame->StartPolling();
    }

    void TearDown() override
    {
        // Destroy only schedules the deletion of a top-level window, which happens once events are
        // processed. The wait lets the frame go while app and settings, passed to it as plain
        // pointers, still exist.
        if (frame != nullptr)
            frame->Destroy();
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
        // Drops a catalog the test may have loaded, so that the next window starts without
        // translations.
        wxTranslations::Set(nullptr);
    }

    std::vector<TreeRow> Rows() const
    {
        std::vector<TreeRow> rows;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = frame->slotTree->GetFirstChild(frame->rootItem, cookie);
             item.IsOk(); item = frame->slotTree->GetNextChild(frame->rootItem, cookie))
            rows.push_back({frame->slotTree->GetItemText(item), frame->slotTree->GetItemImage(item)});
        return rows;
    }

    // Compares the whole list, so order, number, text and icon must agree at one moment. Rows that
    // matched beforehand satisfy it too, so it shows a change only when the expected rows differ
    // from the earlier ones.
    bool WaitForRows(const std::vector<TreeRow>& expected)
    {
        return RunUntil([&] { return Rows() == expected; }, kWaitMs);
    }

    bool WaitForStatus(const wxString& text)
    {
        return RunUntil([&] { return StatusText(frame, 1) == text; }, kWaitMs);
    }

    // Every reader goes at once; then a reader arrives with the card
    // `serial` already in it. The token changes while polling is paused, so
    // the window sees each state whole.
    // What the worker reports when it counts other numbers than the
    // window's; the test stands in for a stopped worker.
    void DeliverCountsChanged(CK_ULONG slots, CK_ULONG tokens)
    {
        // Callers stop the worker first. Otherwise its own report could arrive between this one
        // and the checks, or its count could use up a failure armed for the window's listing.
        PollResult changed;
        changed.kind = PollResult::Kind::Changed;
        changed.slots = slots;
        changed.tokens = tokens;
        static_cast<PollSink*>(frame)->DeliverPollResult(changed);
    }

    // A card in Reader B, and the row as a login with PIN 1234 leaves it.
    void StartLoggedInOnReaderB(const std::string& serial)
    {
        // The card goes in before Start, so the first listing already has it, and Reader B is row
        // 1. The login is only written into that row; no login call reaches the token.
        ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader B", "--serial", serial}).exitCode, 0);
        Start();
        ASSERT_TRUE(WaitForRows({{"Reader A [No Card Present]", 0}, {"Reader B [Card Present]", 1}}));
        frame->slots[1].loggedIn = true;
        // ScramblePIN undoes itself: the tests apply it again to cachedPIN and expect 1234 back.
        frame->slots[1].cachedPIN = TovrikFrm::ScramblePIN("1234");
    }

    // The wait for the empty state makes sure the window has listed zero readers before the card
    // returns. The second pause spans two commands, since a count taken between them would find
    // Reader D without its card. Afterwards the card is in row 0, whichever row it had before.
    // Calls need ASSERT_NO_FATAL_FAILURE, as a fatal assertion leaves just this function.
    void UnplugAllThenReaderDWithCard(const std::string& serial)
    {
        frame->PausePolling();
        mwtest::ResetReaders({});
        frame->ResumePolling();
        ASSERT_TRUE(WaitForStatus(
            "No smart card reader has been detected. Please plug in the device properly."));
        frame->PausePolling();
        ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader D"}).exitCode, 0);
        ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader D", "--serial", serial}).exitCode, 0);
        frame->ResumePolling();
        ASSERT_TRUE(WaitForRows({{"Reader D [Card Present]", 1}}));
    }

    wxString Label(const char* name) { return FindNamedWindow(name, frame)->GetLabel(); }
    // IsEnabled also looks at the parents, so a control inside a disabled panel or frame reads as
    // disabled.
    bool Enabled(const char* name) { return FindNamedWindow(name, frame)->IsEnabled(); }

    std::vector<std::pair<wxString, wxString>> InfoRows() const
    {
        std::vector<std::pair<wxString, wxString>> rows;
        for (long i = 0; i < frame->infoList->GetItemCount(); ++i)
            rows.emplace_back(frame->GetInfoItemText(i, 0), frame->GetInfoItemText(i, 1));
        return rows;
    }

    // Initializes the card in the slot the way this utility does, so it
    // counts as ready.
    static void InitializeAsReady(CK_SLOT_ID slot, const char* label)
    {
        // Callers pause polling around this, because the library is called from the test's own
        // thread. The label is copied without its terminator into a zeroed buffer and must fit
        // there. The lengths 4 and 8 passed beside the PINs are those of 1234 and 87654321.
        CK_BYTE labelBuffer[TVL_LABEL_BUFFER_SIZE] = {};
        std::memcpy(labelBuffer, label, std::strlen(label));
        CK_BYTE userPin[TVL_PIN_BUFFER_SIZE] = "1234";
        CK_BYTE soPin[TVL_PIN_BUFFER_SIZE] = "87654321";
        CK_TVL_INIT_TOKEN_PARAMS params{labelBuffer, userPin, 4, 3, 8, 4, soPin, 8, 3, 8, 4, 10, 0};
        ASSERT_EQ(mwtest::Cryptoki().InitializeToken(0, slot, params), CKR_OK);
    }

    mwtest::FakeApp app;
    std::unique_ptr<TovrikSettings> settings;
    // Deleted by wxWidgets after Destroy, not by the fixture. Null means no window is open; a test
    // that destroys the window itself has to reset this, or TearDown would destroy it a second
    // time.
    TovrikFrm* frame = nullptr;
};

// Each change is awaited before the next one. If the card moved from Reader A to Reader B without
// the wait, the counts could read two readers and one token both times, and a worker that compares
// counts would have nothing to report.
TEST_F(PollingTest, FollowsCardsAndReadersComingAndGoing)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A", "--serial", "SERIAL-A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    EXPECT_EQ(frame->GetSelectedSlotIndex(), 0);
    EXPECT_EQ(StatusText(frame, 1), "Token has not been initialized.");
    EXPECT_EQ(frame->infoList->GetItemCount(), 15);
    EXPECT_TRUE(Enabled("ID_LBE_INITIALIZE_TOKEN"));
    EXPECT_FALSE(Enabled("ID_LBE_LOG_IN"));
    EXPECT_TRUE(Enabled("ID_TREE_SLOT_LIST"));
    EXPECT_EQ(frame->slotCount, 2);
    EXPECT_EQ(frame->tokenSlotCount, 1);

    ASSERT_EQ(mwtest::Vexotoken({"remove", "Reader A"}).exitCode, 0);
    ASSERT_TRUE(WaitForRows({{"Reader A [No Card Present]", 0}, {"Reader B [No Card Present]", 0}}));
    EXPECT_TRUE(WaitForStatus("There is no token present in the slot."));
    EXPECT_EQ(InfoRows().size(), 3u);
    EXPECT_FALSE(Enabled("ID_LBE_INITIALIZE_TOKEN"));

    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader B", "--serial", "SERIAL-A"}).exitCode, 0);
    ASSERT_TRUE(WaitForRows({{"Reader A [No Card Present]", 0}, {"Reader B [Card Present]", 1}}));

    mwtest::ResetReaders({});
    ASSERT_TRUE(WaitForStatus(
        "No smart card reader has been detected. Please plug in the device properly."));
    EXPECT_TRUE(Rows().empty());
    // Without readers the tree is disabled as well as empty. Adding Reader C afterwards shows that
    // the worker goes on counting in this state.
    EXPECT_FALSE(Enabled("ID_TREE_SLOT_LIST"));
    EXPECT_EQ(frame->infoList->GetItemCount(), 0);
    EXPECT_TRUE(frame->slotIds.empty());

    ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader C"}).exitCode, 0);
    ASSERT_TRUE(WaitForRows({{"Reader C [No Card Present]", 0}}));
}

TEST_F(PollingTest, LoginStateSurvivesARebuildKeyedBySerialNumber)
{
    ASSERT_NO_FATAL_FAILURE(StartLoggedInOnReaderB("SERIAL-L"));

    // Another reader: a rebuild; the token keeps its state.
    ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader C"}).exitCode, 0);
    ASSERT_TRUE(WaitForRows({{"Reader A [No Card Present]", 0},
                             {"Reader B [Card Present]", 1},
                             {"Reader C [No Card Present]", 0}}));
    EXPECT_TRUE(frame->slots[1].loggedIn);
    EXPECT_EQ(TovrikFrm::ScramblePIN(frame->slots[1].cachedPIN), "1234");

    // Every reader gone at once: the rows keep their contents, so the token
    // is found again by its serial number when it comes back elsewhere.
    ASSERT_NO_FATAL_FAILURE(UnplugAllThenReaderDWithCard("SERIAL-L"));
    // The token went from row 1 in Reader B to row 0 in Reader D, so neither position nor reader
    // name could have led to its state; only the serial number stayed the same.
    EXPECT_TRUE(frame->slots[0].loggedIn);
    EXPECT_EQ(TovrikFrm::ScramblePIN(frame->slots[0].cachedPIN), "1234");

    // Another card in its place gets no login state.
    ASSERT_NO_FATAL_FAILURE(UnplugAllThenReaderDWithCard("SERIAL-M"));
    // Row and reader name are the same as a moment ago and the serial number alone differs, so a
    // lookup by position or name would hand this card the other one's login and PIN.
    EXPECT_FALSE(frame->slots[0].loggedIn);
    EXPECT_TRUE(frame->slots[0].cachedPIN.empty());
}

TEST_F(PollingTest, OpenDialogIsClosedByASlotChange)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));

    // The login prompt stands open; the card is pulled while it is up.
    ExpectDialog("Tovrik - Login", [](wxDialog&) {
        ASSERT_EQ(mwtest::Vexotoken({"remove", "Reader A"}).exitCode, 0);
    });
    // The prompt is opened directly and not through the login command, so the test sets the flag
    // that tells the frame a login dialog is up. The frame has to clear it when it closes the
    // dialog.
    frame->isLoginDlgOpen = true;
    MessageBoxDlg prompt(frame, "Login", "PIN?", true);
    // ShowModal runs its own event loop, in which the worker's report arrives. The handler presses
    // no button, so the Cancel result comes from the window ending the dialog.
    EXPECT_EQ(prompt.ShowModal(), wxID_CANCEL);
    EXPECT_FALSE(frame->isLoginDlgOpen);
    EXPECT_TRUE(WaitForRows({{"Reader A [No Card Present]", 0}, {"Reader B [No Card Present]", 0}}));
}

// A card comes or goes while the settings dialog is open: the rebuild must
// not lift the main window above the modal dialog, which would then sit
// behind a window that takes no clicks. Checked on a bare display and under
// a window manager, with real pointer clicks.
TEST_F(PollingTest, ASlotChangeLeavesTheSettingsDialogAboveAndAnswering)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    const std::string mainCaption = TovrikFrm::kCaption.utf8_string();
    const std::string settingsCaption = "Tovrik - Settings";

    // The cases build on each other: the first leaves cards in both readers, and the second
    // removes the one in Reader A. In another order the expected rows would not fit.
    const struct {
        const char* desktop;
        bool windowManager;
        std::vector<std::string> change;
        std::vector<TreeRow> rows;
    } cases[] = {
        {"no window manager", false, {"insert", "Reader B"},
         {{"Reader A [Card Present]", 1}, {"Reader B [Card Present]", 1}}},
        {"window manager", true, {"remove", "Reader A"},
         {{"Reader A [No Card Present]", 0}, {"Reader B [Card Present]", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        std::optional<mwtest::DesktopStandIn> desktop;
        if (c.windowManager) {
            desktop.emplace(mwtest::DesktopStandIn::Parts{});
            ASSERT_TRUE(desktop->Running());
        }
        auto clickOn = [](wxWindow* target) {
            wxUIActionSimulator pointer;
            // Aims at the middle of the control in screen coordinates: one of 100 by 20 at (300,
            // 200) is clicked at (350, 210).
            pointer.MouseMove(target->GetScreenRect().GetPosition() + target->GetSize() / 2);
            pointer.MouseClick();
        };
        bool clickedThrough = false;
        // Registered before the menu command below, which does not return until the dialog has
        // closed. The result leaves the handler through clickedThrough.
        ExpectDialog("Tovrik - " + wxString("Settings"), [&](wxDialog& dlg) {
            ASSERT_TRUE(RunUntil(
                [&] { return mwtest::DesktopStandIn::StateOf(settingsCaption).viewable; }, kWaitMs));
            EXPECT_TRUE(mwtest::DesktopStandIn::IsAbove(settingsCaption, mainCaption));
            ASSERT_EQ(mwtest::Vexotoken(c.change).exitCode, 0);
            EXPECT_TRUE(WaitForRows(c.rows));
            EXPECT_TRUE(mwtest::DesktopStandIn::IsAbove(settingsCaption, mainCaption))
                << "the main window came above the settings dialog";

            // Clicks reach the dialog: one on the Initialization category,
            // one on Cancel.
            clickOn(FindNamedWindow("ID_LBE_INITIALIZATION", &dlg));
            EXPECT_TRUE(RunUntil(
                [&] { return FindNamedWindow("ID_LBE_HEADER_0", &dlg)->GetLabel() == "INITIALIZATION"; },
                3000));
            clickOn(FindNamedWindow("ID_BTN_CANCEL", &dlg));
            clickedThrough = RunUntil([&] { return !dlg.IsModal(); }, 3000);
            // A dialog that missed the click would stay open and hold up SendMenuCommand, so it is
            // ended by hand. The flag stays false and is checked after the command.
            if (!clickedThrough)
                dlg.EndModal(wxID_CANCEL);
        });
        SendMenuCommand(frame, TovrikFrm::ID_MNU_SETTINGS);
        EXPECT_TRUE(clickedThrough) << "Cancel did not get the click";
        EXPECT_TRUE(frame->IsEnabled());
    }
}

TEST_F(PollingTest, FailuresAreReportedAndNotRetriedUntilACountChanges)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));

    // A count that fails once is reported; which of the poll's two counts
    // meets the failure depends on where the worker stands.
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_GetSlotList", "0x30", "1"}).exitCode, 0);
    const wxString slotsFailed =
        GetCryptokiErrorText(CKR_DEVICE_ERROR, "Failed to get total number of slots.");
    const wxString tokensFailed =
        GetCryptokiErrorText(CKR_DEVICE_ERROR, "Failed to get total number of tokens.");
    ASSERT_TRUE(RunUntil(
        [&] {
            const wxString status = StatusText(frame, 1);
            return status == slotsFailed || status == tokensFailed;
        },
        kWaitMs))
        << StatusText(frame, 1);
    EXPECT_EQ(Rows().size(), 2u);

    // A serial number that cannot be read during a rebuild.
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_GetSerialNumber", "0x5", "1"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader C"}).exitCode, 0);
    const wxString serialFailure =
        GetCryptokiErrorText(CKR_GENERAL_ERROR, "Failed to get token serial number.");
    ASSERT_TRUE(WaitForStatus(serialFailure));
    EXPECT_EQ(frame->slotCount, 3);  // stored: no second attempt
    EXPECT_FALSE(frame->isBusy);
    EXPECT_EQ(Rows().size(), 2u);  // the tree was not rebuilt
    // The failure was armed for one call, so a second rebuild would succeed and replace the
    // message. This gives it the chance, ending at the 51st check or after a second, and the
    // message must still stand.
    int polls = 0;
    RunUntil([&] { return ++polls > 50; }, 1000);
    EXPECT_EQ(StatusText(frame, 1), serialFailure);

    // The next change rebuilds normally.
    ASSERT_EQ(mwtest::Vexotoken({"remove-reader", "Reader C"}).exitCode, 0);
    // The stored slot count is 3 although the tree shows two rows, so going back to two readers is
    // a change and starts a rebuild.
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
}

TEST_F(PollingTest, ASlotThatCannotBeReadBecomesAnUnknownDevice)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    ASSERT_EQ(frame->slots[0].description, "Reader A");

    // Only the rebuild reads slot information: the first slot of the next
    // one cannot be read.
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_GetSlotInfo", "0x30", "1"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader C"}).exitCode, 0);
    // The armed failure covers one call. Reader A comes first in the listing and takes it, while
    // the other two readers are read normally.
    ASSERT_TRUE(WaitForRows({{"Unknown Device (Error: 0x00000030)", 2},
                             {"Reader B [No Card Present]", 0},
                             {"Reader C [No Card Present]", 0}}));
    wxTreeItemIdValue cookie;
    const wxTreeItemId unknown = frame->slotTree->GetFirstChild(frame->rootItem, cookie);
    // A tree item keeps its selected icon apart from the normal one that Rows() reads, so it needs
    // its own check.
    EXPECT_EQ(frame->slotTree->GetItemImage(unknown, wxTreeItemIcon_Selected), 2);

    // The row counts as one without a card, with no slot texts, although
    // the reader holds a card.
    const SlotRecord& row = frame->slots[0];
    EXPECT_FALSE(row.cardPresent);
    EXPECT_EQ(row.description, "");
    EXPECT_EQ(row.manufacturer, "");
    EXPECT_EQ(row.flags, "");
    EXPECT_EQ(row.hardwareVersion, "");
    EXPECT_EQ(row.firmwareVersion, "");
    // It is selected first and shown as such.
    ASSERT_TRUE(WaitForStatus("There is no token present in the slot."));
    const std::vector<std::pair<wxString, wxString>> slotRows = {
        {"Slot Description", ""}, {"Slot Manufacturer", ""}, {"Slot Flags", ""}};
    EXPECT_EQ(InfoRows(), slotRows);
    EXPECT_TRUE(Enabled("ID_TREE_SLOT_LIST"));
    EXPECT_FALSE(Enabled("ID_LBE_INITIALIZE_TOKEN"));

    // The next change reads the slot again.
    ASSERT_EQ(mwtest::Vexotoken({"remove-reader", "Reader C"}).exitCode, 0);
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    EXPECT_TRUE(frame->slots[0].cardPresent);
}

TEST_F(PollingTest, ASlotListThatCannotBeReadKeepsTheOldRows)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    const CK_SLOT_ID firstSlot = frame->slots[0].slotId;

    // The worker's counts and the rebuild's listing are the same library
    // call; the test stands in for the worker so that the failure meets the
    // listing.
    ASSERT_TRUE(frame->StopPolling());
    ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader C"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_GetSlotList", "0x5", "1"}).exitCode, 0);
    DeliverCountsChanged(3, 1);

    ASSERT_TRUE(WaitForStatus(
        GetCryptokiErrorText(CKR_GENERAL_ERROR, "Failed to update slot list.")));
    EXPECT_FALSE(frame->isBusy);
    EXPECT_EQ(frame->slotCount, 3);  // stored: the same counts do not rebuild again
    EXPECT_EQ(frame->tokenSlotCount, 1);
    EXPECT_EQ(Rows(), (std::vector<TreeRow>{{"Reader A [Card Present]", 1},
                                            {"Reader B [No Card Present]", 0}}));
    // slotCount and slotIds differ here: 3 is the last reported count, while the rows still
    // describe the two slots of the last listing that worked. Code that walks the rows cannot take
    // slotCount as their number.
    EXPECT_EQ(frame->slotIds.size(), 2u);
    EXPECT_EQ(frame->slots[0].slotId, firstSlot);
    EXPECT_TRUE(frame->slots[0].cardPresent);
    EXPECT_EQ(frame->infoList->GetItemCount(), 0);
    EXPECT_TRUE(Enabled("ID_TREE_SLOT_LIST"));
}

TEST_F(PollingTest, CountsFromBeforeEveryReaderWentKeepTheLoginState)
{
    ASSERT_NO_FATAL_FAILURE(StartLoggedInOnReaderB("SERIAL-L"));

    // The worker counted two readers and one token, then every reader went
    // before the window listed them: the test stands in for the worker.
    ASSERT_TRUE(frame->StopPolling());
    mwtest::ResetReaders({});
    // The report names two slots, yet the listing it starts finds none. The window must go by the
    // listing: slotCount ends at 0, not 2, so that a later count of one reader differs from it.
    DeliverCountsChanged(2, 0);
    ASSERT_TRUE(WaitForStatus(
        "No smart card reader has been detected. Please plug in the device properly."));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(frame->slotCount, 0);
    EXPECT_FALSE(frame->isBusy);

    // The token comes back in another reader and finds its login state.
    ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader D"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader D", "--serial", "SERIAL-L"}).exitCode, 0);
    DeliverCountsChanged(1, 1);
    ASSERT_TRUE(WaitForRows({{"Reader D [Card Present]", 1}}));
    EXPECT_TRUE(frame->slots[0].loggedIn);
    EXPECT_EQ(TovrikFrm::ScramblePIN(frame->slots[0].cachedPIN), "1234");
}

TEST_F(PollingTest, ButtonsAndCaptionsForEveryTokenState)
{
    // One token state and what the window shows for it. An empty insert means no card only while
    // initialize is false, as in the first case; with initialize true a plain card is inserted and
    // then initialized.
    struct Case {
        const char* name;
        std::vector<std::string> insert;  // vexotoken insert arguments; empty: no card
        bool initialize;                  // initialized by this utility
        bool loggedIn;
        wxString status;
        wxString initializeCaption, logInCaption;
        // Initialize, Login, Change User PIN, Rename, Change SO PIN, Unlock
        std::array<bool, 6> enabled;
        int rows;
    };
    // Empty braces for the enabled array make all six false. Between the two ready cases, the
    // login turns on Change User PIN and Rename, turns off Unlock and leaves the other three on.
    const Case cases[] = {
        {"no token", {}, false, false, "There is no token present in the slot.", "Initialize Token",
         "Login", {}, 3},
        {"not supported", {"--unsupported"}, false, false, "The token in the slot is not supported.",
         "Initialize Token", "Login", {}, 12},
        {"not initialized", {"--model", "Vexo5-64"}, false, false, "Token has not been initialized.",
         "Initialize Token", "Login", {true, false, false, false, false, false}, 15},
        {"another application's", {"--foreign"}, false, false,
         "Token has been initialized using other application.", "Initialize Token", "Login",
         {true, false, false, false, false, false}, 15},
        {"ready, logged out", {}, true, false, "Token is ready.", "Re-initialize Token", "Login",
         {true, true, false, false, true, true}, 15},
        {"ready, logged in", {}, true, true, "Token is ready.", "Re-initialize Token", "Logout",
         {true, true, true, true, true, false}, 15},
    };
    const char* labels[] = {"ID_LBE_INITIALIZE_TOKEN", "ID_LBE_LOG_IN",     "ID_LBE_CHANGE_PIN",
                            "ID_LBE_RENAME_TOKEN",     "ID_LBE_CHANGE_SO_PIN", "ID_LBE_UNLOCK_PIN"};
    // Six cards, each inserted and most initialized by programs of their
    // own: longer than one state change.
    SetWatchdogTimeout(60000);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [No Card Present]", 0}, {"Reader B [No Card Present]", 0}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.insert.empty() || c.initialize) {
            std::vector<std::string> args = {"insert", "Reader A"};
            args.insert(args.end(), c.insert.begin(), c.insert.end());
            ASSERT_EQ(mwtest::Vexotoken(args).exitCode, 0);
            ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
        }
        // Initializing changes neither count, so no rebuild follows and the window still shows the
        // card as it was inserted. That is why the token has to be read again below.
        if (c.initialize) {
            frame->PausePolling();
            InitializeAsReady(frame->slots[0].slotId, "Ready Token");
            frame->ResumePolling();
        }
        // Set before the refresh, because UpdateControls is given this row and the login caption
        // and buttons depend on its state.
        frame->slots[0].loggedIn = c.loggedIn;
        // Reading the token again, as selecting its row does.
        frame->ShowTokenInformation(0);
        frame->UpdateControls(true, frame->slots[0]);

        EXPECT_EQ(StatusText(frame, 1), c.status);
        EXPECT_EQ(Label("ID_LBE_INITIALIZE_TOKEN"), c.initializeCaption);
        EXPECT_EQ(Label("ID_LBE_LOG_IN"), c.logInCaption);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(Enabled(labels[i]), c.enabled[i]) << labels[i];
        EXPECT_EQ(frame->GetMenuBar()->IsEnabled(TovrikFrm::ID_MNU_CERTIFICATE_MANAGER), c.loggedIn);
        EXPECT_EQ(frame->infoList->GetItemCount(), c.rows);
        EXPECT_EQ(frame->GetMenuBar()->IsEnabled(TovrikFrm::ID_MNU_SAVE_DETAILS), c.rows > 0);

        // The row must not carry its login into the next case. Waiting for the empty reader below
        // also brings the token count back to 0, so that the next insert is a change.
        frame->slots[0].loggedIn = false;
        if (frame->slots[0].cardPresent) {
            ASSERT_EQ(mwtest::Vexotoken({"remove", "Reader A"}).exitCode, 0);
            ASSERT_TRUE(
                WaitForRows({{"Reader A [No Card Present]", 0}, {"Reader B [No Card Present]", 0}}));
        }
    }
}

// The value after "name: " on the first status line that has it.
std::string StatusField(const std::string& status, const std::string& pattern)
{
    std::smatch match;
    // The pattern needs a group: the text of the first one is returned, or an empty string when
    // nothing matches. A dot does not match a line break here, so a pattern with a wildcard stays
    // on one line.
    return std::regex_search(status, match, std::regex(pattern)) ? match[1].str() : "";
}

TEST_F(PollingTest, FifteenRowsAgreeWithTheTokenStatus)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A", "--model", "LMT64", "--serial", "ROWS-1"})
                  .exitCode,
              0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    frame->PausePolling();
    InitializeAsReady(frame->slots[0].slotId, "Row Check");
    frame->ResumePolling();
    frame->ShowTokenInformation(0);
    ASSERT_EQ(StatusText(frame, 1), "Token is ready.");

    // Taken after the initialization, so that the rows are held against the token program's own
    // view of the same state.
    const std::string status = mwtest::Vexotoken({"status"}).output;
    const auto rows = InfoRows();
    ASSERT_EQ(rows.size(), 15u);
    const std::vector<wxString> labels = {
        "Slot Description",   "Slot Manufacturer",  "Slot Flags",         "Token Label",
        "Token Manufacturer", "Token Model",        "Token Serial Number", "Token Flags",
        "Maximum PIN Length", "Minimum PIN Length", "Total Public Space", "Free Public Space",
        "Total Private Space", "Free Private Space", "Token Hardware Version"};
    for (size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(rows[i].first, labels[i]) << i;
    EXPECT_EQ(rows[0].second, "Reader A");
    EXPECT_EQ(rows[3].second, StatusField(status, "label: \"([^\"]*)\""));
    EXPECT_EQ(rows[3].second, "Row Check");
    EXPECT_EQ(rows[5].second, StatusField(status, "model \"([^\"]*)\""));
    EXPECT_EQ(rows[6].second, StatusField(status, "serial (\\S+),"));
    // One range supplies two rows: for a length of 4..8 this pattern takes 8 as the maximum and
    // the next one takes 4 as the minimum.
    EXPECT_EQ(rows[8].second, StatusField(status, "user PIN: .*length \\d+\\.\\.(\\d+)"));
    EXPECT_EQ(rows[9].second, StatusField(status, "user PIN: .*length (\\d+)\\.\\."));
    EXPECT_TRUE(rows[7].second.Contains("CKF_TOKEN_INITIALIZED"));
    EXPECT_TRUE(rows[2].second.StartsWith("CKF_TOKEN_PRESENT"));
}

// Checks the order in which a token is read: refresh the flags, ask until it is ready, fetch the
// information. A failed refresh stops the reading before the first readiness check, while a token
// that stays unready does not stop it.
TEST_F(PollingTest, TokenInformationFailuresAndTheBoundedReadinessWait)
{
    struct Case {
        const char* name;
        std::vector<std::string> change;  // vexotoken arguments
        wxString status;
        int rows;
        int readinessChecks;  // -1: many, until the wait gives up
        bool readsInformation;
    };
    // A not-ready setting of 3 gives three refusals and then a ready answer, hence four checks.
    // The unreadable case still has readsInformation set, because the call is made even though it
    // fails.
    const Case cases[] = {
        {"refresh fails", {"fail", "C_TVL_RefreshTokenFlag", "0x30", "1"},
         GetCryptokiErrorText(CKR_DEVICE_ERROR, "Failed to refresh token flags."), 0, 0, false},
        {"information unreadable", {"fail", "C_GetTokenInfo", "0x5", "1"},
         GetCryptokiErrorText(CKR_GENERAL_ERROR, "Failed to get token information."), 0, 1, true},
        {"ready at the fourth check", {"not-ready", "Reader A", "3"}, "Token is ready.", 15, 4, true},
        // The wait gives up and reads the token all the same.
        {"never ready", {"not-ready", "Reader A", "always"}, "Token is ready.", 15, -1, true},
    };
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    frame->PausePolling();
    InitializeAsReady(frame->slots[0].slotId, "Ready Token");
    frame->ResumePolling();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a good reading, since the case before may have left the token information
        // reset. A failure seen below then belongs to this case's change.
        frame->ShowTokenInformation(0);
        frame->UpdateControls(true, frame->slots[0]);
        ASSERT_EQ(StatusText(frame, 1), "Token is ready.");
        ASSERT_EQ(Label("ID_LBE_INITIALIZE_TOKEN"), "Re-initialize Token");

        // Cleared after the good reading so that its calls are not counted. The change is armed
        // after it too, or that reading would use it up.
        ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);
        ASSERT_EQ(mwtest::Vexotoken(c.change).exitCode, 0);
        frame->ShowTokenInformation(0);

        EXPECT_EQ(StatusText(frame, 1), c.status);
        EXPECT_EQ(frame->infoList->GetItemCount(), c.rows);
        const std::vector<std::string> calls =
            mwtest::JournalCalls({"C_TVL_RefreshTokenFlag", "C_TVL_IsTokenReady", "C_GetTokenInfo"});
        const long checks = std::count(calls.begin(), calls.end(), "C_TVL_IsTokenReady");
        // The expected sequence is built from the number of checks found, so this comparison tests
        // the order and the one after it tests the number. The fourth-check case gives one
        // refresh, four checks and one information call, six in all.
        std::vector<std::string> expected = {"C_TVL_RefreshTokenFlag"};
        expected.insert(expected.end(), checks, "C_TVL_IsTokenReady");
        if (c.readsInformation)
            expected.push_back("C_GetTokenInfo");
        EXPECT_EQ(calls, expected);
        if (c.readinessChecks >= 0)
            EXPECT_EQ(checks, c.readinessChecks);
        else
            EXPECT_GT(checks, 4);
        if (c.rows == 0) {
            // A failure ends the reading with the token information reset,
            // the slot's support as it was, and the controls back on.
            EXPECT_TRUE(frame->slots[0].tokenSupported);
            EXPECT_FALSE(frame->tokenInfo.initialized);
            EXPECT_TRUE(Enabled("ID_TREE_SLOT_LIST"));
            EXPECT_EQ(Label("ID_LBE_INITIALIZE_TOKEN"), "Initialize Token");
            EXPECT_TRUE(Enabled("ID_LBE_INITIALIZE_TOKEN"));
            EXPECT_FALSE(Enabled("ID_LBE_LOG_IN"));
            EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(TovrikFrm::ID_MNU_SAVE_DETAILS));
        }
    }
    // The always setting does not run out by itself, so the token is made ready again before the
    // test ends.
    ASSERT_EQ(mwtest::Vexotoken({"not-ready", "Reader A", "0"}).exitCode, 0);
}

TEST_F(PollingTest, PortugueseWindowAndScreenshots)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A"}).exitCode, 0);
    Start();
    ASSERT_TRUE(WaitForRows({{"Reader A [Card Present]", 1}, {"Reader B [No Card Present]", 0}}));
    frame->Raise();
    EXPECT_TRUE(SaveScreenshot(frame, mwtest::BuildDir() + "/screenshot-mainwindow-en.png"));
    // This window must be gone before Start runs again and replaces the settings object it was
    // given. The pointer is cleared at once, so that a failure further on does not make TearDown
    // destroy the window twice.
    frame->Destroy();
    frame = nullptr;
    RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);

    const std::string languageDir = mwtest::BinDir() + "/Language/";
    ASSERT_TRUE(LoadCatalog(wxString::FromUTF8(languageDir), "Portuguese"))
        << "build the tovrik_catalog target";
    app.installed = {"Portuguese"};
    const int extraWidth = ExtraButtonWidth("Portuguese", [&](const wxString& language) {
        return app.IsLanguageFileAvailable(language);
    });
    EXPECT_EQ(extraWidth, 24);
    Start("Portuguese", extraWidth);
    // The UTF-8 bytes are spelled out and converted explicitly, so the text does not depend on the
    // encoding of the source file or the locale.
    const wxString present = wxString::FromUTF8("Reader A [Cart\xC3\xA3o Presente]");
    const wxString absent = wxString::FromUTF8("Reader B [Nenhum Cart\xC3\xA3o Presente]");
    ASSERT_TRUE(WaitForRows({{present, 1}, {absent, 0}}));

    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_EQ(bar->GetMenuLabelText(0), "Arquivo");
    // The literal is split because a hex escape takes in all hex digits that follow: joined up,
    // the e of the ending would become part of the escape.
    EXPECT_EQ(bar->GetMenuLabelText(2), wxString::FromUTF8("Op\xC3\xA7\xC3\xB5" "es"));
    EXPECT_TRUE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_PORTUGUESE));
    EXPECT_EQ(InfoRows().front().first, wxString::FromUTF8("Descri\xC3\xA7\xC3\xA3o do Slot"));
    EXPECT_EQ(StatusText(frame, 1), wxString::FromUTF8("O token n\xC3\xA3o foi inicializado."));
    // The extra width goes to the label column of every button.
    const DialogLayout L(frame);
    // extraWidth is added to 164, which makes 188 with the expected 24, and the subtracted parts
    // do not depend on it. The whole gain therefore has to show up in this control.
    EXPECT_EQ(FindNamedWindow("ID_LBE_LOG_IN", frame)->GetSize().x,
              L.X(164 + extraWidth) - 2 - 2 * L.X(6) - L.X(36));
    EXPECT_EQ(frame->GetTitle(), TovrikFrm::kCaption);
    frame->Raise();
    EXPECT_TRUE(SaveScreenshot(frame, mwtest::BuildDir() + "/screenshot-mainwindow-pt.png"));
}

}  // namespace
