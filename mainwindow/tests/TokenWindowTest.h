// The fixture of the token flow tests: a main window polling the software
// token, whose one reader "Reader A" each test starts with empty.
#ifndef TOVRIK_MAINWINDOW_TESTS_TOKENWINDOWTEST_H
#define TOVRIK_MAINWINDOW_TESTS_TOKENWINDOWTEST_H

#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include <memory>
#include <string>

#include "DialogLayout.h"
#include "TestSupport.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

namespace mwtest {

class TokenWindowTest : public ::testing::Test {
protected:
    // For TearDownTestSuite: no two library calls of the window's threads
    // overlapped during the suite.
    static void ExpectNoOverlappingCalls();

    void SetUp() override;
    void TearDown() override;

    // Puts a card into "Reader A" and opens the window on it, polling fast.
    void OpenWindow(const std::string& model, const std::string& serial);
    bool WaitForStatus(const wxString& text);
    void Press(const char* button);

    FakeApp app;
    std::unique_ptr<TovrikSettings> settings;
    TovrikFrm* frame = nullptr;
};

// A dialog's client size is its drawn size scaled to this platform's font:
// the drawn width exactly; at least the drawn height, since buttons take
// their natural height on this platform.
void ExpectDrawnClientSize(const wxWindow& window, const DialogLayout& L, int width, int height);

// Types one character at a time, as a user does; returns the field's length.
size_t TypeChars(wxTextCtrl* field, size_t count);

}  // namespace mwtest

#endif
