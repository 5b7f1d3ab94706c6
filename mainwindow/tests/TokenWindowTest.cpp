/*
 * Drives a real main window against the software token. SetUp prepares the token and the settings,
 * OpenWindow inserts a card and starts polling, and the helpers then wait for a status or press
 * buttons. TearDown runs the event loop until the window is gone, before the fixture's settings
 * are destroyed.
 */
#include "TokenWindowTest.h"

#include "GuiHarness.h"
#include "TovrikCryptoki.h"

#include <wx/translation.h>

using namespace guitest;
using namespace std::chrono_literals;

namespace mwtest {

namespace {
constexpr int kWaitMs = 10000;
}

void TokenWindowTest::ExpectNoOverlappingCalls()
{
    const std::string journal = Journal();
    EXPECT_EQ(journal.find("OVERLAP"), std::string::npos) << journal;
}

void TokenWindowTest::SetUp()
{
    SetWatchdogTimeout(60000);
    ASSERT_EQ(Vexotoken({"fail", "--clear"}).exitCode, 0);
    ResetReaders({"Reader A"});
    settings = MakeSettings("English");
    settings->SetDefaults();
}

void TokenWindowTest::TearDown()
{
    // frame is still null when a test opened no window or SetUp failed early.
    if (frame != nullptr)
        frame->Destroy();
    frame = nullptr;
    RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
}

// A failed ASSERT returns from this function only, so the calling test goes on unless it checks
// for a fatal failure.
void TokenWindowTest::OpenWindow(const std::string& model, const std::string& serial)
{
    ASSERT_EQ(Vexotoken({"insert", "Reader A", "--model", model, "--serial", serial}).exitCode, 0);
    frame = new TovrikFrm(nullptr, &app, settings.get(), &Cryptoki(), 0);
    frame->Polling().SetInterval(20ms);
    frame->Show();
    frame->StartPolling();
    ASSERT_TRUE(WaitForStatus(wxGetTranslation("Token has not been initialized.")));
}

bool TokenWindowTest::WaitForStatus(const wxString& text)
{
    const bool seen = RunUntil([&] { return StatusText(frame, 1) == text; }, kWaitMs);
    if (!seen)
        ADD_FAILURE() << "status is \"" << StatusText(frame, 1) << "\", not \"" << text << "\"";
    return seen;
}

void TokenWindowTest::Press(const char* button)
{
    PressButton(button, frame);
}

void ExpectDrawnClientSize(const wxWindow& window, const DialogLayout& L, int width, int height)
{
    EXPECT_EQ(window.GetClientSize().x, L.X(width));
    EXPECT_GE(window.GetClientSize().y, L.Y(height));
    EXPECT_LE(window.GetClientSize().y, L.Y(height) + L.Y(23));
}

// Letters wrap after z: i = 26 types a again. The result is below count if the field stops
// accepting input.
size_t TypeChars(wxTextCtrl* field, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        field->WriteText(wxString(wxUniChar('a' + static_cast<int>(i % 26))));
    return field->GetValue().length();
}

}  // namespace mwtest
