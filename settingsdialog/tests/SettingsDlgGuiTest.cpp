// The settings dialog as a whole: its category column, OK with its checks,
// its registry values and file, Cancel and the close box.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>

#include <cstdlib>
#include <functional>

#include "CatalogFixture.h"
#include "DialogLayout.h"
#include "SettingsGuiSupport.h"
#include "SettingsRules.h"

using namespace guitest;
using namespace settingstest;
using namespace settingsnav;

namespace {

// Drives the real settings dialog through synthetic clicks and key events and compares what it
// shows, stores and writes with fixed tables. Navigation tests open it modeless and use ExpectPage
// to compare page, headers, row visibility and colours. Save tests run it modally through
// RunDialog, then reopen the settings file and read the registry to see what OK, Cancel or a
// refused OK left behind. The last tests cover text fit in two languages and the loading of stored
// values. Row numbers double as page indexes throughout, so the page order in the dialog must
// match the row table.
const wxColour kSilver(192, 192, 192);
const wxColour kWhite(255, 255, 255);
const wxColour kBlack(0, 0, 0);
const wxColour kGrey(128, 128, 128);

// What each row brings to the front: a control that only its page has,
// its header texts.
struct PageView {
    int row;
    // The User and SO PIN pages carry controls of the same names, so a search by name through the
    // whole dialog cannot tell them apart.
    const char* control;   // null: the page is recognised by order instead
    const char* header0;
    const char* header1;
    const char* description;
};
// Indexed directly by row number, so the entries must stay in row order. The KSP row has no entry
// because it cannot be brought to the front.
const PageView kPageViews[] = {
    {0, "ID_CHK_LAUNCH_AT_STARTUP", "GENERAL", "Settings:", "Set up all the basic utility operations"},
    {1, "ID_TXT_TOKEN_LABEL", "INITIALIZATION", "Token Settings:", "Customize general token settings"},
    {2, nullptr, "INITIALIZATION", "User PIN:", "Customize User PIN settings"},
    {3, nullptr, "INITIALIZATION", "SO PIN:", "Customize SO PIN settings"},
    {4, "ID_LBE_ENABLE_CSP_LOG", "LOGGING PREFERENCE", "CSP - Cryptographic Service Provider:",
     "Set up CSP logging preference"},
    {5, "ID_LBE_ENABLE_PKCS_LOG", "LOGGING PREFERENCE", "PKCS#11 - Cryptographic Token Interface:",
     "Set up PKCS#11 logging preference"},
};

wxString RowPieceName(int row, const char* suffix)
{
    // An empty suffix names the text label, any other suffix a button piece. The click tests rely
    // on this prefix to choose between PressLabel and PressButton.
    return wxString::Format("%s%s%s", *suffix ? "ID_BTN_" : "ID_LBE_", kRows[row].name, suffix);
}

wxString BlockPieceName(int category, const char* suffix)
{
    return wxString::Format("%s%s%s", *suffix ? "ID_BTN_" : "ID_LBE_", kCategories[category].name,
                            suffix);
}

// The pages in the dialog's row order (direct panel children).
std::vector<wxWindow*> Pages(SettingsDlg* dialog)
{
    std::vector<wxWindow*> pages;
    // Only direct children count, so panels nested inside a page are not mistaken for pages. The
    // position in the result serves as the row number.
    for (wxWindow* child : dialog->GetChildren())
        if (dynamic_cast<wxPanel*>(child))
            pages.push_back(child);
    return pages;
}

void PressLabel(wxWindow* label)
{
    // Labels react to the mouse press itself, not to a button event. HandleWindowEvent runs the
    // handlers before it returns, so the caller can check the result at once.
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetEventObject(label);
    label->HandleWindowEvent(press);
}

class SettingsDialog : public SettingsDialogTest {
protected:
    // Checks the whole visible state for one row, not just the page, so that a leftover highlight
    // or row from the previous selection also fails.
    void ExpectPage(const PageView& view)
    {
        SCOPED_TRACE(testing::Message() << "row " << view.row);
        const std::vector<wxWindow*> pages = Pages(dialog);
        // The count includes the hidden KSP page. ASSERT leaves this helper before the indexing
        // below could run past the end, but the calling test carries on.
        ASSERT_EQ(pages.size(), 7u);
        EXPECT_EQ(ShownPage(dialog), pages[view.row]);
        if (view.control) {
            EXPECT_EQ(PageOf(view.control, dialog), pages[view.row]);
        }
        EXPECT_EQ(Header(dialog, "ID_LBE_HEADER_0"), view.header0);
        EXPECT_EQ(Header(dialog, "ID_LBE_HEADER_1"), view.header1);
        EXPECT_EQ(Header(dialog, "ID_LBE_DESCRIPTION"), view.description);
        // The expanded category's rows are shown, the others and KSP hidden.
        const int category = kRows[view.row].category;
        for (int row = 0; row < kRowCount; ++row) {
            const bool shown = kRows[row].category == category && row != kHiddenRow;
            // The label, one outline and one fill stand for the three kinds of piece a row is
            // built from.
            for (const char* suffix : {"", "_OL_0", "_BG_2"})
                EXPECT_EQ(FindNamedWindow(RowPieceName(row, suffix), dialog)->IsShown(), shown)
                    << RowPieceName(row, suffix);
        }
        // Colours: the selected block and row silver and black, the others
        // white and grey; "Application Settings" always selected.
        for (int c = 0; c < kCategoryCount; ++c) {
            const bool selected = c == category;
            EXPECT_EQ(FindNamedWindow(BlockPieceName(c, "_BG_0"), dialog)->GetBackgroundColour(),
                      selected ? kSilver : kWhite);
            EXPECT_EQ(FindNamedWindow(BlockPieceName(c, "_OL_1"), dialog)->GetBackgroundColour(),
                      selected ? kBlack : kGrey);
        }
        // Colours are compared for hidden rows too, so a row has to lose its highlight even when
        // its category is collapsed.
        for (int row = 0; row < kRowCount; ++row) {
            const bool selected = row == view.row || row == 0;
            EXPECT_EQ(FindNamedWindow(RowPieceName(row, ""), dialog)->GetBackgroundColour(),
                      selected ? kSilver : kWhite)
                << row;
            EXPECT_EQ(FindNamedWindow(RowPieceName(row, "_OL_3"), dialog)->GetBackgroundColour(),
                      selected ? kBlack : kGrey)
                << row;
        }
    }
};

TEST_F(SettingsDialog, OpensOnTheGeneralPageWithItsColumn)
{
    OpenDialog();
    EXPECT_EQ(dialog->GetTitle(), "Tovrik - Settings");
    // The designed size, or larger where this platform's texts need it.
    EXPECT_GE(dialog->GetClientSize().x, 640);
    EXPECT_GE(dialog->GetClientSize().y, 440);
    ExpectPage(kPageViews[0]);
    const DialogLayout layout(dialog);
    // 104 and 154 are the block tops of the layout table for the first category in English.
    // DialogLayout converts them to the positions used on this platform.
    EXPECT_EQ(FindNamedWindow("ID_BTN_INITIALIZATION_OL_0", dialog)->GetPosition().y,
              layout.Y(104));
    EXPECT_EQ(FindNamedWindow("ID_BTN_LOGGING_OL_0", dialog)->GetPosition().y, layout.Y(154));
}

TEST_F(SettingsDialog, EveryRowAndBlockShowsItsPage)
{
    OpenDialog();
    // Rows by a fill, an outline or the label; blocks by any of their pieces.
    const std::pair<wxString, int> clicks[] = {
        {"ID_LBE_INITIALIZATION", 1},           {RowPieceName(2, "_BG_1"), 2},
        {RowPieceName(3, ""), 3},               {RowPieceName(1, "_OL_2"), 1},
        {"ID_BTN_LOGGING_ICON", 4},             {RowPieceName(5, "_BG_0"), 5},
        {RowPieceName(4, ""), 4},               {"ID_BTN_GENERAL_OL_3", 0},
        {"ID_BTN_INITIALIZATION_BG_1", 1},      {"ID_LBE_GENERAL", 0},
        {"ID_BTN_LOGGING_OL_0", 4},             {"ID_BTN_GENERAL_BG_0", 0},
    };
    for (const auto& [name, row] : clicks) {
        SCOPED_TRACE(name.utf8_string());
        wxWindow* piece = FindNamedWindow(name, dialog);
        if (name.StartsWith("ID_LBE_"))
            PressLabel(piece);
        else
            PressButton(piece);
        ExpectPage(kPageViews[row]);
        const int category = kRows[row].category;
        const Arrangement expected = ArrangeNavigation(category, "English");
        const DialogLayout layout(dialog);
        // The first block is left out because its top is 24 in every case of the layout table.
        EXPECT_EQ(FindNamedWindow(BlockPieceName(1, "_OL_0"), dialog)->GetPosition().y,
                  layout.Y(expected.blockTop[1]));
        EXPECT_EQ(FindNamedWindow(BlockPieceName(2, "_OL_0"), dialog)->GetPosition().y,
                  layout.Y(expected.blockTop[2]));
    }
}

TEST_F(SettingsDialog, APieceOfWhatIsShownChangesNothing)
{
    OpenDialog();
    // Switching pages rewrites this header, so a marker that survives the click shows that the
    // page was not set up again.
    const wxString marker = "untouched";
    wxWindow* header1 = FindNamedWindow("ID_LBE_HEADER_1", dialog);
    // (the row shown first, a piece of it or of its category)
    const std::pair<int, wxString> cases[] = {
        {0, "ID_BTN_GENERAL_ICON"},
        {0, "ID_LBE_GENERAL_APPLICATION"},
        {0, RowPieceName(0, "_OL_0")},
        {2, "ID_BTN_INITIALIZATION_OL_2"},   // any page of the category
        {3, "ID_LBE_INITIALIZATION"},
        {3, RowPieceName(3, "_OL_1")},
        {1, RowPieceName(1, "")},
        {5, "ID_BTN_LOGGING_BG_0"},
        {4, RowPieceName(4, "_BG_0")},
        {5, RowPieceName(5, "")},
    };
    for (const auto& [row, again] : cases) {
        SCOPED_TRACE(again.utf8_string());
        dialog->SelectPage(kRows[row].category, kRows[row].item);
        // Has to follow SelectPage, which would otherwise overwrite the marker before the click
        // under test.
        header1->SetLabel(marker);
        wxWindow* piece = FindNamedWindow(again, dialog);
        if (again.StartsWith("ID_LBE_"))
            PressLabel(piece);
        else
            PressButton(piece);
        EXPECT_EQ(header1->GetLabel(), marker);
    }
}

TEST_F(SettingsDialog, NoPageControlUsesTheRowIdentifiers)
{
    OpenDialog();
    // A std::function is needed because the lambda calls itself through the captured reference.
    std::function<void(wxWindow*)> walk = [&](wxWindow* window) {
        for (wxWindow* child : window->GetChildren()) {
            // Identifiers that wxWidgets assigns automatically are negative, so only a control
            // given an explicit number can fall into the range 0 to 47.
            EXPECT_FALSE(child->GetId() >= 0 && child->GetId() <= 47)
                << child->GetName() << " has identifier " << child->GetId();
            walk(child);
        }
    };
    for (wxWindow* page : Pages(dialog))
        walk(page);
}

TEST_F(SettingsDialog, EnterActsOnTheApplicationSettingsRowNeverOnOK)
{
    OpenDialog();
    // The default item is the button that Enter presses when the focused control does not use the
    // key itself.
    wxWindow* defaultItem = dialog->GetDefaultItem();
    ASSERT_NE(defaultItem, nullptr);
    EXPECT_EQ(defaultItem->GetName(), RowPieceName(0, "_BG_1"));

    // Enter in a page's text field that does not use the key.
    PressButton(FindNamedWindow("ID_BTN_INITIALIZATION_BG_1", dialog));
    wxTextCtrl* label = Field("ID_TXT_TOKEN_LABEL", dialog);
    // With the box ticked CheckTokenLabel ignores the field, and an empty label would pass.
    // Unticking it ensures that an OK pressed by mistake would show up as a message box.
    Click(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", dialog), false);
    label->ChangeValue("");   // OK would refuse it with a message box
    // The toolkit hands a key press to the dialog first, from the focus.
    wxKeyEvent enter(wxEVT_CHAR_HOOK);
    enter.m_keyCode = WXK_RETURN;
    enter.SetEventObject(label);
    label->HandleWindowEvent(enter);
    // Coming back from the Initialization page to the first row shows that Enter pressed the
    // default button and was not simply swallowed.
    ExpectPage(kPageViews[0]);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_TRUE(SeenDialogs().empty());   // OK never ran its checks
}

// Tab, pressed for real, goes round the controls of the page in view and
// OK and Cancel, in reading order, and stops nowhere that shows nothing
// (the column's pieces, the boxes, the texts, the pages themselves).
TEST_F(SettingsDialog, TabVisitsOnlyWhatShowsFocusInReadingOrder)
{
    OpenDialog();
    for (const PageView& view : kPageViews) {
        dialog->SelectPage(kRows[view.row].category, kRows[view.row].item);
        ExpectPage(view);
        const auto stops = ExpectTabCycleShowsFocusInReadingOrder(
            dialog, wxString::Format("settings, row %d", view.row),
            [&](int stop, wxWindow*) {
                // Screenshots are taken for the general page only; the other pages are checked
                // without pictures.
                if (view.row == 0)
                    SaveScreenshot(dialog, wxString::Format("tab-settings-general-%02d.png", stop));
            });
        // The page's own controls come before OK and Cancel.
        ASSERT_GE(stops.size(), 3u);
        EXPECT_EQ(stops[stops.size() - 2]->GetName().utf8_string(), "ID_BTN_OK");
        EXPECT_EQ(stops.back()->GetName().utf8_string(), "ID_BTN_CANCEL");
    }
}

TEST_F(SettingsDialog, TallGeneralRowOnlyForTheExactLanguageNames)
{
    for (const char* language : {"Spanish", "spanish"}) {
        // The language goes into the store before the dialog is built, and each pass destroys its
        // dialog so that the next one is laid out afresh.
        store->SetDefaultLanguage(language);
        OpenDialog();
        const bool tall = wxString(language) == "Spanish";
        const DialogLayout layout(dialog);
        const int rowHeight = tall ? 42 : 26;
        // The expected height is the difference of two converted edges, not a converted height, so
        // rounding cannot put it a pixel off. For "Spanish" that is Y(108) - Y(66), for "spanish"
        // Y(92) - Y(66).
        EXPECT_EQ(FindNamedWindow(RowPieceName(0, "_OL_0"), dialog)->GetSize().y,
                  layout.Y(66 + rowHeight) - layout.Y(66));
        EXPECT_EQ(FindNamedWindow("ID_BTN_INITIALIZATION_OL_0", dialog)->GetPosition().y,
                  layout.Y(tall ? 120 : 104));
        dialog->Destroy();
        // The pointer belongs to the fixture and would otherwise refer to a destroyed window.
        dialog = nullptr;
    }
}

// --- OK, Cancel and the close box

class SettingsSave : public SettingsDialogTest {
protected:
    // Runs the dialog modally; `act` fills it in and ends it. The dialog
    // may show `messages` boxes on the way, each answered with OK.
    int RunDialog(std::function<void(wxDialog&)> act, int messages = 0)
    {
        // The expectations must be registered before ShowModal, which does not return until the
        // dialog ends. They are listed in the order in which the windows appear: the settings
        // dialog first, then its message boxes.
        ExpectDialog("Tovrik - Settings", std::move(act));
        for (int i = 0; i < messages; ++i)
            ExpectMessageBox("Tovrik - Settings", wxID_OK);
        SettingsDlg modal(nullptr, store.get());
        return modal.ShowModal();
    }
};

TEST_F(SettingsSave, OKStoresEveryPageWritesTheRegistryInOrderAndADigest)
{
    InstallMiddleware();
    const int result = RunDialog([](wxDialog& dlg) {
        Click(Box("ID_CHK_LAUNCH_AT_STARTUP", &dlg), true);
        Click(Box("ID_CHK_NOTIFY_ON_CLOSE", &dlg), false);
        Click(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", &dlg), false);
        Field("ID_TXT_TOKEN_LABEL", &dlg)->ChangeValue("Team token");
        Click(Box("ID_CHK_APPEND_SERIAL_NO", &dlg), true);
        // The User PIN page directly follows the label page in row order, and its control names
        // are not unique, so it is reached as a sibling.
        wxWindow* user = PageOf("ID_TXT_TOKEN_LABEL", &dlg)->GetNextSibling();
        auto* type = FindControl<wxChoice>("ID_CMB_PIN_TYPE", user);
        type->SetSelection(kPINTypeManual);
        // SetSelection changes a wxChoice without sending an event, so the event a user's choice
        // would cause is sent by hand.
        wxCommandEvent chosen(wxEVT_CHOICE, type->GetId());
        chosen.SetInt(kPINTypeManual);
        type->HandleWindowEvent(chosen);
        // Both logging pages have an ID_CHK_32BIT_APPS. The CSP label exists on one page only, so
        // its parent narrows the search to the right box.
        wxWindow* csp = FindNamedWindow("ID_LBE_ENABLE_CSP_LOG", &dlg)->GetParent();
        Click(Box("ID_CHK_32BIT_APPS", csp), true);
        PressButton("ID_BTN_OK", &dlg);
    });
    EXPECT_EQ(result, wxID_OK);

    // The file holds the new values with a digest the next start accepts.
    std::unique_ptr<TovrikSettings> again = Reopen();
    ASSERT_FALSE(again->IsTampered());
    EXPECT_TRUE(again->GetIsLaunchAtStartup());
    EXPECT_FALSE(again->GetIsAskOnExit());
    EXPECT_EQ(again->GetTokenLabel(), "Team token");
    EXPECT_TRUE(again->GetIsAppendSerialNumberToLabel());
    EXPECT_EQ(again->GetUserPINType(), kPINTypeManual);
    // The page was saved as manual, so PINPageValuesToStore replaced its default value with the
    // built-in PIN.
    EXPECT_EQ(again->GetUserPINDefaultValue(), kBuiltInDefaultPIN);
    EXPECT_TRUE(again->GetIsCSPx86LogEnabled());
    EXPECT_EQ(again->GetCSPx86LogLocation(), wxString(kFakeLogFolder) + "CSP_x86.LOG");
    EXPECT_TRUE(again->GetIsPINCacheEnabled());
    EXPECT_EQ(again->GetDefaultLanguage(), store->GetDefaultLanguage());

    // The middleware's values, in the order they were written.
    const std::vector<std::string> order = {"PINCACHE", "CSPLOG", "CSPDIR", "PKCLOG", "PKCDIR"};
    // Comparing vectors makes the order part of the check, in the 32-bit and the 64-bit registry
    // view alike.
    EXPECT_EQ(ValueNames(kSdkKey, reg::View::Wow64_32), order);
    EXPECT_EQ(ValueNames(kSdkKey, reg::View::Wow64_64), order);
    // Only the 32-bit box was ticked, so the two views must differ here. Equal values would mean
    // that one setting was written to both.
    EXPECT_EQ(Value(kSdkKey, reg::View::Wow64_32, u"CSPLOG"), "00000001");
    EXPECT_EQ(Value(kSdkKey, reg::View::Wow64_64, u"CSPLOG"), "00000000");
    EXPECT_EQ(Value(kRunKey, reg::View::Default, u"TVL Certificate Management Tool"),
              std::string("\"") + kFakeExecutable + "\"");

    // A change made behind the program's back is caught at the next start.
    again.reset();
    std::string bytes = FileBytes();
    const size_t at = bytes.find("Team token");
    ASSERT_NE(at, std::string::npos);
    // "Evil" is as long as "Team", so the file keeps its length and layout and the digest is what
    // gives the change away.
    bytes.replace(at, 4, "Evil");
    WriteFileBytes(bytes);
    EXPECT_TRUE(Reopen()->IsTampered());
}

TEST_F(SettingsSave, WithoutTheMiddlewareTheFileIsStillWritten)
{
    const int result = RunDialog([](wxDialog& dlg) {
        Click(Box("ID_CHK_MINIMIZE_TO_TRAY", &dlg), true);
        PressButton("ID_BTN_OK", &dlg);
    });
    EXPECT_EQ(result, wxID_OK);
    // InstallMiddleware was not called in this test, so OK must neither fail nor create values
    // under the middleware's key.
    EXPECT_TRUE(ValueNames(kSdkKey, reg::View::Wow64_64).empty());
    std::unique_ptr<TovrikSettings> again = Reopen();
    EXPECT_FALSE(again->IsTampered());
    EXPECT_TRUE(again->GetIsMinimizeToTray());
}

TEST_F(SettingsSave, CancelAndTheCloseBoxChangeNothingOnDisk)
{
    InstallMiddleware();
    const std::string fileBefore = FileBytes();
    // Taken after InstallMiddleware, so that the entries it makes belong to the state being
    // compared.
    const std::string registryBefore = RegistrySnapshot();
    const std::function<void(wxDialog&)> leave[] = {
        [](wxDialog& dlg) { PressButton("ID_BTN_CANCEL", &dlg); },
        [](wxDialog& dlg) { dlg.Close(); },
    };
    for (const auto& how : leave) {
        const int result = RunDialog([&how](wxDialog& dlg) {
            // Change something on every page first.
            Click(Box("ID_CHK_LAUNCH_AT_STARTUP", &dlg), true);
            Click(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", &dlg), false);
            Field("ID_TXT_TOKEN_LABEL", &dlg)->ChangeValue("Changed");
            for (wxWindow* page = PageOf("ID_TXT_TOKEN_LABEL", &dlg)->GetNextSibling();
                 page != nullptr; page = page->GetNextSibling()) {
                // Pages are recognised by a control they contain: the number class box marks a PIN
                // page, the 32-bit box a logging page. Looking the controls up within the page
                // keeps pages with equal names apart.
                if (HasControl("ID_CHK_USE_NUMBERS", page))
                    FindControl<wxSpinButton>("ID_SPIN_ERROR_LIMIT", page)->SetValue(2);
                if (HasControl("ID_CHK_32BIT_APPS", page))
                    Click(Box("ID_CHK_32BIT_APPS", page), true);
            }
            how(dlg);
        });
        // Closing by the close box ends the modal loop with the same result as the Cancel button.
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_EQ(FileBytes(), fileBefore);
        EXPECT_EQ(RegistrySnapshot(), registryBefore);
    }
}

// Validation failures: the first failing page comes to the front with its
// message, and nothing is stored.
TEST_F(SettingsSave, AFailingPageComesToTheFrontWithItsMessage)
{
    struct Case {
        const char* what;
        std::function<void(wxDialog&)> spoil;
        const char* message;
        int page;
    };
    // Steps from the label page, which is row 1, to the page of the given row: row 2 takes one
    // step and row 3 takes two.
    auto pinPage = [](wxDialog& dlg, int row) {
        wxWindow* page = PageOf("ID_TXT_TOKEN_LABEL", &dlg);
        for (int i = 1; i < row; ++i)
            page = page->GetNextSibling();
        return page;
    };
    auto setValue = [](wxWindow* page, const wxString& value) {
        // Unticked before the value is set, so that the page uses the typed PIN and not the
        // default one.
        Click(Box("ID_CHK_USE_TVL_DEFAULT_PIN", page), false);
        Field("ID_TXT_PIN_VALUE", page)->SetValue(value);
    };
    // Three blanks are valid characters but trim to nothing, which gives the same message as an
    // empty label. The SO PIN is "12", a euro sign and "4": four characters, so the length rule is
    // met and only the character rule can refuse it. Its literal is split before the last "4",
    // since a hex escape would otherwise take in that digit.
    const Case cases[] = {
        {"label of blanks",
         [](wxDialog& dlg) {
             Click(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", &dlg), false);
             Field("ID_TXT_TOKEN_LABEL", &dlg)->ChangeValue("   ");
         },
         "Invalid token label.", 1},
        {"short User PIN", [&](wxDialog& dlg) { setValue(pinPage(dlg, 2), "12"); },
         "Please check User PIN Value. It must be at least 4 characters long.", 2},
        {"SO PIN beyond Latin-1",
         [&](wxDialog& dlg) { setValue(pinPage(dlg, 3), wxString::FromUTF8("12\xE2\x82\xAC" "4")); },
         "Please input a valid SO PIN value.", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read again for each case, so a failure points to the case that changed the file.
        const std::string before = FileBytes();
        const int result = RunDialog([&c](wxDialog& dlg) {
            c.spoil(dlg);
            PressButton("ID_BTN_OK", &dlg);
            // The cast holds because RunDialog creates a SettingsDlg and nothing else.
            auto* settings = static_cast<SettingsDlg*>(&dlg);
            EXPECT_EQ(ShownPage(settings), Pages(settings)[c.page]);
            // A refused OK must leave the dialog running. The Cancel below then ends it, since
            // ShowModal would otherwise not return.
            EXPECT_TRUE(dlg.IsModal());
            PressButton("ID_BTN_CANCEL", &dlg);
        }, 1);
        EXPECT_EQ(result, wxID_CANCEL);
        ASSERT_FALSE(SeenDialogs().empty());
        // The settings dialog is recorded too, ahead of its message box, so the last entry is the
        // one to compare.
        EXPECT_EQ(SeenDialogs().back().message, c.message);
        EXPECT_EQ(FileBytes(), before);
    }
}

TEST_F(SettingsSave, AFailingPageAlreadyShownIsNotDrawnAgain)
{
    const int result = RunDialog([](wxDialog& dlg) {
        auto* settings = static_cast<SettingsDlg*>(&dlg);
        // Brings the page that will fail to the front beforehand, so the refused OK has no reason
        // to switch pages.
        settings->SelectPage(1, 0);
        Click(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", &dlg), false);
        Field("ID_TXT_TOKEN_LABEL", &dlg)->ChangeValue("");
        wxWindow* header1 = FindNamedWindow("ID_LBE_HEADER_1", &dlg);
        header1->SetLabel("untouched");
        PressButton("ID_BTN_OK", &dlg);
        // Still the marker, so the failing check left the headers alone when its page was already
        // in view.
        EXPECT_EQ(header1->GetLabel(), "untouched");
        EXPECT_EQ(ShownPage(settings), Pages(settings)[1]);
        PressButton("ID_BTN_CANCEL", &dlg);
    }, 1);
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(SeenDialogs().back().message, "Invalid token label.");
}

TEST_F(SettingsSave, OnlyTheFirstFailureIsShownAndTheNextOKFindsTheNext)
{
    const int result = RunDialog([](wxDialog& dlg) {
        auto* settings = static_cast<SettingsDlg*>(&dlg);
        Click(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", &dlg), false);
        // One trailing blank gives the singular message and a trimmed text of "abc". The empty
        // User PIN further down is a second fault that the first OK must not report.
        Field("ID_TXT_TOKEN_LABEL", &dlg)->ChangeValue("abc ");
        wxWindow* user = PageOf("ID_TXT_TOKEN_LABEL", &dlg)->GetNextSibling();
        Click(Box("ID_CHK_USE_TVL_DEFAULT_PIN", user), false);
        Field("ID_TXT_PIN_VALUE", user)->SetValue("");
        PressButton("ID_BTN_OK", &dlg);
        EXPECT_EQ(ShownPage(settings), Pages(settings)[1]);
        // The trailing blank is gone from the field; the next OK moves on.
        EXPECT_EQ(Field("ID_TXT_TOKEN_LABEL", &dlg)->GetValue(), "abc");
        // The label is now valid without further typing, so this OK gets as far as the User PIN
        // page.
        PressButton("ID_BTN_OK", &dlg);
        EXPECT_EQ(ShownPage(settings), Pages(settings)[2]);
        PressButton("ID_BTN_CANCEL", &dlg);
    }, 2);
    EXPECT_EQ(result, wxID_CANCEL);
    // The first entry is the settings dialog itself, followed by one message box for each refused
    // OK.
    ASSERT_EQ(SeenDialogs().size(), 3u);
    EXPECT_EQ(SeenDialogs()[1].message, "Token label should not end with a white-space.");
    EXPECT_EQ(SeenDialogs()[2].message,
              "Please check User PIN Value. It must be at least 4 characters long.");
    // Looks at the settings in memory, not the file: neither the typed nor the trimmed label may
    // reach the store before all pages pass.
    EXPECT_EQ(store->GetTokenLabel(), "TVL Card OS 5");
}

}  // namespace

namespace {

// The program folder's Portuguese catalog as the current translation.
bool InstallPortuguese()
{
    // Returns false when the variable is not set, and also when the catalog cannot be loaded, so
    // the caller can stop in both cases.
    const char* binDir = std::getenv("TOVRIK_BIN_DIR");
    if (binDir == nullptr)
        return false;
    auto* translations = new wxTranslations;
    // wxTranslations::Set takes ownership of the object, so it is not deleted here. The same holds
    // for the loader passed to SetLoader.
    wxTranslations::Set(translations);
    translations->SetLoader(
        new tovrik::test::LanguageFolderLoader(wxString::FromUTF8(binDir) + "/Language"));
    translations->SetLanguage("pt_BR");
    // Comes last because loading a catalog uses the loader and the language set above.
    return translations->AddCatalog("Portuguese");
}

class SettingsDialogFit : public SettingsDialogTest {
protected:
    void TearDown() override
    {
        // The translations are global to the program. Left in place, they would turn the English
        // texts expected by later tests into Portuguese.
        wxTranslations::Set(nullptr);
        SettingsDialogTest::TearDown();
    }
};

TEST_F(SettingsDialogFit, EveryTextIsWholeInBothLanguages)
{
    // English has to come first, since the catalog installed for Portuguese stays active until
    // TearDown.
    for (const char* language : {"English", "Portuguese"}) {
        if (wxString(language) == "Portuguese") {
            // A missing catalog fails the test; otherwise the second pass would measure English
            // texts again and prove nothing.
            ASSERT_TRUE(InstallPortuguese());
        }
        store->SetDefaultLanguage(language);
        OpenDialog();
        for (int row = 0; row < kRowCount; ++row) {
            if (row == kHiddenRow)
                continue;
            dialog->SelectPage(kRows[row].category, kRows[row].item);
            // The two PIN pages are measured once for each PIN type, because the type decides
            // which settings apply. The remaining pages have no type and leave the inner loop
            // after one pass.
            const bool pinPage = row == 2 || row == 3;
            for (int type : {kPINTypeDefault, kPINTypeManual, kPINTypeRandom}) {
                if (pinPage) {
                    auto* choice = FindControl<wxChoice>("ID_CMB_PIN_TYPE", ShownPage(dialog));
                    choice->SetSelection(type);
                    // Sent by hand because SetSelection raises no event, and the page would not
                    // react to the new type.
                    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
                    chosen.SetInt(type);
                    choice->HandleWindowEvent(chosen);
                }
                EXPECT_GT(ExpectTextsFit(dialog, wxString::Format("settings, %s, row %d, type %d",
                                                                  language, row, type)),
                          0);
                if (!pinPage) {
                    break;
                }
            }
        }
        dialog->Destroy();
        dialog = nullptr;
    }
}

}  // namespace

namespace {

// Opening the dialog shows every stored value on its page.
class SettingsLoad : public SettingsDialogTest {};

// Many of the stored values differ from the usual ones on purpose: lengths 6 and 7 instead of 4
// and 8, error limits 2 and 4 instead of 5. A control left at its default is thereby noticed.
TEST_F(SettingsLoad, EveryControlShowsTheStoredValue)
{
    using S = TovrikSettings;
    S& s = *store;
    s.SetIsLaunchAtStartup(true);
    s.SetIsMinimizeToTray(true);
    s.SetIsAskOnExit(false);
    s.SetIsAskChangeDefaultPin(false);
    s.SetIsInstallCertificate(true);
    s.SetIsRemoveCertificate(false);
    s.SetTokenLabel("Lab token");
    s.SetIsAppendSerialNumberToLabel(true);
    s.SetMaxRSAKeyPairs(4);
    s.SetUserPINType(kPINTypeDefault);
    s.SetUserPINDefaultValue("2468");
    s.SetUserPINErrorLimit(2);
    s.SetSOPINType(kPINTypeManual);
    s.SetSOPINMinLength(6);
    s.SetSOPINMaxLength(7);
    s.SetSOPINErrorLimit(4);
    s.SetIsCSPx86LogEnabled(true);
    s.SetCSPx86LogLocation("/var/log/csp32.log");
    s.SetIsPKCS11x64LogEnabled(true);
    s.SetPKCS11x64LogLocation("/var/log/pkcs64.log");
    s.SaveWithHash();
    // Opened only after the store is filled, as the test is about what the dialog shows on
    // opening.
    OpenDialog();
    const std::vector<wxWindow*> pages = Pages(dialog);

    struct Shown {
        int page;
        const char* control;
        const char* text;   // a field's text, or "1"/"0" for a box
    };
    // The 64-bit CSP box is off and its location was not set, yet its field must still show the
    // standard path.
    const Shown table[] = {
        {0, "ID_CHK_LAUNCH_AT_STARTUP", "1"},
        {0, "ID_CHK_MINIMIZE_TO_TRAY", "1"},
        {0, "ID_CHK_NOTIFY_ON_CLOSE", "0"},
        {0, "ID_CHK_CHANGE_DEFAULT_PIN", "0"},
        {0, "ID_CHK_TURN_ON_CERT_PROP", "1"},
        {0, "ID_CHK_REMOVE_CERT_TO_STORE", "0"},
        {1, "ID_TXT_TOKEN_LABEL", "Lab token"},
        {1, "ID_CHK_USE_TVL_DEFAULT_SETTING", "0"},
        {1, "ID_CHK_APPEND_SERIAL_NO", "1"},
        {1, "ID_TXT_MAX_KEYPAIRS", "4"},
        {2, "ID_TXT_PIN_VALUE", "2468"},
        {2, "ID_CHK_USE_TVL_DEFAULT_PIN", "0"},
        {2, "ID_TXT_ERROR_LIMIT", "2"},
        {3, "ID_TXT_MIN_LEN", "6"},
        {3, "ID_TXT_MAX_LEN", "7"},
        {3, "ID_TXT_ERROR_LIMIT", "4"},
        {4, "ID_CHK_32BIT_APPS", "1"},
        {4, "ID_TXT_32BIT_DIRECTORY", "/var/log/csp32.log"},
        {4, "ID_CHK_64BIT_APPS", "0"},
        {4, "ID_TXT_64BIT_DIRECTORY", "/opt/tovrik/Middleware/Logs/CSP_x64.LOG"},
        {5, "ID_CHK_32BIT_APPS", "0"},
        {5, "ID_CHK_64BIT_APPS", "1"},
        {5, "ID_TXT_64BIT_DIRECTORY", "/var/log/pkcs64.log"},
    };
    for (const Shown& row : table) {
        // Searched within one page because names repeat: ID_TXT_ERROR_LIMIT is on both PIN pages
        // with 2 on one and 4 on the other.
        wxWindow* control = FindNamedWindow(row.control, pages[row.page]);
        ASSERT_NE(control, nullptr) << row.control;
        // Stays empty for a control that is neither a check box nor a text field, which then fails
        // the comparison.
        wxString shown;
        if (auto* box = dynamic_cast<wxCheckBox*>(control))
            shown = box->GetValue() ? "1" : "0";
        else if (auto* field = dynamic_cast<wxTextCtrl*>(control))
            shown = field->GetValue();
        EXPECT_EQ(shown, row.text) << "page " << row.page << ", " << row.control;
    }
    // A wxChoice is neither of the two kinds the table can read, so the PIN types are compared
    // separately.
    EXPECT_EQ(FindControl<wxChoice>("ID_CMB_PIN_TYPE", pages[2])->GetSelection(), kPINTypeDefault);
    EXPECT_EQ(FindControl<wxChoice>("ID_CMB_PIN_TYPE", pages[3])->GetSelection(), kPINTypeManual);
}

}  // namespace
