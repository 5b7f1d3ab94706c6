// The main window as built: layout, menus, button looks and clicks, and the
// shared dialog services. No polling runs here.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/generic/stattextg.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "MessageBoxDlg.h"
#include "TestSupport.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace guitest;

namespace {

// Builds a real TovrikFrm on a fake application object and the shared Cryptoki. Build never calls
// StartPolling, so the window keeps its initial state until a test changes it directly.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mwtest::UsePrivateFolders("mainwindow-gui"); }

    // Can be called again within one test, but only after the previous frame has been destroyed
    // and the pointer cleared, since it overwrites both frame and settings. extraWidth is the
    // number of drawn pixels added to the button column.
    TovrikFrm* Build(int extraWidth, const wxString& language = "English",
                     std::set<wxString> installed = {})
    {
        // Has to come before the frame is constructed: the language menu is already filled
        // according to this set when Build returns.
        app.installed = std::move(installed);
        settings = mwtest::MakeSettings(language);
        frame = new TovrikFrm(nullptr, &app, settings.get(), &mwtest::Cryptoki(), extraWidth);
        frame->Show();
        return frame;
    }

    void TearDown() override
    {
        if (frame != nullptr)
            frame->Destroy();
        // Destroy only queues a top-level window for deletion, so the event loop has to run until
        // it is really gone, for two seconds at most. This happens before the fixture's app and
        // settings, which the frame was given pointers to, are destroyed.
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
    }

    wxWindow* Named(const wxString& name) { return FindNamedWindow(name, frame); }

    mwtest::FakeApp app;
    std::unique_ptr<TovrikSettings> settings;
    // The toolkit deletes the window, hence a raw pointer. A test that destroys the frame itself
    // sets this back to null, or TearDown would destroy it a second time.
    TovrikFrm* frame = nullptr;
};

TEST_F(MainWindowTest, LayoutWidthsFollowTheExtraButtonWidth)
{
    // Whatever the buttons gain, the lists lose: with 24 extra, the lists are 494 - 24 = 470 wide
    // and the buttons 164 + 24 = 188, so the sum stays 658.
    for (int e : {0, 24, 60}) {
        Build(e);
        // Drawn pixels, scaled to this platform's font.
        const DialogLayout L(frame);
        // The lists are as wide as drawn; their heights follow the button
        // column's.
        EXPECT_EQ(Named("ID_TREE_SLOT_LIST")->GetSize().x, L.X(494 - e)) << e;
        EXPECT_EQ(Named("ID_LIST_SLOT_TOKEN_INFO")->GetSize().x, L.X(494 - e)) << e;
        EXPECT_GE(Named("ID_TREE_SLOT_LIST")->GetSize().y, L.Y(100)) << e;
        // The label column takes the button's width less its frame lines,
        // its two body pieces and its icon column.
        const int labelWidth = L.X(164 + e) - 2 - 2 * L.X(6) - L.X(36);
        // Without scaling and with no extra width this is 164 - 2 - 12 - 36 = 114. The two frame
        // lines are the one part that is not scaled.
        EXPECT_EQ(Named("ID_LBE_LOG_IN")->GetSize().x, labelWidth) << e;
        EXPECT_EQ(Named("ID_BTN_LOG_IN_LINE_7")->GetSize().x, labelWidth) << e;
        // The composite button spans from its left edge line to its right one.
        const wxRect left = Named("ID_BTN_LOG_IN_LINE_0")->GetRect();
        const wxRect right = Named("ID_BTN_LOG_IN_LINE_9")->GetRect();
        // GetRight is the last pixel inside the rectangle, so the full span needs one more.
        EXPECT_EQ(right.GetRight() - left.GetLeft() + 1, L.X(164 + e)) << e;
        EXPECT_EQ(left.height, L.Y(48)) << e;
        // Every column of pieces adds up to the edge lines' height.
        for (const char* bottom : {"ID_BTN_LOG_IN_LINE_2", "ID_BTN_LOG_IN_LINE_4",
                                   "ID_BTN_LOG_IN_LINE_6", "ID_BTN_LOG_IN_LINE_8"})
            EXPECT_EQ(Named(bottom)->GetRect().GetBottom(), left.GetBottom()) << bottom << e;
        frame->Destroy();
        frame = nullptr;
    }
}

TEST_F(MainWindowTest, StartsFrozenWithEmptyRecords)
{
    Build(0);
    EXPECT_EQ(frame->GetTitle(), TovrikFrm::kCaption);
    // Before the first poll both counts are -1, which no real slot count can be, so "not read yet"
    // differs from "no slots".
    EXPECT_EQ(frame->slotCount, -1);
    EXPECT_EQ(frame->tokenSlotCount, -1);
    for (int i = 0; i < kMaxSlotRows; ++i) {
        EXPECT_TRUE(frame->slots[i].IsUnused()) << i;
        EXPECT_EQ(frame->sessions[i], 0u) << i;
    }
    EXPECT_TRUE(frame->slotIds.empty());
    EXPECT_FALSE(frame->HasPollingWorker());
    EXPECT_FALSE(frame->isBusy);
    EXPECT_FALSE(frame->isLoginDlgOpen || frame->isCertificateManagerOpen ||
                 frame->isInitializeDlgOpen || frame->isSecretKeyManagerOpen);

    EXPECT_FALSE(Named("ID_TREE_SLOT_LIST")->IsEnabled());
    // Window names are put together from the table's name part: LOG_IN gives the label
    // ID_LBE_LOG_IN, the body piece ID_BTN_LOG_IN_0, the frame line ID_BTN_LOG_IN_LINE_0 and the
    // icon ID_BTN_LOG_IN_ICON. Renaming a piece breaks these lookups.
    for (const ActionButtonInfo& info : kActionButtons) {
        const wxString part = info.namePart;
        EXPECT_FALSE(Named("ID_LBE_" + part)->IsEnabled()) << part;
        EXPECT_FALSE(Named("ID_BTN_" + part + "_ICON")->IsEnabled()) << part;
        // The disabled look is a light grey body with mid-grey lines; an enabled button is white
        // with black lines.
        EXPECT_EQ(Named("ID_BTN_" + part + "_0")->GetBackgroundColour(), wxColour(248, 248, 248));
        EXPECT_EQ(Named("ID_BTN_" + part + "_LINE_0")->GetBackgroundColour(),
                  wxColour(128, 128, 128));
    }
    EXPECT_EQ(Named("ID_LBE_INITIALIZE_TOKEN")->GetLabel(), "Initialize Token");
    EXPECT_EQ(Named("ID_LBE_UNLOCK_PIN")->GetLabel(), "Unlock User PIN");
    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_FALSE(bar->IsEnabled(TovrikFrm::ID_MNU_SAVE_DETAILS));
    EXPECT_FALSE(bar->IsEnabled(TovrikFrm::ID_MNU_CERTIFICATE_MANAGER));
    EXPECT_FALSE(bar->IsEnabled(TovrikFrm::ID_MNU_DATA_OBJECT_MANAGER));
    // The identifier exists, but no menu holds an entry for it.
    EXPECT_EQ(bar->FindItem(TovrikFrm::ID_MNU_SECRET_KEY_MANAGER), nullptr);
    EXPECT_EQ(StatusText(frame, 1), "");
}

TEST_F(MainWindowTest, UnlockStandsAboveChangeSOPINOnScreen)
{
    Build(0);
    const int order[] = {
        Named("ID_LBE_INITIALIZE_TOKEN")->GetPosition().y, Named("ID_LBE_LOG_IN")->GetPosition().y,
        Named("ID_LBE_CHANGE_PIN")->GetPosition().y, Named("ID_LBE_RENAME_TOKEN")->GetPosition().y,
        Named("ID_LBE_UNLOCK_PIN")->GetPosition().y, Named("ID_LBE_CHANGE_SO_PIN")->GetPosition().y};
    // Neighbours are compared strictly, so two buttons at the same height would fail as well as
    // two in the wrong order.
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(order[i - 1], order[i]) << i;
}

TEST_F(MainWindowTest, MenusAndTheLanguageSubmenu)
{
    struct Case {
        const char* name;
        const char* language;
        std::set<wxString> installed;
        std::vector<wxString> entries;
        wxString checked;  // empty: nothing checked
    };
    // The saved language and the installed catalogs vary independently. In the last row the saved
    // language has a catalog but no menu entry, and the mark does not fall back to English.
    const Case cases[] = {
        {"no catalogs", "English", {}, {"English"}, "English"},
        {"Portuguese installed", "Portuguese", {"Portuguese"}, {"English", "Portuguese (BR)"},
         "Portuguese (BR)"},
        {"others never shown", "English", {"Bulgarian", "Spanish"}, {"English"}, "English"},
        {"removed language was checked", "Bulgarian", {"Bulgarian"}, {"English"}, ""},
    };
    for (const Case& c : cases) {
        Build(0, c.language, c.installed);
        wxMenuBar* bar = frame->GetMenuBar();
        // Stops the test here on a wrong count, because the lines below index menus 0 to 3.
        ASSERT_EQ(bar->GetMenuCount(), 4u);
        EXPECT_EQ(bar->GetMenuLabelText(0), "File");
        EXPECT_EQ(bar->GetMenuLabelText(1), "Actions");
        EXPECT_EQ(bar->GetMenuLabelText(2), "Options");
        EXPECT_EQ(bar->GetMenuLabelText(3), "Help");
        EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 2u);
        EXPECT_EQ(bar->FindMenuItem("Actions", "Secret Key Manager"), wxNOT_FOUND);

        std::vector<wxString> entries;
        wxString checked;
        // Entries are collected in menu order, so the comparison covers their order too.
        // GetItemLabelText leaves out mnemonics and accelerators, which keeps the expected texts
        // plain.
        for (wxMenuItem* item : frame->languageMenu->GetMenuItems()) {
            entries.push_back(item->GetItemLabelText());
            if (item->IsChecked())
                checked = item->GetItemLabelText();
        }
        EXPECT_EQ(entries, c.entries) << c.name;
        EXPECT_EQ(checked, c.checked) << c.name;
        // Removed entries can be asked about without a toolkit complaint.
        frame->SafeCheckMenuItem(TovrikFrm::ID_MNU_SPANISH, true);
        EXPECT_FALSE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_SPANISH));
        frame->Destroy();
        frame = nullptr;
    }
}

TEST_F(MainWindowTest, LanguageEntryAndColumnDragDoNothing)
{
    Build(0);
    // A known text goes in first, so that any message written by a handler would show as a change.
    frame->ShowStatus("unchanged");
    wxCommandEvent language(wxEVT_MENU, TovrikFrm::ID_MNU_LANGUAGE);
    // ProcessWindowEvent runs the handlers before it returns, so the outcome can be checked at
    // once, without running the event loop.
    frame->ProcessWindowEvent(language);
    EXPECT_EQ(StatusText(frame, 1), "unchanged");
    EXPECT_TRUE(SeenDialogs().empty());

    wxListEvent drag(wxEVT_LIST_COL_BEGIN_DRAG, TovrikFrm::ID_LIST_SLOT_TOKEN_INFO);
    drag.SetEventObject(frame->infoList);
    frame->infoList->ProcessWindowEvent(drag);
    // A notification event starts out allowed; this is false only because a handler vetoed the
    // drag.
    EXPECT_FALSE(drag.IsAllowed());
}

TEST_F(MainWindowTest, ColumnsFillTheRoomAfterAResize)
{
    Build(0);
    frame->SetSize(frame->GetSize() + wxSize(200, 0));
    RunUntil([&] { return frame->infoList->GetColumnWidth(1) > 0; }, 1000);
    const int column0 = frame->infoList->GetColumnWidth(0);
    EXPECT_GE(column0, 130);
    // The second column must take at least what is left of the frame's width. For a frame 900 wide
    // with a 114 label and a 130 first column, that is 900 - 114 - 130 - 118 = 538.
    const int room = frame->GetSize().x - Named("ID_LBE_LOG_IN")->GetSize().x - column0 - 118;
    EXPECT_GE(frame->infoList->GetColumnWidth(1), room);
}

TEST_F(MainWindowTest, ButtonLookFollowsItsState)
{
    Build(0);
    frame->EnableChangeSOPINButton(true);
    // The bitmap is reached through ButtonPiece, so the cast also proves the icon's type; the
    // assertion keeps a failed cast from being dereferenced.
    auto* icon = dynamic_cast<ButtonPiece*>(Named("ID_BTN_CHANGE_SO_PIN_ICON"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->GetBitmap().IsOk());
    EXPECT_EQ(icon->GetBitmap().GetSize(), wxSize(36, 36));
    EXPECT_EQ(Named("ID_BTN_CHANGE_SO_PIN_5")->GetBackgroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(Named("ID_BTN_CHANGE_SO_PIN_ICON")->GetBackgroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(Named("ID_LBE_CHANGE_SO_PIN")->GetBackgroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(Named("ID_BTN_CHANGE_SO_PIN_LINE_9")->GetBackgroundColour(), wxColour(0, 0, 0));
    EXPECT_TRUE(Named("ID_LBE_CHANGE_SO_PIN")->IsEnabled());
    // Only that button changed.
    EXPECT_FALSE(Named("ID_LBE_UNLOCK_PIN")->IsEnabled());

    // Disabling has to bring back the same colours the button started with, not just block its
    // clicks.
    frame->EnableChangeSOPINButton(false);
    EXPECT_EQ(Named("ID_BTN_CHANGE_SO_PIN_5")->GetBackgroundColour(), wxColour(248, 248, 248));
    EXPECT_EQ(Named("ID_BTN_CHANGE_SO_PIN_LINE_9")->GetBackgroundColour(), wxColour(128, 128, 128));
    EXPECT_FALSE(Named("ID_BTN_CHANGE_SO_PIN_LINE_9")->IsEnabled());
}

TEST_F(MainWindowTest, EveryPieceAndTheLabelStartTheirButtonOnlyWhenEnabled)
{
    Build(0);
    std::array<int, kActionCount> started{};
    // Counting handlers replace the real actions, so no dialog opens. The key is copied into each
    // one because the handler is called after this loop has ended.
    for (const ActionButtonInfo& info : kActionButtons)
        frame->SetActionHandler(info.key, [&started, key = info.key] {
            ++started[static_cast<size_t>(key)];
        });

    for (const ActionButtonInfo& info : kActionButtons) {
        const wxString part = info.namePart;
        const size_t index = static_cast<size_t>(info.key);
        wxWindow* label = Named("ID_LBE_" + part);

        // Disabled: neither a click on a piece nor on the label starts anything.
        wxMouseEvent up(wxEVT_LEFT_UP);
        // Pieces react to the button being released and the label to it being pressed, so each
        // gets its own event type.
        Named("ID_BTN_" + part + "_ICON")->ProcessWindowEvent(up);
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        label->ProcessWindowEvent(down);
        EXPECT_EQ(started[index], 0) << part;

        frame->EnableActionButton(info.key, true);
        for (const char* suffix : kPieceSuffixes)
            EXPECT_TRUE(PressButton("ID_BTN_" + part + suffix, frame)) << part << suffix;
        // One start per piece: a press that started the action twice, or not at all, would upset
        // the total.
        EXPECT_EQ(started[index], static_cast<int>(kPieceCount)) << part;
        wxMouseEvent click(wxEVT_LEFT_DOWN);
        label->ProcessWindowEvent(click);
        wxMouseEvent pieceClick(wxEVT_LEFT_UP);
        Named("ID_BTN_" + part + "_2")->ProcessWindowEvent(pieceClick);
        // Two more starts: one from the label and one from the raw release on piece 2.
        EXPECT_EQ(started[index], static_cast<int>(kPieceCount) + 2) << part;
        frame->EnableActionButton(info.key, false);
    }
}

TEST_F(MainWindowTest, UpdateControlsSetsCaptionsAndFreezingKeepsThem)
{
    Build(0);
    SlotRecord row;
    row.slotId = 1;
    row.cardPresent = row.tokenSupported = row.loggedIn = true;
    // These fields choose the captions: an initialized token turns "Initialize Token" into
    // "Re-initialize Token", and a logged-in row turns the login button into "Logout".
    frame->tokenInfo.initialized = frame->tokenInfo.ready = true;
    frame->UpdateControls(true, row);
    EXPECT_EQ(Named("ID_LBE_INITIALIZE_TOKEN")->GetLabel(), "Re-initialize Token");
    EXPECT_EQ(Named("ID_LBE_LOG_IN")->GetLabel(), "Logout");
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(TovrikFrm::ID_MNU_CERTIFICATE_MANAGER));
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(TovrikFrm::ID_MNU_SAVE_DETAILS));  // empty list
    EXPECT_TRUE(Named("ID_TREE_SLOT_LIST")->IsEnabled());

    // The first argument freezes the window. The row is still logged in, and the caption stays
    // "Logout" while the control is disabled.
    frame->UpdateControls(false, row);
    EXPECT_EQ(Named("ID_LBE_LOG_IN")->GetLabel(), "Logout");
    EXPECT_FALSE(Named("ID_LBE_LOG_IN")->IsEnabled());
    EXPECT_FALSE(Named("ID_TREE_SLOT_LIST")->IsEnabled());
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(TovrikFrm::ID_MNU_CERTIFICATE_MANAGER));

    // Emptying the list disables the buttons, and nothing else.
    frame->UpdateControls(true, row);
    // A row has to be there first, since emptying an already empty list would delete nothing and
    // leave the buttons as they were.
    frame->FillSlotInfoRows(0, "x");
    frame->infoList->DeleteAllItems();
    EXPECT_FALSE(Named("ID_LBE_LOG_IN")->IsEnabled());
    EXPECT_EQ(Named("ID_LBE_LOG_IN")->GetLabel(), "Logout");
    EXPECT_TRUE(Named("ID_TREE_SLOT_LIST")->IsEnabled());
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(TovrikFrm::ID_MNU_CERTIFICATE_MANAGER));
}

TEST_F(MainWindowTest, SlotListTextAndSelectionWithoutRows)
{
    Build(0);
    EXPECT_EQ(frame->GetSelectedSlotIndex(), -1);
    EXPECT_EQ(frame->GetSlotListText(), "");
    // Rows are added straight to the tree, so the text must come from the tree items and not from
    // the slot records, which are still unused.
    frame->slotTree->AppendItem(frame->rootItem, "Reader A [Card Present]");
    frame->slotTree->AppendItem(frame->rootItem, "Reader B [No Card Present]");
    // Square brackets become angle brackets, and each row ends with a newline, the last one
    // included.
    EXPECT_EQ(frame->GetSlotListText(), "Reader A <Card Present>\nReader B <No Card Present>\n");
    EXPECT_EQ(frame->GetInfoItemText(0, 0), "");  // no such cell
}

// --- the message box dialog and the shared closing rules

TEST(MessageBoxDlgTest, AnswersOfBothForms)
{
    struct Case {
        const char* name;
        bool yesNo;
        std::function<void(wxDialog&)> answer;
        int expected;
    };
    // Yes answers wxID_OK, not wxID_YES, so callers test for one value in both forms. The close
    // box counts as a refusal even where OK is the only button.
    const Case cases[] = {
        {"Yes", true, [](wxDialog& d) { PressButton("ID_BTN_YES", &d); }, wxID_OK},
        {"No", true, [](wxDialog& d) { PressButton("ID_BTN_NO", &d); }, wxID_CANCEL},
        {"close box", true, [](wxDialog& d) { d.Close(); }, wxID_CANCEL},
        {"OK", false, [](wxDialog& d) { PressButton("ID_BTN_YES", &d); }, wxID_OK},
        {"OK form closed", false, [](wxDialog& d) { d.Close(); }, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        // The answer has to be registered before ShowModal, which blocks until the dialog ends.
        ExpectDialog("Tovrik - Delete Data Object", c.answer);
        MessageBoxDlg box(nullptr, "Delete Data Object", "Sure?", c.yesNo);
        EXPECT_EQ(box.ShowModal(), c.expected) << c.name;
    }
}

TEST(MessageBoxDlgTest, LayoutOfTheOkFormAndFixedSizes)
{
    // One unbroken word of 500 letters offers no place to wrap, which shows that the caption's
    // size does not depend on its text.
    const wxString longMessage(500, 'w');
    MessageBoxDlg box(nullptr, "Export Certificate", "line one\nline two", false);
    const DialogLayout L(&box);
    EXPECT_EQ(box.GetTitle(), "Tovrik - Export Certificate");
    // Buttons take at least their natural height, which can add a little
    // below them.
    EXPECT_EQ(box.GetClientSize().x, L.X(520));
    EXPECT_GE(box.GetClientSize().y, L.Y(96));
    auto* ok = FindControl<wxButton>("ID_BTN_YES", &box);
    // The single button sits midway between the two of the question form: (165 + 275) / 2 = 220.
    EXPECT_EQ(ok->GetPosition(), L.Pos(220, 66));
    EXPECT_EQ(ok->GetLabel(), "OK");
    // The No button exists in both forms and is merely hidden here, so looking it up does not give
    // null.
    EXPECT_FALSE(FindNamedWindow("ID_BTN_NO", &box)->IsShown());
    EXPECT_EQ(FindNamedWindow("ID_LBE_CAPTION", &box)->GetLabel(), "line one\nline two");

    MessageBoxDlg question(nullptr, "Delete Secret Key", longMessage, true);
    EXPECT_EQ(FindNamedWindow("ID_LBE_CAPTION", &question)->GetSize(), L.Size(500, 48));
    EXPECT_EQ(question.GetClientSize().x, L.X(520));
    EXPECT_GE(question.GetClientSize().y, L.Y(96));
    EXPECT_EQ(FindNamedWindow("ID_BTN_YES", &question)->GetPosition(), L.Pos(165, 66));
    EXPECT_EQ(FindNamedWindow("ID_BTN_NO", &question)->GetPosition(), L.Pos(275, 66));
}

TEST(CloseWindowByTitleTest, EndsNestedDialogsInnermostFirst)
{
    CloseWindowByTitle("Nothing Open");  // no window: nothing happens
    int innerResult = 0;
    ExpectDialog("Tovrik - Certificate Manager", [&](wxDialog& outer) {
        // Registered from within the outer dialog's answer, because the inner dialog opens only
        // while the outer one is being shown. The request to close then comes from the innermost
        // modal loop and names the outer window without the "Tovrik - " prefix.
        ExpectDialog("Tovrik - Delete Certificate",
                     [](wxDialog&) { CloseWindowByTitle("Certificate Manager"); });
        MessageBoxDlg inner(&outer, "Delete Certificate", "Sure?", true);
        // Returns before the outer ShowModal can, so innerResult is set by the time the checks
        // below read it.
        innerResult = inner.ShowModal();
    });
    // A plain message box plays the manager, as the window is looked up by its title.
    MessageBoxDlg manager(nullptr, "Certificate Manager", "", true);
    EXPECT_EQ(manager.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(innerResult, wxID_CANCEL);
}

}  // namespace
