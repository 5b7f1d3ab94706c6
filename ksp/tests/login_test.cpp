// The login road through the router on the software token: the PIN dialog
// (played by the dialog driver), the PIN cache, a cached PIN gone stale,
// and the silent flag.
#include <regex>

#include <algorithm>

#include "DialogDriver.h"
#include "KspRouter.h"
#include "LoginDialog.h"
#include "MemProtect.h"
#include "u16.h"

using namespace router;

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;
using LoginFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, DWORD);
using CountFn = uint32_t (*)();

constexpr const char *kReader = "Reader A";
// Several tests type this PIN as the literal u"4321", so a change here has to be made there too.
constexpr const char *kPin = "4321";

// The token gets its PIN in the parent process, before the child loads the provider. A test that
// needs a special token state, such as a locked PIN or an armed failure, can therefore set it with
// Token before calling RunInChild.
class LoginTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{kReader, true}});
        InitializeToken(kReader, kPin);
    }

    // Logs in through the dialog with the first PIN (which the cache keeps),
    // logs the token out by closing the session, and changes the PIN in
    // another program. Answers a provider opened afterwards.
    NCRYPT_PROV_HANDLE CacheAPinThatThenChanges(struct Session &s);

    // Attempts left for the User PIN, as the token's own tool reports them.
    int UserTriesLeft() {
        // Kept in a named variable because the match object points into this string; a temporary
        // would be gone before the number is read.
        const std::string status = Token({"status"});
        std::smatch m;
        // The pattern cannot cross a line break, so the number comes from the user PIN's own line:
        // "user PIN: ... tries left 3" gives 3. Without a match the check fails and the answer is
        // -1, which keeps the conversion from throwing.
        EXPECT_TRUE(std::regex_search(status, m, std::regex("user PIN: [^\\n]*tries left (\\d+)")));
        return m.empty() ? -1 : std::stoi(m[1]);
    }

};

// The loaded test variant with its table and test entries.
struct Session {
    // Must stay the first member. Members are initialized in the order they are declared, and the
    // table and the test entries below are taken from this provider; they are also of no use once
    // it is gone.
    std::unique_ptr<Provider> provider = Provider::Load();
    const Table &t = provider->Table();
    // Login is reached through an entry of the test variant, not through the function table. It
    // takes the same silent flag and answers with the provider's status codes.
    LoginFn login = reinterpret_cast<LoginFn>(provider->TestEntry("VexoKspTestLogin"));
    CountFn dialogActive = reinterpret_cast<CountFn>(provider->TestEntry("VexoKspTestDialogActive"));
    CountFn cachedPins = reinterpret_cast<CountFn>(provider->TestEntry("VexoKspTestCachedPins"));

    NCRYPT_PROV_HANDLE Open() {
        // Stays 0 when opening fails. The expectation only records the failure, so the caller goes
        // on with a null handle.
        NCRYPT_PROV_HANDLE h = 0;
        EXPECT_EQ(OpenProvider(t, h), 0);
        return h;
    }
};

// Counts all dialogs recorded in this process, including one whose window could not be shown,
// which is recorded with the result -1.
int DialogsShown() { return static_cast<int>(dlg::driver::Records().size()); }

// C_TVL_Login calls in the journal with this result.
int VendorLogins(const std::string &rv) {
    // Counts only calls with the given result. Tests that also want the refused attempts take the
    // size of the journal list instead.
    int n = 0;
    for (const auto &line : JournalLines("C_TVL_Login"))
        n += line.find("rv=" + rv) != std::string::npos ? 1 : 0;
    return n;
}

// The script ends with the click and does not say whether the dialog closes, so it serves both
// accepted PINs and a token login that fails.
dlg::Script TypePinAndLogin(const std::u16string &pin) {
    return {dlg::Type(ksp::kPinEdit, pin), dlg::Click(IDOK)};
}

// How often the debug output saw a line since the last look.
int Seen(const std::vector<std::string> &lines, const std::string &line) {
    // Compares whole lines, so a line that merely contains the text is not counted.
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

} // namespace

// The PIN is changed outside the provider, so its cache cannot notice and still holds 4321 while
// the token wants 5678. The dialog shown here is the first in the records, which is why the
// callers expect two after their own.
NCRYPT_PROV_HANDLE LoginTest::CacheAPinThatThenChanges(Session &s) {
    NCRYPT_PROV_HANDLE h = s.Open();
    dlg::driver::Expect(ksp::kLoginDialog, TypePinAndLogin(u"4321"));
    EXPECT_EQ(s.login(h, 0), 0);
    EXPECT_EQ(s.t.FreeProvider(h), 0);
    Pkcs11Tool(kReader, {"--login", "--pin", "4321", "--change-pin", "--new-pin", "5678"});
    // Comes after the PIN change and before the reopening, so the callers count C_TVL_Login calls
    // from zero, without the good login above.
    Token({"journal", "--clear"});
    return s.Open();
}

TEST_F(LoginTest, PinTypedOnceThenTheCacheServesWithoutADialog) {
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        // The message label starts out empty, and the PIN field reads back as one asterisk per
        // character: four for 4321.
        dlg::driver::Expect(ksp::kLoginDialog,
                            {dlg::ExpectText(ksp::kMessageLabel, u""), dlg::Type(ksp::kPinEdit, u"4321"),
                             dlg::ExpectText(ksp::kPinEdit, u"****"), dlg::Click(IDOK)});
        EXPECT_EQ(s.login(h, 0), 0);
        ASSERT_EQ(DialogsShown(), 1);
        EXPECT_EQ(dlg::driver::Records()[0].result, IDOK);
        EXPECT_EQ(s.cachedPins(), 1u);
        EXPECT_EQ(s.dialogActive(), 0u);

        // A new session on the same token logs in from the cache.
        EXPECT_EQ(s.t.FreeProvider(h), 0);
        const NCRYPT_PROV_HANDLE again = s.Open();
        // The silent flag sharpens the check. A login that needed the dialog would answer
        // NTE_SILENT_CONTEXT, so 0 can only come from the cached PIN.
        EXPECT_EQ(s.login(again, NCRYPT_SILENT_FLAG), 0);
        EXPECT_EQ(DialogsShown(), 1) << "the cached PIN needs no dialog";
        // The cache spares the typing, not the token login: the typed PIN and the cached one each
        // reach the token once.
        EXPECT_EQ(VendorLogins("0x00000000"), 2);
        EXPECT_EQ(s.t.FreeProvider(again), 0);
    });
}

// With three attempts allowed, one wrong PIN leaves two, the number the message must show. Both
// tries happen within a single login call; the caller never sees the refusal of the first.
TEST_F(LoginTest, WrongPinShowsTheAttemptsLeftAndTheDialogStaysOpenForAnotherTry) {
    Token({"set-retries", kReader, "user", "3"});
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        // The script runs while the login call is waiting for the dialog. That is the one moment
        // when the active count can be seen as 1, so it is read from a step of the script.
        dlg::driver::Expect(
            ksp::kLoginDialog,
            {dlg::Type(ksp::kPinEdit, u"9999"), dlg::Click(IDOK), dlg::ExpectStillOpen(),
             dlg::ExpectText(ksp::kMessageLabel, u"Incorrect PIN. Retries left: 2"),
             dlg::ExpectTextColour(ksp::kMessageLabel, RGB(250, 0, 0)),
             dlg::Invoke([&] { EXPECT_EQ(s.dialogActive(), 1u); }),
             // Shift+Home empties the field before the right PIN is typed.
             dlg::Key(ksp::kPinEdit, dlg::VK_HOME, true), dlg::ExpectText(ksp::kPinEdit, u""),
             dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK)});
        EXPECT_EQ(s.login(h, 0), 0);
        EXPECT_EQ(dlg::driver::Records().back().result, IDOK);
        EXPECT_EQ(s.cachedPins(), 1u);
        EXPECT_EQ(s.dialogActive(), 0u);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

// The token refuses even the right PIN here. The dialog then disables the field and the login
// button, and the second click on that button must neither close it nor do anything else.
TEST_F(LoginTest, LockedPinLeavesOnlyCancelWhichEscapeAndTheCloseBoxReachToo) {
    Token({"lock-pin", kReader, "user"});
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        // One login per way of leaving the dialog, all with the same status and nothing cached.
        // Three rounds make the three dialogs counted below.
        for (const dlg::Step &cancel : {dlg::Click(IDCANCEL), dlg::Escape(), dlg::CloseBox()}) {
            dlg::driver::Expect(ksp::kLoginDialog,
                                {dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK),
                                 dlg::ExpectText(ksp::kMessageLabel, u"Pin is locked"),
                                 dlg::ExpectEnabled(ksp::kPinEdit, false), dlg::ExpectEnabled(IDOK, false),
                                 dlg::Click(IDOK), dlg::ExpectStillOpen(), cancel});
            EXPECT_EQ(s.login(h, 0), SCARD_W_CANCELLED_BY_USER);
            EXPECT_EQ(s.dialogActive(), 0u);
            EXPECT_EQ(s.cachedPins(), 0u);
        }
        EXPECT_EQ(DialogsShown(), 3);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

TEST_F(LoginTest, CancelCachesNothingAndTheNextLoginAsksAgain) {
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        // Both scripts are queued in advance, one for each login below. In the first a correct PIN
        // has already been typed, so cancelling has to discard it.
        dlg::driver::Expect(ksp::kLoginDialog, {dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDCANCEL)});
        dlg::driver::Expect(ksp::kLoginDialog, {dlg::Escape()});
        EXPECT_EQ(s.login(h, 0), SCARD_W_CANCELLED_BY_USER);
        EXPECT_EQ(s.cachedPins(), 0u);
        EXPECT_EQ(s.login(h, 0), SCARD_W_CANCELLED_BY_USER);
        EXPECT_EQ(DialogsShown(), 2);
        EXPECT_TRUE(JournalLines("C_TVL_Login").empty()) << "a cancelled dialog does not reach the token";
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

// A device error, 0x30 in PKCS#11, is not a wrong PIN. The dialog closes instead of asking again,
// and the PIN is not cached although it was the right one, because the token never accepted it.
TEST_F(LoginTest, FailedTokenLoginEndsTheDialogWithItsStatusNotWithSuccess) {
    Token({"fail", "C_TVL_Login", "0x30", "1"});
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        dlg::driver::Expect(ksp::kLoginDialog, TypePinAndLogin(u"4321"));
        EXPECT_EQ(s.login(h, 0), NTE_INTERNAL_ERROR); // the mapped device error
        EXPECT_EQ(s.cachedPins(), 0u);
        EXPECT_EQ(s.dialogActive(), 0u);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

TEST_F(LoginTest, StaleCachedPinCostsOneAttemptAndIsNeverPresentedAgain) {
    RunInChild([this] {
        Session s;
        // Read before the PIN is cached and changed, so that the check further on can show that
        // the stale PIN cost exactly one attempt.
        const int triesBefore = UserTriesLeft();
        NCRYPT_PROV_HANDLE h = CacheAPinThatThenChanges(s);
        // Silent: the stale PIN is tried once, dropped, and no dialog may help.
        EXPECT_EQ(s.login(h, NCRYPT_SILENT_FLAG), NTE_SILENT_CONTEXT);
        EXPECT_EQ(s.cachedPins(), 0u);
        EXPECT_EQ(UserTriesLeft(), triesBefore - 1);
        // The second silent login finds the cache empty and must answer without calling the token.
        // The journal was cleared when the PIN changed, so the single C_TVL_Login in it belongs to
        // the first silent login.
        EXPECT_EQ(s.login(h, NCRYPT_SILENT_FLAG), NTE_SILENT_CONTEXT);
        EXPECT_EQ(JournalLines("C_TVL_Login").size(), 1u) << "the stale PIN was presented again";

        // With a window the user types the new PIN, which replaces the entry.
        dlg::driver::Expect(ksp::kLoginDialog, TypePinAndLogin(u"5678"));
        EXPECT_EQ(s.login(h, 0), 0);
        EXPECT_EQ(s.cachedPins(), 1u);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
        h = s.Open();
        // Proves that the cache now holds 5678: the reopened session is logged out, and a silent
        // login can only use a cached PIN.
        EXPECT_EQ(s.login(h, NCRYPT_SILENT_FLAG), 0);
        EXPECT_EQ(DialogsShown(), 2);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

// One login call covers both steps: the cached 4321 is refused, then the dialog opens for 5678.
// Without the silent flag the caller does not learn that the cached PIN was stale.
TEST_F(LoginTest, StaleCachedPinFallsBackToTheDialog) {
    RunInChild([this] {
        Session s;
        const NCRYPT_PROV_HANDLE h = CacheAPinThatThenChanges(s);
        dlg::driver::Expect(ksp::kLoginDialog, TypePinAndLogin(u"5678"));
        EXPECT_EQ(s.login(h, 0), 0);
        EXPECT_EQ(DialogsShown(), 2);
        EXPECT_EQ(JournalLines("C_TVL_Login").size(), 2u) << "one refused cached PIN, one typed";
        EXPECT_EQ(VendorLogins("0x00000000"), 1);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

// With nothing cached there is no PIN to present, so the answer comes without a dialog and without
// a login call on the token.
TEST_F(LoginTest, SilentFlagWithoutACachedPinAnswersWithoutADialog) {
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        EXPECT_EQ(s.login(h, NCRYPT_SILENT_FLAG), NTE_SILENT_CONTEXT);
        EXPECT_EQ(DialogsShown(), 0);
        EXPECT_TRUE(JournalLines("C_TVL_Login").empty());
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

// The token info is needed before the dialog can open. When fetching it fails, the user is not
// asked for a PIN, and the status is the one a device error in the login itself gives.
TEST_F(LoginTest, TokenInfoFailureShowsNoDialog) {
    Token({"fail", "C_GetTokenInfo", "0x30", "1"});
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        EXPECT_EQ(s.login(h, 0), NTE_INTERNAL_ERROR);
        EXPECT_EQ(DialogsShown(), 0);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

TEST_F(LoginTest, APinWindowThatCannotBeShownLeavesNothingBehind) {
    RunInChild([] {
        Session s;
        const NCRYPT_PROV_HANDLE h = s.Open();
        // No one can show a window here (no display, or a thread that may
        // not): the dialog never runs.
        dlg::SetModalRunner(nullptr);
        EXPECT_EQ(s.login(h, 0), NTE_NOT_FOUND);
        EXPECT_EQ(s.dialogActive(), 0u);
        EXPECT_EQ(s.cachedPins(), 0u);
        // Once a window can be shown, the next login asks.
        dlg::driver::Install();
        dlg::driver::Expect(ksp::kLoginDialog, TypePinAndLogin(u"4321"));
        EXPECT_EQ(s.login(h, 0), 0);
        // The attempt that could not show its window was recorded too, so the successful dialog is
        // the second record.
        ASSERT_EQ(DialogsShown(), 2);
        EXPECT_EQ(dlg::driver::Records()[0].result, -1);
        EXPECT_EQ(dlg::driver::Records()[1].result, IDOK);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

TEST_F(LoginTest, ACachedPinThatWasLostIsAskedForAgain) {
    RunInChild([] {
        Session s;
        NCRYPT_PROV_HANDLE h = s.Open();
        dlg::driver::Expect(ksp::kLoginDialog, TypePinAndLogin(u"4321"));
        ASSERT_EQ(s.login(h, 0), 0);
        EXPECT_EQ(s.t.FreeProvider(h), 0); // the last session: logged out
        h = s.Open();
        // The cached PIN is read, but cannot be protected again.
        memprotect_test::FailCall(memprotect_test::Call::Protect, 87);
        EXPECT_EQ(s.login(h, NCRYPT_SILENT_FLAG), NTE_INTERNAL_ERROR);
        memprotect_test::ClearFailures();
        EXPECT_EQ(s.cachedPins(), 0u);
        // The two statuses tell the states apart. The login that loses the PIN reports an internal
        // error; the next one finds no PIN and reports that a dialog would be needed.
        EXPECT_EQ(s.login(h, NCRYPT_SILENT_FLAG), NTE_SILENT_CONTEXT) << "the lost PIN is not cached any more";
        dlg::driver::Expect(ksp::kLoginDialog, TypePinAndLogin(u"4321"));
        EXPECT_EQ(s.login(h, 0), 0);
        EXPECT_EQ(DialogsShown(), 2);
        EXPECT_EQ(s.cachedPins(), 1u);
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}

TEST_F(LoginTest, EveryRoadClearsThePinBufferAndTheDialogReleasesTheCacheLock) {
    RunInChild([] {
        Session s;
        NCRYPT_PROV_HANDLE h = s.Open();
        // Empties the captured output, so that the lines from opening the provider are not counted
        // for the first road.
        CapturedDebugLines();
        // A new session, logged out: the last session of the token closed.
        auto reopen = [&] {
            EXPECT_EQ(s.t.FreeProvider(h), 0);
            h = s.Open();
            CapturedDebugLines();
        };
        struct Road {
            const char *name;
            std::function<SECURITY_STATUS()> login;
            SECURITY_STATUS expected;
            // The values fit one release for each button press the dialog handles: one Cancel
            // gives 1, a refused and an accepted PIN give 2, and a road without a dialog gives 0.
            int lockReleased; // "Releasing PIN cache lock" lines of the dialog
        };
        // The order matters, because the roads share one token and one cache. The cancelled dialog
        // leaves the token logged out for the second road, which caches 4321; the third needs that
        // entry. The last two reopen first, since the road before them left the token logged in.
        const Road roads[] = {
            {"cancelled dialog",
             [&] {
                 dlg::driver::Expect(ksp::kLoginDialog, {dlg::Click(IDCANCEL)});
                 return s.login(h, 0);
             },
             SCARD_W_CANCELLED_BY_USER, 1},
            {"wrong PIN, then the right one",
             [&] {
                 dlg::driver::Expect(ksp::kLoginDialog, {dlg::Type(ksp::kPinEdit, u"9999"), dlg::Click(IDOK),
                                                         dlg::Key(ksp::kPinEdit, dlg::VK_HOME, true),
                                                         dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK)});
                 return s.login(h, 0);
             },
             0, 2},
            {"cached PIN",
             [&] {
                 reopen();
                 return s.login(h, 0);
             },
             0, 0},
            {"no token info",
             [&] {
                 reopen();
                 Token({"fail", "C_GetTokenInfo", "0x30", "1"});
                 return s.login(h, 0);
             },
             NTE_INTERNAL_ERROR, 0},
        };
        for (const Road &road : roads) {
            EXPECT_EQ(road.login(), road.expected) << road.name;
            const auto lines = CapturedDebugLines();
            // Exactly one, even on the road with two tries: the buffer is cleared once per login
            // call, not once per PIN typed.
            EXPECT_EQ(Seen(lines, "Securely clearing PIN buffer"), 1) << road.name;
            EXPECT_EQ(Seen(lines, "Pin buffer cleared"), 1) << road.name;
            EXPECT_EQ(Seen(lines, "Releasing PIN cache lock"), road.lockReleased) << road.name;
        }
        EXPECT_EQ(s.t.FreeProvider(h), 0);
    });
}
