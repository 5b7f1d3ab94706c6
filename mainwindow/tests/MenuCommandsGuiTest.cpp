// The main window's menu commands on the software token: Save Details,
// Settings with the certificate propagation program, the language switch,
// the object managers' launcher, About and Help Topics.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AboutDlg.h"
#include "SharedMemory.h"
#include "SharedMemoryFlag.h"
#include "StartupSupport.h"
#include "TestSupport.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"
#include "TransparentStaticText.h"

using namespace guitest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 10000;
const wxString kTitle = wxString::FromUTF8("TVL Gerenciador de Certificados - Utilit\xC3\xA1rios");

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class MenuCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mwtest::UsePrivateFolders("mainwindow-menus"); }

    void SetUp() override
    {
        SetWatchdogTimeout(60000);
        mwtest::ResetToken({"Reader A"});
        settings = mwtest::FreshSettings("English");
        settings->SetIsInstallCertificate(false);
        app.installed = {"Portuguese"};
    }

    void TearDown() override
    {
        if (frame != nullptr)
            frame->Destroy();
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
        wxTranslations::Set(nullptr);
    }

    void Open(const wxString& status = "There is no token present in the slot.")
    {
        frame = new TovrikFrm(nullptr, &app, settings.get(), &mwtest::Cryptoki(), 0);
        frame->Polling().SetInterval(20ms);
        frame->Show();
        frame->StartPolling();
        ASSERT_TRUE(WaitForStatus(status));
    }

    bool WaitForStatus(const wxString& text) { return mwtest::WaitForStatus(frame, text, kWaitMs); }

    // What the settings file holds now.
    static std::unique_ptr<TovrikSettings> SavedSettings()
    {
        return std::make_unique<TovrikSettings>(wxString::FromUTF8(mwtest::TestRoot() + "/config"),
                                                wxString::FromUTF8(mwtest::BinDir() + "/Tovrik(BR)"));
    }

    mwtest::FakeApp app;
    std::unique_ptr<TovrikSettings> settings;
    TovrikFrm* frame = nullptr;
};

// --- File > Save Details

TEST_F(MenuCommandsTest, SaveDetailsWritesTheListAndReportsEachOutcome)
{
    Open();
    // A reader without a card: the header and the three slot rows.
    ASSERT_EQ(frame->infoList->GetItemCount(), 3);
    const std::string path = mwtest::TestRoot() + "/details.txt";
    const wxString title = "Save Slot and Token Information as";

    ExpectFileDialog(title, wxString::FromUTF8(path));
    SendMenuCommand(frame, TovrikFrm::ID_MNU_SAVE_DETAILS);
    // The dialog proposes a name it keeps as a name, not a pattern that it
    // would save under, and offers the text filter.
    ASSERT_FALSE(SeenDialogs().empty());
    EXPECT_EQ(SeenDialogs().back().fileName, "Tovrik Details.txt");
    EXPECT_EQ(SeenDialogs().back().wildcard, "Text Files (*.txt)|*.txt");
    EXPECT_EQ(StatusText(frame, 1), "Slot and token information was saved successfully.");
    const std::string text = ReadFile(path);
    const std::string rule(56, '=');
    ASSERT_EQ(text.rfind(rule + "\r\nTovrik Log created at ", 0), 0u) << text;
    std::string expectedRows;
    for (long row = 0; row < 3; ++row) {
        const wxString label = frame->GetInfoItemText(row, 0);
        expectedRows += (label + DetailsTabs(label.length()) + frame->GetInfoItemText(row, 1) + "\r\n")
                            .utf8_string();
    }
    const size_t body = text.find(rule + "\r\n\r\n", rule.size());
    ASSERT_NE(body, std::string::npos) << text;
    EXPECT_EQ(text.substr(body + rule.size() + 4), expectedRows);

    ExpectFileDialogCancelled(title);
    SendMenuCommand(frame, TovrikFrm::ID_MNU_SAVE_DETAILS);
    EXPECT_EQ(StatusText(frame, 1),
              "Slot and token information was not saved because the operation was cancelled.");

    // A target that cannot take the text is a failure, with the system's
    // reason (a full device: the tests may run with every file right).
    ExpectFileDialog(title, "/dev/full");
    SendMenuCommand(frame, TovrikFrm::ID_MNU_SAVE_DETAILS);
    EXPECT_EQ(StatusText(frame, 1),
              wxString("Slot and token information was not saved. ") + std::strerror(ENOSPC));
}

// --- Options > Settings

TEST_F(MenuCommandsTest, SettingsChangeSignalsAndRestartsThePropagationProgram)
{
    // The flag's owner, played by the test; one test program on the machine
    // at a time. The turn is a name in the abstract socket namespace: held
    // while bound, given back by the kernel when the program ends however
    // it ends, and no file is left behind.
    const int lock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lock, 0);
    sockaddr_un turn{};
    turn.sun_family = AF_UNIX;
    const std::string turnName = "tovrik-sharedflag-test-" + std::to_string(::getuid());
    std::memcpy(turn.sun_path + 1, turnName.data(), turnName.size());
    const socklen_t turnLength = offsetof(sockaddr_un, sun_path) + 1 + turnName.size();
    ASSERT_TRUE(RunUntil(
        [&] { return ::bind(lock, reinterpret_cast<sockaddr*>(&turn), turnLength) == 0; }, 120000))
        << "another test run kept the shared flag";
    tovrik::sharedmem::RemoveObject(SharedFlagName);
    tovrik::sharedmem::SharedMapping flag;
    ASSERT_EQ(tovrik::sharedmem::SharedMapping::Create(SharedFlagName, 4, flag), 0u);
    // The flag's name is the real one, which every program of this user on
    // the machine shares: a utility running elsewhere may write the low
    // half. Only the half the settings command writes is looked at.
    auto flagWord = [&] {
        uint32_t word = 0;
        std::memcpy(&word, flag.Address(), sizeof word);
        return word & 0xFFFF0000u;
    };

    const std::string log = mwtest::TestRoot() + "/config/CertPropStarts.log";
    fs::remove(log);
    app.programFolder = wxString::FromUTF8(mwtest::BinDir());
    settings->SetIsInstallCertificate(true);
    settings->SetIsRemoveCertificate(true);
    // Polling starts the program first when installing is on.
    Open();
    ASSERT_TRUE(frame->certPropInfo.started);
    ASSERT_TRUE(RunUntil([&] { return ReadFile(log) == "start\n"; }, kWaitMs)) << ReadFile(log);

    // OK in the settings dialog without a change to either setting: nothing.
    auto pressOK = [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); };
    ExpectDialog("Tovrik - Settings", pressOK);
    SendMenuCommand(frame, TovrikFrm::ID_MNU_SETTINGS);
    EXPECT_EQ(flagWord(), 0u);

    // Removal turned off: the running program is told to stop, then started
    // again with "NREMOVE".
    ExpectDialog("Tovrik - Settings", [&](wxDialog& dlg) {
        FindControl<wxCheckBox>("ID_CHK_REMOVE_CERT_TO_STORE", &dlg)->SetValue(false);
        pressOK(dlg);
    });
    SendMenuCommand(frame, TovrikFrm::ID_MNU_SETTINGS);
    EXPECT_FALSE(settings->GetIsRemoveCertificate());
    EXPECT_EQ(flagWord(), kCertPropStopFlag);
    EXPECT_TRUE(RunUntil([&] { return ReadFile(log) == "start\nstart\tNREMOVE\n"; }, kWaitMs))
        << ReadFile(log);

    // Installing turned off: the flag only, nothing started.
    std::memset(flag.Address(), 0, 4);
    const pid_t lastStarted = frame->certPropInfo.pid;
    ExpectDialog("Tovrik - Settings", [&](wxDialog& dlg) {
        auto* install = FindControl<wxCheckBox>("ID_CHK_TURN_ON_CERT_PROP", &dlg);
        install->SetValue(false);
        pressOK(dlg);
    });
    SendMenuCommand(frame, TovrikFrm::ID_MNU_SETTINGS);
    EXPECT_EQ(flagWord(), kCertPropStopFlag);
    EXPECT_EQ(frame->certPropInfo.pid, lastStarted);

    tovrik::sharedmem::RemoveObject(SharedFlagName);
    ::close(lock);
}

// --- Options > Language

TEST_F(MenuCommandsTest, LanguageSwitchAsksSavesAndRestarts)
{
    Open();
    const wxString title = "Tovrik - Language Settings";
    ASSERT_TRUE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_ENGLISH));

    // The entry already checked: no question, nothing changes.
    SendMenuCommand(frame, TovrikFrm::ID_MNU_ENGLISH);
    EXPECT_TRUE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_ENGLISH));
    EXPECT_TRUE(SeenDialogs().empty());

    // No: English stays checked, but the next start is in Portuguese.
    ExpectMessageBox(title, wxID_NO);
    SendMenuCommand(frame, TovrikFrm::ID_MNU_PORTUGUESE);
    EXPECT_EQ(SeenDialogs().back().message,
              "Application needs to restart for the new language settings to take "
              "effect.\nRestart application now?");
    EXPECT_TRUE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_ENGLISH));
    EXPECT_FALSE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_PORTUGUESE));
    EXPECT_EQ(SavedSettings()->GetDefaultLanguage(), "Portuguese");
    EXPECT_TRUE(app.restarts.empty());

    // Yes while a manager's operation holds the token: refused with the
    // reason, the marks as before.
    frame->PausePolling();
    ExpectMessageBox(title, wxID_YES);
    SendMenuCommand(frame, TovrikFrm::ID_MNU_PORTUGUESE);
    EXPECT_TRUE(app.restarts.empty());
    EXPECT_EQ(StatusText(frame, 1), "An operation on the token is in progress. Please wait . . .");
    EXPECT_TRUE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_ENGLISH));
    EXPECT_FALSE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_PORTUGUESE));
    frame->ResumePolling();

    // Yes: the worker stops, the window lets go of the token and the
    // program is started again.
    ExpectMessageBox(title, wxID_YES);
    SendMenuCommand(frame, TovrikFrm::ID_MNU_PORTUGUESE);
    ASSERT_EQ(app.restarts.size(), 1u);
    EXPECT_EQ(app.restarts[0], wxStandardPaths::Get().GetExecutablePath());
    EXPECT_FALSE(frame->IsShown());
    EXPECT_FALSE(frame->HasPollingWorker());
    EXPECT_EQ(frame->trayIcon, nullptr);
    frame->Destroy();
    frame = nullptr;

    // The program that starts again reads the saved language and shows its
    // texts.
    const auto saved = SavedSettings();
    const wxString language = saved->GetDefaultLanguage();
    ASSERT_TRUE(LoadCatalog(wxString::FromUTF8(mwtest::BinDir() + "/Language/"), language));
    frame = new TovrikFrm(nullptr, &app, saved.get(), &mwtest::Cryptoki(), 0);
    EXPECT_EQ(frame->menuBar->GetMenuLabelText(0), "Arquivo");
    EXPECT_TRUE(frame->SafeIsMenuItemChecked(TovrikFrm::ID_MNU_PORTUGUESE));
    frame->Destroy();
    frame = nullptr;
}

TEST_F(MenuCommandsTest, CheckLanguageMenuChecksOnlyInstalledLanguagesElseEnglish)
{
    Open();
    const struct {
        const char* language;
        long checked;
    } cases[] = {
        {"Portuguese", TovrikFrm::ID_MNU_PORTUGUESE},
        {"English", TovrikFrm::ID_MNU_ENGLISH},
        {"portuguese", TovrikFrm::ID_MNU_ENGLISH},
        {"Spanish", TovrikFrm::ID_MNU_ENGLISH},  // no catalog
        {"", TovrikFrm::ID_MNU_ENGLISH},
    };
    for (const auto& c : cases) {
        frame->CheckLanguageMenu(c.language);
        for (long id : {TovrikFrm::ID_MNU_ENGLISH, TovrikFrm::ID_MNU_PORTUGUESE})
            EXPECT_EQ(frame->SafeIsMenuItemChecked(id), id == c.checked) << c.language;
    }
}

// --- Actions: the object managers' launcher

TEST_F(MenuCommandsTest, ManagerLauncherFreezesTheWindowAndPutsItBack)
{
    ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A", "--serial", "M1"}).exitCode, 0);
    Open("Token has not been initialized.");
    bool markWhileShown = false;
    wxString statusWhileShown;
    bool controlsFrozen = false;
    ExpectDialog("Tovrik - Data Object Manager", [&](wxDialog& dlg) {
        markWhileShown = frame->isDataObjectManagerOpen;
        statusWhileShown = StatusText(frame, 1);
        controlsFrozen = !frame->slotTree->IsEnabled();
        // A manager that leaves polling paused behind must not keep the
        // window busy.
        frame->PausePolling();
        dlg.Close();
    });
    frame->RunManager(TovrikFrm::Manager::DataObject, [](int row) {
        EXPECT_EQ(row, 0);
        return new wxDialog(nullptr, wxID_ANY, "Tovrik - Data Object Manager");
    });
    EXPECT_TRUE(markWhileShown);
    EXPECT_EQ(statusWhileShown, "Loading Data Object Manager . . .");
    EXPECT_TRUE(controlsFrozen);
    EXPECT_FALSE(frame->isDataObjectManagerOpen);
    EXPECT_FALSE(frame->isBusy);
    EXPECT_FALSE(frame->Polling().IsPaused());
    EXPECT_TRUE(frame->slotTree->IsEnabled());
    EXPECT_EQ(StatusText(frame, 1), "Data Object Manager has been closed.");
}

// --- Help

TEST_F(MenuCommandsTest, HelpTopicsLooksForTheFileOfTheLanguage)
{
    const std::string folder = mwtest::TestRoot() + "/program";
    fs::create_directories(folder);
    std::ofstream(folder + "/Tovrik(BR).chm") << "help";
    app.programFolder = wxString::FromUTF8(folder);
    Open();

    // English looks for "Tovrik(EN).chm", which is missing here.
    ExpectMessageBox("Tovrik - Help", wxID_OK);
    SendMenuCommand(frame, TovrikFrm::ID_MNU_HELP_TOPICS);
    EXPECT_EQ(SeenDialogs().back().message, "Unable to locate the Help file for this application.");

    // Portuguese finds its file and hands it to the desktop's opener; no box.
    settings->SetDefaultLanguage("Portuguese");
    const size_t seen = SeenDialogs().size();
    SendMenuCommand(frame, TovrikFrm::ID_MNU_HELP_TOPICS);
    EXPECT_EQ(SeenDialogs().size(), seen);
}

// --- Help > About

// The four bottom lines in their places, white on red; every text of the box
// whole at this platform's font.
void CheckFooters(wxDialog& dlg)
{
    const struct {
        const char* name;
        wxPoint position;
    } footers[] = {{"ID_LBE_FOOTER_0", {12, 282}},
                   {"ID_STATICTEXT1", {272, 282}},
                   {"ID_LBE_TVL_ONLINE", {272, 298}},
                   {"ID_LBE_FOOTER_1", {12, 298}}};
    for (const auto& footer : footers) {
        auto* line = FindControl<wxStaticText>(footer.name, &dlg);
        EXPECT_EQ(line->GetPosition(), footer.position) << footer.name;
        EXPECT_EQ(line->GetForegroundColour(), wxColour(255, 255, 255)) << footer.name;
        EXPECT_EQ(line->GetBackgroundColour(), wxColour(220, 0, 0)) << footer.name;
        EXPECT_FALSE(line->GetLabel().empty()) << footer.name;
    }
    EXPECT_GT(ExpectTextsFit(&dlg, "about box"), 0);
}

// The title and the version have no box of their own: on the screen, every
// pixel of a header's area beside its characters is the picture's, and the
// characters themselves are drawn over it.
void ExpectPictureAroundHeaders(wxDialog& dlg, const wxString& shotPath)
{
    ASSERT_TRUE(SaveScreenshot(&dlg, shotPath));
    wxImage screen;
    ASSERT_TRUE(screen.LoadFile(shotPath, wxBITMAP_TYPE_PNG));
    const wxImage picture =
        FindControl<wxStaticBitmap>("ID_BMP_BACKGROUND", &dlg)->GetBitmap().ConvertToImage();
    const wxPoint client = dlg.ClientToScreen(wxPoint(0, 0)) - dlg.GetScreenPosition();
    auto samePixel = [&](int x, int y) {
        const int sx = client.x + x, sy = client.y + y;
        return screen.GetRed(sx, sy) == picture.GetRed(x, y) &&
               screen.GetGreen(sx, sy) == picture.GetGreen(x, y) &&
               screen.GetBlue(sx, sy) == picture.GetBlue(x, y);
    };
    for (const char* name : {"ID_LBEX_HEADER_0", "ID_LBEX_HEADER_1"}) {
        auto* header = FindControl<TransparentStaticText>(name, &dlg);
        const wxRect box = header->GetRect();
        const wxRect characters(box.GetPosition(), header->GetTextExtent(header->GetLabel()));
        int beside = 0, besideShowingPicture = 0, charactersPainted = 0;
        for (int y = box.y; y <= box.GetBottom(); ++y)
            for (int x = box.x; x <= box.GetRight(); ++x) {
                const bool showsPicture = samePixel(x, y);
                if (characters.Contains(x, y)) {
                    charactersPainted += showsPicture ? 0 : 1;
                } else {
                    ++beside;
                    besideShowingPicture += showsPicture ? 1 : 0;
                }
            }
        EXPECT_GT(beside, 0) << name << ": the box is no larger than its text";
        EXPECT_EQ(besideShowingPicture, beside) << name << ": a background of its own";
        EXPECT_GT(charactersPainted, 0) << name << ": no characters drawn";
    }
}

TEST_F(MenuCommandsTest, AboutBoxShowsTitleVersionPictureAndFooter)
{
    Open();
    ExpectDialog(wxString("About ") + kTitle + "...", [](wxDialog& dlg) {
        EXPECT_EQ(dlg.GetClientSize(), wxSize(547, 319));
        auto* picture = FindControl<wxStaticBitmap>("ID_BMP_BACKGROUND", &dlg);
        ASSERT_TRUE(picture->GetBitmap().IsOk());
        EXPECT_EQ(picture->GetBitmap().GetSize(), wxSize(547, 319));
        auto* title = FindControl<TransparentStaticText>("ID_LBEX_HEADER_0", &dlg);
        auto* version = FindControl<TransparentStaticText>("ID_LBEX_HEADER_1", &dlg);
        EXPECT_EQ(title->GetLabel(), kTitle);
        EXPECT_EQ(version->GetLabel(), "Version 1.0.3.7");
        EXPECT_EQ(title->GetPosition(), wxPoint(8, 18));
        EXPECT_EQ(version->GetPosition(), wxPoint(8, 44));
        // The texts are whole at this platform's font.
        for (auto* header : {title, version}) {
            EXPECT_GE(header->GetSize().x, header->GetTextExtent(header->GetLabel()).x);
            EXPECT_LE(header->GetRect().GetRight(), 546);
        }
        CheckFooters(dlg);

        // A click on the web address is swallowed; the box stays up.
        auto* web = FindNamedWindow("ID_STATICTEXT1", &dlg);
        wxMouseEvent click(wxEVT_LEFT_DOWN);
        click.SetEventObject(web);
        EXPECT_TRUE(web->GetEventHandler()->ProcessEvent(click));
        EXPECT_TRUE(dlg.IsModal());
        ExpectPictureAroundHeaders(dlg, "about-en.png");
        dlg.CallAfter([&dlg] { dlg.Close(); });
    });
    SendMenuCommand(frame, TovrikFrm::ID_MNU_ABOUT);
}

TEST_F(MenuCommandsTest, AboutBoxInPortugueseTranslatesOnlyCaptionAndVersion)
{
    ASSERT_TRUE(LoadCatalog(wxString::FromUTF8(mwtest::BinDir() + "/Language/"), "Portuguese"));
    Open(wxString::FromUTF8("N\xC3\xA3o h\xC3\xA1 nenhum token presente no slot."));
    ExpectDialog(wxString::FromUTF8("Sobre ") + kTitle + "...", [](wxDialog& dlg) {
        EXPECT_EQ(FindNamedWindow("ID_LBEX_HEADER_0", &dlg)->GetLabel(), kTitle);
        EXPECT_EQ(FindNamedWindow("ID_LBEX_HEADER_1", &dlg)->GetLabel(),
                  wxString::FromUTF8("Vers\xC3\xA3o 1.0.3.7"));
        CheckFooters(dlg);
        ExpectPictureAroundHeaders(dlg, "about-pt.png");
        dlg.Close();
    });
    SendMenuCommand(frame, TovrikFrm::ID_MNU_ABOUT);
}

// The title is painted from the box's left edge whatever its alignment,
// and only its characters cover the picture beneath.
TEST(TransparentStaticText, PaintsOnlyTheCharactersFromTheLeftEdge)
{
    wxDialog dialog(nullptr, wxID_ANY, "paint");
    wxImage image(200, 40);
    image.SetRGB(wxRect(0, 0, 200, 40), 10, 200, 30);
    new wxStaticBitmap(&dialog, wxID_ANY, wxBitmap(image), wxPoint(0, 0), wxSize(200, 40));
    auto* text = new TransparentStaticText(&dialog, wxID_ANY, "Wide", wxPoint(20, 10),
                                           wxSize(150, 24), wxALIGN_CENTRE_HORIZONTAL);
    text->SetForegroundColour(*wxBLACK);
    wxBitmap canvas(150, 24);
    {
        wxMemoryDC dc(canvas);
        text->Render(dc);
    }
    const wxImage painted = canvas.ConvertToImage();
    int leftmostDark = -1, picturePixels = 0;
    for (int x = 0; x < 150; ++x)
        for (int y = 0; y < 24; ++y) {
            const int r = painted.GetRed(x, y), g = painted.GetGreen(x, y), b = painted.GetBlue(x, y);
            if (r == 10 && g == 200 && b == 30)
                ++picturePixels;
            else if (r + g + b < 200 && leftmostDark < 0)
                leftmostDark = x;
        }
    EXPECT_GE(leftmostDark, 0);
    EXPECT_LE(leftmostDark, 2);
    // Most of the box is the picture showing through.
    EXPECT_GT(picturePixels, 150 * 24 / 2);
}

}  // namespace
