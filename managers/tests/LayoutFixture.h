// What the layout tests share: each test runs once a language, with its
// catalog loaded before any window is built, and keeps pictures of the
// windows for a person to look at when TOVRIK_SCREENSHOT_DIR is set.
#ifndef TOVRIK_MANAGERS_TESTS_LAYOUTFIXTURE_H
#define TOVRIK_MANAGERS_TESTS_LAYOUTFIXTURE_H

#include "ManagerFixture.h"

namespace mgrtest {

class LanguageTest : public ManagerTest, public ::testing::WithParamInterface<const char*> {
public:
    void SetUp() override;
    void TearDown() override;

    // Keeps a picture of window as <name>-<language>.png.
    void Shoot(wxWindow* window, const char* name);
    // "<window>, <language>": where a text that does not fit was seen.
    wxString Context(const char* window) const;
};

}  // namespace mgrtest

#endif
