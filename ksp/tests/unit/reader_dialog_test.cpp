// The reader dialog over the scripted PC/SC list and the dialog driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DialogDriver.h"
#include "ReaderSelection.h"
#include "SmartCard.h"

using namespace ksp;

namespace {

// Each test starts with three readers scripted out of order, so a sorted list cannot come about by
// chance. The teardown compares the PC/SC counters after every test, which holds the failing and
// cancelled endings, too, to giving back their context and reader list.
class ReaderDialogTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("TOVRIK_REGISTRY_DIR", "/nonexistent/ksp-unit-registry", 1);
        RegisterSelectCardTemplate();
        dlg::driver::Reset();
        pcsc_script::Reset();
        pcsc_script::UseReaders({u"Reader B", u"Reader A", u"Reader C"});
    }
    void TearDown() override {
        const auto c = pcsc_script::GetCounters();
        EXPECT_EQ(c.established, c.released) << "a PC/SC context was left open";
        EXPECT_EQ(c.listsAllocated, c.listsFreed) << "a reader list was not freed";
        EXPECT_TRUE(dlg::driver::Failures().empty()) << dlg::driver::Failures().front();
        pcsc_script::Reset();
    }

    // The dialog is modal and runs inside SelectReader, so its script has to be queued first. The
    // name buffer starts out zeroed, so chosen is empty when nothing was written to it.
    LONG Run(dlg::Script script, std::u16string &chosen) {
        dlg::driver::Expect(kSelectCardDialog, std::move(script));
        char16_t name[kReaderNameBufferChars] = {};
        const LONG rc = SelectReader(name);
        chosen = name;
        return rc;
    }
};

} // namespace

TEST_F(ReaderDialogTest, ListsReadersSortedAndReturnsTheSelection) {
    std::u16string chosen;
    EXPECT_EQ(Run({dlg::ExpectItems(kReaderCombo, {u"Reader A", u"Reader B", u"Reader C"}),
                   dlg::ExpectText(kReaderCombo, u"Reader A"), dlg::Click(IDOK)},
                  chosen),
              0);
    EXPECT_EQ(chosen, u"Reader A");
    // Index 1 counts in the sorted list, where it is Reader B; in the scripted order it would be
    // Reader A.
    EXPECT_EQ(Run({dlg::SelectIndex(kReaderCombo, 1), dlg::Click(IDOK)}, chosen), 0);
    EXPECT_EQ(chosen, u"Reader B");
    ASSERT_FALSE(dlg::driver::Records().empty());
    EXPECT_EQ(dlg::driver::Records()[0].parent, nullptr) << "the dialog has no parent window";
}

TEST_F(ReaderDialogTest, EveryOtherEndingIsACancel) {
    const dlg::Script endings[] = {{dlg::Click(IDCANCEL)}, {dlg::Escape()}, {dlg::CloseBox()}};
    for (const auto &ending : endings) {
        std::u16string chosen;
        EXPECT_EQ(Run(ending, chosen), SCARD_W_CANCELLED_BY_USER);
        EXPECT_TRUE(chosen.empty());
    }
}

TEST_F(ReaderDialogTest, PcscFailuresEndTheDialogAsCancelled) {
    struct Case {
        const char *label;
        std::function<void()> arrange;
    } cases[] = {
        {"context refused", [] { pcsc_script::FailCall(pcsc_script::Call::Establish, SCARD_E_NO_SERVICE); }},
        {"no readers", [] { pcsc_script::UseReaders({}); }},
        {"listing fails", [] { pcsc_script::FailCall(pcsc_script::Call::ListReaders, SCARD_E_NO_READERS_AVAILABLE); }},
        {"first name of one character", [] { pcsc_script::UseReaders({u"X", u"Reader A"}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Some cases replace the reader list, so it is set again before arrange makes its change.
        pcsc_script::UseReaders({u"Reader A"});
        c.arrange();
        // The dialog ends during its start, so no script step runs.
        char16_t name[kReaderNameBufferChars] = {};
        EXPECT_EQ(SelectReader(name), SCARD_W_CANCELLED_BY_USER);
        // Disarms both calls, so that a failure arranged by one case does not end the next one for
        // the wrong reason.
        pcsc_script::FailCall(pcsc_script::Call::Establish, 0, 0);
        pcsc_script::FailCall(pcsc_script::Call::ListReaders, 0, 0);
    }
    EXPECT_EQ(dlg::driver::PendingScripts(), 0);
}

TEST_F(ReaderDialogTest, DropDownRefreshesTheList) {
    std::u16string chosen;
    // Index 2 is Reader C, but the refresh does not keep that selection: Reader 0 sorts to the
    // front and the first entry is selected anew.
    EXPECT_EQ(Run({dlg::SelectIndex(kReaderCombo, 2), dlg::Invoke([] { pcsc_script::AddReader(u"Reader 0"); }),
                   dlg::DropDown(kReaderCombo),
                   dlg::ExpectItems(kReaderCombo, {u"Reader 0", u"Reader A", u"Reader B", u"Reader C"}),
                   dlg::ExpectText(kReaderCombo, u"Reader 0"), dlg::Click(IDOK)},
                  chosen),
              0);
    EXPECT_EQ(chosen, u"Reader 0");

    // The listing made while the dialog starts has to succeed for the script to run, so the
    // failure is held back for the second listing, the one the drop-down makes. The OK click after
    // it still yields a cancel.
    pcsc_script::FailCall(pcsc_script::Call::ListReaders, SCARD_E_NO_READERS_AVAILABLE, 1, 1);
    EXPECT_EQ(Run({dlg::DropDown(kReaderCombo), dlg::Click(IDOK)}, chosen), SCARD_W_CANCELLED_BY_USER);
}
