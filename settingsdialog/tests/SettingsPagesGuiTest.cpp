// The pages of the settings dialog, each built on its own over a private
// store: what they load, what their controls do and what they save.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>

#include <memory>
#include <utility>

#include "SettingsGeneralApplicationPnl.h"
#include "SettingsGuiSupport.h"
#include "SettingsInitializationPINPnl.h"
#include "SettingsInitializationTokenPnl.h"
#include "SettingsLoggingPnl.h"
#include "SettingsRules.h"

using namespace guitest;
using namespace settingstest;

namespace {

// A frame to hold one page at a time.
class SettingsPage : public SettingsDialogTest {
protected:
    void SetUp() override
    {
        // The store has to exist before a page is built, since each page is handed its raw
        // pointer.
        SettingsDialogTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "pages", wxDefaultPosition, wxSize(460, 360));
        frame->Show();
    }
    void TearDown() override
    {
        // Destroying a frame only queues its deletion. The base TearDown then runs the event loop
        // and resets the store last, so the pages under the frame do not outlive the store they
        // point to.
        frame->Destroy();
        SettingsDialogTest::TearDown();
    }
    // Puts a new page in place of the current one, passing the frame, the extra arguments and the
    // store in that order. The old page is a child window, so Destroy deletes it at once together
    // with its controls; pointers to them must be looked up again after each build.
    template <class Page, class... Extra>
    Page* Build(Extra... extra)
    {
        if (page)
            page->Destroy();
        auto* made = new Page(frame, extra..., store.get());
        made->Show();
        page = made;
        return made;
    }
    // A userType of 1 gives the page for the user PIN and 0 the one for the SO PIN, and with it
    // the set of store keys the page loads and saves.
    SettingsInitializationPINPnl* BuildPIN(int userType)
    {
        if (page)
            page->Destroy();
        auto* made = new SettingsInitializationPINPnl(frame, userType, store.get());
        made->Show();
        page = made;
        return made;
    }
    // The logging pages take their flag after the store, while Build puts extra arguments before
    // it, so they need a builder of their own.
    template <class Page>
    Page* BuildLogging(bool is64Bit = true)
    {
        if (page)
            page->Destroy();
        auto* made = new Page(frame, store.get(), is64Bit);
        made->Show();
        page = made;
        return made;
    }
    wxString Strength() const
    {
        return FindControl<wxStaticText>("ID_LBE_PIN_STRENGTH_VALUE", page)->GetLabel();
    }
    void TypeValue(const wxString& value)
    {
        // SetValue raises the text event a user's typing raises.
        Field("ID_TXT_PIN_VALUE", page)->SetValue(value);
    }
    // SetSelection raises no event, so the choice event is sent by hand. The position in the list
    // is the PIN type itself: the kPINType constants serve as indexes here and in the checks on
    // GetSelection.
    void ChooseType(int type)
    {
        auto* choice = FindControl<wxChoice>("ID_CMB_PIN_TYPE", page);
        choice->SetSelection(type);
        wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
        chosen.SetInt(type);
        choice->HandleWindowEvent(chosen);
    }
    // IsShown gives the control's own flag, whatever its parents' state. The name must exist on
    // the page, since the result of the search is used unchecked.
    bool Shown(const char* name) const { return FindNamedWindow(name, page)->IsShown(); }

    wxFrame* frame = nullptr;
    // The page built last, null before the first build. Strength, TypeValue, ChooseType and Shown
    // all work on it, so a page created without a builder has to be searched through its own
    // pointer.
    wxWindow* page = nullptr;
};

// --- general page

TEST_F(SettingsPage, GeneralPageLoadsAndSavesItsKeys)
{
    // The first four switches alternate between value and its opposite, so a box tied to its
    // neighbour's key is noticed. The second pass turns them all round, which catches a box that
    // stays in one state.
    for (bool value : {true, false}) {
        SCOPED_TRACE(value);
        store->SetIsLaunchAtStartup(value);
        store->SetIsMinimizeToTray(!value);
        store->SetIsAskOnExit(value);
        store->SetIsAskChangeDefaultPin(!value);
        store->SetIsInstallCertificate(true);
        store->SetIsRemoveCertificate(value);
        // Stored as off on purpose: the true read back further down can then only have been
        // written by SaveSettings.
        store->SetIsPINCacheEnabled(false);
        store->SetIsAutoLogout(value);
        store->SetAutoLogoutTime(37);
        auto* general = Build<SettingsGeneralApplicationPnl>();
        EXPECT_EQ(Box("ID_CHK_LAUNCH_AT_STARTUP", page)->GetValue(), value);
        EXPECT_EQ(Box("ID_CHK_MINIMIZE_TO_TRAY", page)->GetValue(), !value);
        EXPECT_EQ(Box("ID_CHK_NOTIFY_ON_CLOSE", page)->GetValue(), value);
        EXPECT_EQ(Box("ID_CHK_CHANGE_DEFAULT_PIN", page)->GetValue(), !value);
        EXPECT_EQ(Box("ID_CHK_REMOVE_CERT_TO_STORE", page)->GetValue(), value);
        general->SaveSettings();
        EXPECT_EQ(store->GetIsLaunchAtStartup(), value);
        EXPECT_EQ(store->GetIsMinimizeToTray(), !value);
        EXPECT_EQ(store->GetIsAskOnExit(), value);
        EXPECT_EQ(store->GetIsAskChangeDefaultPin(), !value);
        EXPECT_EQ(store->GetIsRemoveCertificate(), value);
        EXPECT_TRUE(store->GetIsPINCacheEnabled());   // always stored on
        EXPECT_EQ(store->GetIsAutoLogout(), value);
        // The 37 minutes survive a save only while automatic logout is on; with it off, 1 is
        // stored. Each pass sets 37 afresh, so the 1 in the second pass comes from that pass's own
        // save.
        EXPECT_EQ(store->GetAutoLogoutTime(), value ? 37 : 1);
    }
    // Only the three groups with their boxes are visible.
    for (const char* hidden : {"ID_CHK_AUTO_LOGOUT", "ID_TXT_LOGOUT_TIME", "ID_SPIN_LOGOUT_TIME",
                               "ID_LBE_MINUTES", "ID_GBX_PIN_CACHE", "ID_CHK_PIN_CACHE"})
        EXPECT_FALSE(Shown(hidden)) << hidden;
    for (const char* shown : {"ID_GBX_GENERAL", "ID_GBX_LOGIN_LOGOUT", "ID_GBX_CERTIFICATE",
                              "ID_CHK_CHANGE_DEFAULT_PIN", "ID_CHK_TURN_ON_CERT_PROP",
                              "ID_CHK_REMOVE_CERT_TO_STORE"})
        EXPECT_TRUE(Shown(shown)) << shown;
}

TEST_F(SettingsPage, RemovingCertificatesFollowsInstalling)
{
    // Clicks cannot produce this state, because unticking the install box also clears the remove
    // box. When it is loaded from the store, the remove box must be greyed but keep its tick, and
    // a save without any click must not lose the stored value.
    store->SetIsInstallCertificate(false);
    store->SetIsRemoveCertificate(true);
    auto* general = Build<SettingsGeneralApplicationPnl>();
    wxCheckBox* install = Box("ID_CHK_TURN_ON_CERT_PROP", page);
    wxCheckBox* remove = Box("ID_CHK_REMOVE_CERT_TO_STORE", page);
    EXPECT_FALSE(remove->IsEnabled());
    EXPECT_TRUE(remove->GetValue());
    general->SaveSettings();
    EXPECT_TRUE(store->GetIsRemoveCertificate());

    // Ticking install only enables the remove box, while unticking clears it as well. The tick is
    // not remembered: when install is ticked again at the end, the remove box comes back enabled
    // but empty.
    Click(install, true);
    EXPECT_TRUE(remove->IsEnabled());
    Click(install, false);
    EXPECT_FALSE(remove->IsEnabled());
    EXPECT_FALSE(remove->GetValue());
    general->SaveSettings();
    EXPECT_FALSE(store->GetIsInstallCertificate());
    EXPECT_FALSE(store->GetIsRemoveCertificate());
    Click(install, true);
    EXPECT_TRUE(remove->IsEnabled());
    EXPECT_FALSE(remove->GetValue());
}

TEST(LogoutTimeRule, Cases)
{
    struct Case {
        const char* typed;
        const char* previous;
        const char* text;
        int minutes;
    };
    // Each row gives the typed text, the text before it, then the text to show and the minutes to
    // use. 250 is held to 100 in both results, an empty field goes back to the previous 25, and 05
    // is shown as 5. Letters stay in the field as typed but count as 1 minute.
    const Case cases[] = {
        {"250", "25", "100", 100}, {"", "25", "25", 25}, {"05", "5", "5", 5},
        {"abc", "7", "abc", 1},    {"42", "4", "42", 42},
    };
    for (const Case& c : cases) {
        const LogoutTimeEdit edit = ApplyLogoutTimeEdit(c.typed, c.previous);
        EXPECT_EQ(edit.text, c.text) << c.typed;
        EXPECT_EQ(edit.minutes, c.minutes) << c.typed;
    }
}

// --- PIN pages

TEST_F(SettingsPage, PINPagesLoadTheirOwnKeys)
{
    // The two PINs get different types and error limits, so a page that reads the other one's keys
    // fails the checks below.
    store->SetUserPINType(kPINTypeManual);
    store->SetUserPINErrorLimit(3);
    store->SetUserPINMinLength(5);
    store->SetUserPINMaxLength(7);
    store->SetSOPINType(kPINTypeRandom);
    store->SetSOPINErrorLimit(2);
    store->SetRandomSOPINLength(6);
    // Only uppercase and symbols are switched off. The ticks expected later for numbers and
    // lowercase come from the defaults of a fresh store.
    store->SetIsRandomSOPINUseUppercaseLetters(false);
    store->SetIsRandomSOPINUseSymbols(false);

    // The type decides which controls show. Manual input has the minimum and maximum length,
    // random has its own length and the character classes, and both hide the field for the default
    // value.
    BuildPIN(1);
    EXPECT_EQ(FindControl<wxChoice>("ID_CMB_PIN_TYPE", page)->GetSelection(), kPINTypeManual);
    EXPECT_EQ(Field("ID_TXT_ERROR_LIMIT", page)->GetValue(), "3");
    EXPECT_EQ(Field("ID_TXT_MIN_LEN", page)->GetValue(), "5");
    EXPECT_EQ(Field("ID_TXT_MAX_LEN", page)->GetValue(), "7");
    EXPECT_EQ(FindControl<wxStaticBox>("ID_GBX_PIN_TYPE", page)->GetLabel(), "User PIN Type");
    for (const char* name : {"ID_TXT_MIN_LEN", "ID_SPIN_MAX_LEN", "ID_TXT_ERROR_LIMIT"})
        EXPECT_TRUE(Shown(name)) << name;
    for (const char* name : {"ID_TXT_PIN_VALUE", "ID_CHK_USE_NUMBERS", "ID_TXT_RANDOM_PIN_LEN",
                             "ID_CHK_SHOW_CHARACTERS", "ID_TXT_PIN_VALUE_CHAR"})
        EXPECT_FALSE(Shown(name)) << name;

    BuildPIN(0);
    EXPECT_EQ(FindControl<wxChoice>("ID_CMB_PIN_TYPE", page)->GetSelection(), kPINTypeRandom);
    EXPECT_EQ(Field("ID_TXT_ERROR_LIMIT", page)->GetValue(), "2");
    EXPECT_EQ(Field("ID_TXT_RANDOM_PIN_LEN", page)->GetValue(), "6");
    EXPECT_TRUE(Box("ID_CHK_USE_NUMBERS", page)->GetValue());
    EXPECT_TRUE(Box("ID_CHK_USE_LETTERS", page)->GetValue());   // lowercase is on
    EXPECT_FALSE(Box("ID_CHK_USE_UPPERCASE", page)->GetValue());
    EXPECT_FALSE(Box("ID_CHK_USE_SYMBOLS", page)->GetValue());
    EXPECT_EQ(FindNamedWindow("ID_LBE_PIN_VALUE_DESCRIPTION", page)->GetLabel(),
              "SO PIN will be set with a random value upon initialization.");
    for (const char* name : {"ID_CHK_USE_NUMBERS", "ID_CHK_USE_LOWERCASE", "ID_TXT_RANDOM_PIN_LEN",
                             "ID_GBX_RANDOMIZATION_SETTINGS"})
        EXPECT_TRUE(Shown(name)) << name;
    for (const char* name : {"ID_TXT_PIN_VALUE", "ID_TXT_MIN_LEN", "ID_CHK_USE_TVL_DEFAULT_PIN"})
        EXPECT_FALSE(Shown(name)) << name;
}

TEST_F(SettingsPage, DefaultPINBoxAndStrengthWord)
{
    BuildPIN(1);   // the stored value is the built-in default
    wxCheckBox* builtIn = Box("ID_CHK_USE_TVL_DEFAULT_PIN", page);
    wxTextCtrl* value = Field("ID_TXT_PIN_VALUE", page);
    EXPECT_TRUE(builtIn->GetValue());
    EXPECT_FALSE(value->IsEnabled());
    EXPECT_EQ(Strength(), "WEAK");   // loading rates nothing

    // This value rates VERY STRONG when it is typed further down, yet WEAK is still shown after
    // loading it. The word therefore follows edits, not the stored value.
    store->SetUserPINDefaultValue("Ab1!bA2?");
    auto* pin = BuildPIN(1);
    // BuildPIN has destroyed the first page, so both pointers are stale until they are fetched
    // from the new one.
    builtIn = Box("ID_CHK_USE_TVL_DEFAULT_PIN", page);
    value = Field("ID_TXT_PIN_VALUE", page);
    EXPECT_FALSE(builtIn->GetValue());
    EXPECT_TRUE(value->IsEnabled());
    EXPECT_EQ(Strength(), "WEAK");

    // Characters far above Latin-1 are rated without harm and leave the
    // words of Latin-1 input as they were.
    const std::pair<const char*, const char*> typed[] = {
        {"Ab1!bA2?", "VERY STRONG"},
        {"\xE2\x82\xAC", nullptr},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", nullptr},
        {"Ab\xE2\x82\xAC" "1!\xF0\x9F\x98\x80" "2?", nullptr},
        {"aB1!c2?", "STRONG"},
        {"aaaaaaaa", "VERY WEAK"},
    };
    for (const auto& [text, word] : typed) {
        TypeValue(wxString::FromUTF8(text));
        EXPECT_EQ(Field("ID_TXT_PIN_VALUE_CHAR", page)->GetValue(), wxString::FromUTF8(text));
        // A null word marks input whose rating is left open: some word must be shown, but which
        // one is not fixed by this test.
        if (word)
            EXPECT_EQ(Strength(), word) << text;
        else
            EXPECT_FALSE(Strength().empty()) << text;
    }

    Click(builtIn, true);
    EXPECT_EQ(value->GetValue(), kBuiltInDefaultPIN);
    EXPECT_FALSE(value->IsEnabled());
    // The expected word is asked from the store instead of being written out. What is checked is
    // that ticking the box rates the new value at once, not how strong the built-in PIN is.
    wxString expected;
    store->GetPINStrengthText(kBuiltInDefaultPIN, expected);
    EXPECT_EQ(Strength(), expected);
    // Unticking only unlocks the field. The built-in PIN stays in it as a starting text, and
    // nothing typed before the tick is restored.
    Click(builtIn, false);
    EXPECT_EQ(value->GetValue(), kBuiltInDefaultPIN);
    EXPECT_TRUE(value->IsEnabled());

    // A value typed under Default Value is replaced once the type changes.
    TypeValue("97531");
    // The replacement happens in what is saved, not in the field. Saving under manual input stores
    // the built-in PIN, but the typed text stays on the page, so switching back to the default
    // type and saving again stores it after all. A save that wrote the replaced value back into
    // the control would break the last check.
    ChooseType(kPINTypeManual);
    pin->SaveSettings();
    EXPECT_EQ(store->GetUserPINType(), kPINTypeManual);
    EXPECT_EQ(store->GetUserPINDefaultValue(), kBuiltInDefaultPIN);
    ChooseType(kPINTypeDefault);
    pin->SaveSettings();
    EXPECT_EQ(store->GetUserPINDefaultValue(), "97531");
}

TEST_F(SettingsPage, TheLastRandomizationOptionStaysTicked)
{
    store->SetSOPINType(kPINTypeRandom);
    auto* pin = BuildPIN(0);
    wxCheckBox* numbers = Box("ID_CHK_USE_NUMBERS", page);
    wxCheckBox* letters = Box("ID_CHK_USE_LETTERS", page);
    wxCheckBox* upper = Box("ID_CHK_USE_UPPERCASE", page);
    wxCheckBox* lower = Box("ID_CHK_USE_LOWERCASE", page);
    wxCheckBox* symbols = Box("ID_CHK_USE_SYMBOLS", page);

    // These three clicks leave lowercase as the only ticked class. None of them removes the last
    // one, so no message may appear yet.
    Click(numbers, false);
    Click(symbols, false);
    Click(upper, false);
    EXPECT_TRUE(letters->GetValue());   // lowercase still on
    EXPECT_TRUE(SeenDialogs().empty());

    // Unticking the last class: the message, and the box comes back.
    ExpectMessageBox("Tovrik - Settings", wxID_OK);
    // The answer to the message box is registered ahead of the click, because the handler opens
    // the box while Click is still running.
    Click(lower, false);
    EXPECT_TRUE(lower->GetValue());
    EXPECT_TRUE(letters->GetValue());
    // ASSERT rather than EXPECT, since the next line indexes the list and needs an entry to be
    // there.
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].message, "At least one randomization option must be checked.");

    // A refused untick of "Use letters" leaves both cases ticked.
    ExpectMessageBox("Tovrik - Settings", wxID_OK);
    // "Use letters" stands for both cases, so with numbers and symbols off this click would remove
    // every class. Uppercase, which was unticked earlier in the test, ends up ticked as well: the
    // refusal sets both cases and does not go back to lowercase alone.
    Click(letters, false);
    EXPECT_TRUE(letters->GetValue());
    EXPECT_TRUE(upper->GetValue());
    EXPECT_TRUE(lower->GetValue());

    // With numbers on, both cases can go, and "Use letters" with them.
    Click(numbers, true);
    Click(upper, false);
    Click(lower, false);
    EXPECT_FALSE(letters->GetValue());
    // The list grows over the whole test, so an unchanged count of 2 shows that the last three
    // clicks raised no message. Numbers was on by then, which made both cases free to go.
    EXPECT_EQ(SeenDialogs().size(), 2u);

    pin->SaveSettings();
    EXPECT_TRUE(store->GetIsRandomSOPINUseNumbers());
    EXPECT_FALSE(store->GetIsRandomSOPINUseUppercaseLetters());
    EXPECT_FALSE(store->GetIsRandomSOPINUseLowercaseLetters());
    EXPECT_FALSE(store->GetIsRandomSOPINUseSymbols());
}

TEST_F(SettingsPage, BothPINPagesKeepTheirOwnValues)
{
    // Made directly on the frame because BuildPIN would destroy the first page when building the
    // second. The frame owns both, and page stays null in this test.
    auto* user = new SettingsInitializationPINPnl(frame, 1, store.get());
    auto* so = new SettingsInitializationPINPnl(frame, 0, store.get());
    // Both pages use the same control names, so each search is limited to its own page.
    FindControl<wxSpinButton>("ID_SPIN_ERROR_LIMIT", user)->SetValue(2);
    FindControl<wxSpinButton>("ID_SPIN_ERROR_LIMIT", so)->SetValue(4);
    // Both limits are set before either page saves. If the pages shared state, the later value
    // would turn up under both keys.
    user->SaveSettings();
    so->SaveSettings();
    EXPECT_EQ(store->GetUserPINErrorLimit(), 2);
    EXPECT_EQ(store->GetSOPINErrorLimit(), 4);
}

// --- token page

TEST_F(SettingsPage, TokenPageLoadsChecksAndCutsTheLabel)
{
    for (const char* label : {"TVL Card OS 5", "tvl card os 5"}) {
        store->SetTokenLabel(label);
        Build<SettingsInitializationTokenPnl>();
        // The comparison respects case, so of two labels that differ only in case at most one can
        // count as the built-in one. The other has to load as an ordinary, editable label.
        const bool builtIn = wxString(label) == kDefaultTokenLabel;
        EXPECT_EQ(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", page)->GetValue(), builtIn) << label;
        EXPECT_EQ(Field("ID_TXT_TOKEN_LABEL", page)->IsEnabled(), !builtIn) << label;
        EXPECT_EQ(Field("ID_TXT_TOKEN_LABEL", page)->GetValue(), label);
    }

    store->SetMaxRSAKeyPairs(7);
    auto* token = Build<SettingsInitializationTokenPnl>();
    wxTextCtrl* field = Field("ID_TXT_TOKEN_LABEL", page);
    EXPECT_EQ(Field("ID_TXT_MAX_KEYPAIRS", page)->GetValue(), "7");
    // ChangeValue raises no text event, so the cut that follows can only come from ticking the
    // box.
    field->ChangeValue("ABCDEFGHIJKLMNOPQRSTUVWXY");   // 25 characters
    // Ticking append lowers the limit from 32 to 19, which cuts the letters A to Y down to A to S.
    // Unticking raises the limit again but does not bring the six lost letters back.
    Click(Box("ID_CHK_APPEND_SERIAL_NO", page), true);
    EXPECT_EQ(field->GetValue(), "ABCDEFGHIJKLMNOPQRS");
    Click(Box("ID_CHK_APPEND_SERIAL_NO", page), false);
    EXPECT_EQ(field->GetValue(), "ABCDEFGHIJKLMNOPQRS");
    field->AppendText("0123456789012");   // room for 13 more again
    EXPECT_EQ(field->GetValue().length(), 32u);
    field->AppendText("X");
    EXPECT_EQ(field->GetValue().length(), 32u);

    // The saved count is the spin's, whatever the number beside it shows.
    FindControl<wxSpinButton>("ID_SPIN_MAX_KEYPAIRS", page)->SetValue(3);
    // Without a text event the 9 is not passed on to the spin button, so the two really disagree
    // when the page is saved, and 3 must win.
    Field("ID_TXT_MAX_KEYPAIRS", page)->ChangeValue("9");
    Click(Box("ID_CHK_USE_TVL_DEFAULT_SETTING", page), true);
    // The text is a marker: a successful validation must leave the caller's message alone.
    wxString message = "untouched";
    EXPECT_TRUE(token->ValidateSettings(message));
    EXPECT_EQ(message, "untouched");
    token->SaveSettings();
    EXPECT_EQ(store->GetTokenLabel(), kDefaultTokenLabel);
    EXPECT_EQ(store->GetMaxRSAKeyPairs(), 3);
    EXPECT_FALSE(store->GetIsAppendSerialNumberToLabel());
}

// The label's limits count the bytes the token stores in UTF-8: 32, or 19
// while the serial number is appended; a cut never splits a character.
TEST_F(SettingsPage, TokenLabelLimitsCountBytes)
{
    // U+00E3 takes two bytes in UTF-8, so a label of n accents counts as 2n bytes against the
    // limits.
    const auto accents = [](size_t count) { return wxString(count, wxUniChar(0xE3)); };  // "ã"
    // std::exchange returns the old value, so the condition is false on the first check and true
    // on the second. RunUntil therefore cannot return at its first check, which gives pending work
    // on the field a chance to run before the text is read.
    const auto settle = [] {
        bool once = false;
        RunUntil([&once] { return std::exchange(once, true); });
    };
    // A label of 16 accents (32 bytes) saved with the append box ticked, as
    // an earlier version may have stored it, opens whole.
    store->SetTokenLabel(accents(16));
    // With append on, the limit is 19 bytes and this label has 32. Opening the page must not
    // shorten what is stored; the limit is applied when the box is ticked or text is added.
    store->SetIsAppendSerialNumberToLabel(true);
    Build<SettingsInitializationTokenPnl>();
    wxTextCtrl* field = Field("ID_TXT_TOKEN_LABEL", page);
    EXPECT_EQ(field->GetValue(), accents(16));

    Click(Box("ID_CHK_APPEND_SERIAL_NO", page), false);
    settle();
    // Each step starts from the text the one before left, so their order matters. Ticking append
    // leaves 19 bytes: nine accents take 18, and a tenth would need 20. One byte is then free, too
    // little for an accent but enough for the letter a. Unticked, the 19 bytes leave 13 free; six
    // of the seven accents use 12 of them, and the seventh would bring the label to 33.
    const struct {
        const char* what;
        bool append;      // the box's state for this step
        wxString typed;   // appended at the end of the field
        wxString after;
    } steps[] = {
        {"32 bytes of accents fill the field", false, "", accents(16)},
        {"one byte more is refused", false, "a", accents(16)},
        {"ticking append keeps 19 bytes: nine accents, not half a tenth", true, "", accents(9)},
        {"an accent for the last byte is refused", true, accents(1), accents(9)},
        {"a letter takes it", true, "a", accents(9) + "a"},
        {"unticked, room for 12 bytes again", false, accents(7), accents(9) + "a" + accents(6)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Clicks only when the state differs, because Click sends its event even if the box
        // already has the wanted value.
        if (Box("ID_CHK_APPEND_SERIAL_NO", page)->GetValue() != step.append)
            Click(Box("ID_CHK_APPEND_SERIAL_NO", page), step.append);
        settle();
        field->AppendText(step.typed);
        settle();
        EXPECT_EQ(field->GetValue(), step.after);
    }
}

// --- logging pages

struct LoggingClass {
    const char* heading;
    const char* caption;
    // Builds the page of this class and returns it as the common base, so one sequence of steps
    // can drive all three. The bool says whether there are 64-bit applications.
    std::function<SettingsLoggingPnl*(SettingsPage&, bool)> build;
    // The store is reached through pointers to its member functions: a row names the accessors of
    // its class, and the test applies them to the fixture's store.
    bool (TovrikSettings::*isOn32)() const;
    wxString (TovrikSettings::*location32)() const;
    bool (TovrikSettings::*isOn64)() const;
    wxString (TovrikSettings::*location64)() const;
    // Only the 64-bit side needs setters. The test switches the 32-bit row through its controls
    // and prepares the 64-bit row directly in the store.
    void (TovrikSettings::*setOn64)(bool);
    void (TovrikSettings::*setLocation64)(wxString);
    // File names only; the test puts kFakeLogFolder in front of them to get the default locations.
    const char* file32;
    const char* file64;
};

// BuildLogging is protected in SettingsPage, and the table's lambdas call it through a reference
// that is not of the test's own class, which protected access does not allow. The using
// declaration makes it public for them.
class LoggingPage : public SettingsPage {
public:
    using SettingsPage::BuildLogging;
};

TEST_F(LoggingPage, SwitchesAndLocationsAreSavedForAllThreeClasses)
{
    using S = TovrikSettings;
    const LoggingClass classes[] = {
        {"ID_LBE_ENABLE_CSP_LOG", "Save CSP log as",
         [](SettingsPage& t, bool is64) -> SettingsLoggingPnl* {
             // The parameter is a SettingsPage because LoggingPage is declared only after the
             // struct. The cast holds as long as build is called from a LoggingPage test, as it is
             // below.
             return static_cast<LoggingPage&>(t).BuildLogging<SettingsLoggingCSPPnl>(is64);
         },
         &S::GetIsCSPx86LogEnabled, &S::GetCSPx86LogLocation, &S::GetIsCSPx64LogEnabled,
         &S::GetCSPx64LogLocation, &S::SetIsCSPx64LogEnabled, &S::SetCSPx64LogLocation,
         "CSP_x86.LOG", "CSP_x64.LOG"},
        {"ID_LBE_ENABLE_KSP_LOG", "Save KSP log as",
         [](SettingsPage& t, bool is64) -> SettingsLoggingPnl* {
             return static_cast<LoggingPage&>(t).BuildLogging<SettingsLoggingKSPPnl>(is64);
         },
         &S::GetIsKSPx86LogEnabled, &S::GetKSPx86LogLocation, &S::GetIsKSPx64LogEnabled,
         &S::GetKSPx64LogLocation, &S::SetIsKSPx64LogEnabled, &S::SetKSPx64LogLocation,
         "KSP_x86.LOG", "KSP_x64.LOG"},
        {"ID_LBE_ENABLE_PKCS_LOG", "Save PKCS log as",
         [](SettingsPage& t, bool is64) -> SettingsLoggingPnl* {
             return static_cast<LoggingPage&>(t).BuildLogging<SettingsLoggingPKCS11Pnl>(is64);
         },
         &S::GetIsPKCS11x86LogEnabled, &S::GetPKCS11x86LogLocation, &S::GetIsPKCS11x64LogEnabled,
         &S::GetPKCS11x64LogLocation, &S::SetIsPKCS11x64LogEnabled, &S::SetPKCS11x64LogLocation,
         "PKCS_x86.LOG", "PKCS_x64.LOG"},
    };
    // The file chooser takes a path only in a folder that exists.
    fs::create_directories(root / "logs");
    const wxString chosen = wxString::FromUTF8((root / "logs" / "my.log").string());
    for (const LoggingClass& c : classes) {
        SCOPED_TRACE(c.heading);
        const wxString default32 = wxString(kFakeLogFolder) + c.file32;
        const wxString default64 = wxString(kFakeLogFolder) + c.file64;

        // Tick, Browse, OK: on, and the chosen file.
        SettingsLoggingPnl* logging = c.build(*this, true);
        EXPECT_TRUE(HasControl(c.heading, page));
        EXPECT_FALSE(FindNamedWindow("ID_BTN_BROWSE_32BIT_DIRECTORY", page)->IsEnabled());
        Click(Box("ID_CHK_32BIT_APPS", page), true);
        EXPECT_TRUE(Field("ID_TXT_32BIT_DIRECTORY", page)->IsEnabled());
        // The chosen path is registered before the button is pressed, because the file dialog
        // opens during PressButton.
        ExpectFileDialog(c.caption, chosen);
        PressButton("ID_BTN_BROWSE_32BIT_DIRECTORY", page);
        EXPECT_EQ(Field("ID_TXT_32BIT_DIRECTORY", page)->GetValue(), chosen);
        logging->SaveSettings();
        EXPECT_TRUE((store.get()->*c.isOn32)());
        EXPECT_EQ((store.get()->*c.location32)(), chosen);

        // Browse again, then untick: off, and the default file, which is
        // what the registry writer resets a switched-off log to.
        logging = c.build(*this, true);
        ExpectFileDialogCancelled(c.caption);
        PressButton("ID_BTN_BROWSE_32BIT_DIRECTORY", page);
        EXPECT_EQ(Field("ID_TXT_32BIT_DIRECTORY", page)->GetValue(), chosen);   // cancel keeps it
        // Unticking greys the row but leaves the chosen path in the field. The default location
        // replaces it in the store when the page is saved.
        Click(Box("ID_CHK_32BIT_APPS", page), false);
        EXPECT_FALSE(FindNamedWindow("ID_BTN_BROWSE_32BIT_DIRECTORY", page)->IsEnabled());
        EXPECT_EQ(Field("ID_TXT_32BIT_DIRECTORY", page)->GetValue(), chosen);
        logging->SaveSettings();
        EXPECT_FALSE((store.get()->*c.isOn32)());
        EXPECT_EQ((store.get()->*c.location32)(), default32);

        // Untouched: an on row keeps its location.
        (store.get()->*c.setOn64)(true);
        (store.get()->*c.setLocation64)(chosen);
        // The page is built after the two setters, since it takes its values from the store when
        // it is created.
        logging = c.build(*this, true);
        logging->SaveSettings();
        EXPECT_TRUE((store.get()->*c.isOn64)());
        EXPECT_EQ((store.get()->*c.location64)(), chosen);

        // Without 64-bit applications the row is hidden and saved off.
        logging = c.build(*this, false);
        EXPECT_FALSE(FindNamedWindow("ID_CHK_64BIT_APPS", page)->IsShown());
        EXPECT_FALSE(FindNamedWindow("ID_BTN_BROWSE_64BIT_DIRECTORY", page)->IsShown());
        // The previous step left this row switched on with the chosen file. Saving the page with
        // the row hidden must therefore overwrite both values, not just skip them.
        logging->SaveSettings();
        EXPECT_FALSE((store.get()->*c.isOn64)());
        EXPECT_EQ((store.get()->*c.location64)(), default64);
    }
    // The pages' default files are the store's own: a registry write that
    // resets switched-off logs changes none of them.
    InstallMiddleware();
    // The CSP pass left this log off with the default file, as the page wrote it. If the page and
    // the registry writer put that path together differently, the write would change the text and
    // the comparison would fail.
    const wxString before = store->GetCSPx86LogLocation();
    store->WriteLogRegistry(LogComponent::CSP);
    EXPECT_EQ(store->GetCSPx86LogLocation(), before);
}

}  // namespace
