// main() of every GUI test program: a bare wx application (none of the
// product's start-up), GoogleTest on the main thread, and the safety nets
// that keep a failing GUI test from hanging CI.
#include "DialogScript.h"
#include "GuiHarness.h"
#include "Watchdog.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <string>

namespace guitest {

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override
    {
        // The base OnInit would parse the command line, which belongs to
        // GoogleTest here.
        SetExitOnFrameDelete(false);
        // The default GUI log target shows a modal box at idle time.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
};

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// A failed wx assert in a debug build would otherwise open a modal dialog
// that nobody answers.
void FailTestOnAssert(const wxString& file, int line, const wxString& func,
                      const wxString& cond, const wxString& msg)
{
    const std::string where = Utf8(file);
    if (::testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE_AT(where.c_str(), line) << "wx assert failed in " << Utf8(func) << ": "
                                            << Utf8(cond) << (msg.empty() ? "" : " - ")
                                            << Utf8(msg);
    } else {
        std::fprintf(stderr, "%s:%d: wx assert failed outside a test in %s: %s %s\n",
                     where.c_str(), line, Utf8(func).c_str(), Utf8(cond).c_str(),
                     Utf8(msg).c_str());
    }
}

// Starts and stops the per-test parts of the harness.
class HarnessListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        DialogScript::Instance().Reset();
        Watchdog::Instance().StartTest();
    }

    // GoogleTest calls this before the result printer's OnTestEnd, so a
    // failure added here still counts for the test.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        Watchdog::Instance().EndTest();
        DialogScript::Instance().VerifyAllSeen();
        // Windows a test destroyed are deleted at idle time; delete them now
        // so the next test starts without them.
        if (wxTheApp)
            wxTheApp->ProcessIdle();
    }
};

}  // namespace

}  // namespace guitest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests must start a fresh process: the X connection and the
    // watchdog's thread do not survive a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    wxApp::SetInstance(new guitest::TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "Cannot start wxWidgets; is DISPLAY set (run under xvfb-run)?\n");
        return 1;
    }
    wxSetAssertHandler(guitest::FailTestOnAssert);
    if (!wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "The test application failed to initialise\n");
        wxEntryCleanup();
        return 1;
    }

    int result = 0;
    {
        guitest::Watchdog watchdog;
        guitest::DialogScript dialogs;
        ::testing::UnitTest::GetInstance()->listeners().Append(new guitest::HarnessListener);
        result = RUN_ALL_TESTS();
    }

    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
