// The PIN field of the login dialog, played through the dialog driver: the
// typed characters, the asterisks shown, the caret, and the masking of
// every stored cell by its position.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DialogDriver.h"
#include "LoginDialog.h"
#include "Random.h"
#include "u16.h"

using namespace ksp;

namespace {

class SecureEditTest : public testing::Test {
protected:
    void SetUp() override {
        RegisterLoginTemplate();
        dlg::driver::Reset();
    }
    void TearDown() override {
        random_test::ClearFailures();
        EXPECT_TRUE(dlg::driver::Failures().empty()) << dlg::driver::Failures().front();
    }
};

using dlg::Key;
using dlg::VK_BACK;
using dlg::VK_DELETE;
using dlg::VK_END;
using dlg::VK_HOME;
using dlg::VK_LEFT;
using dlg::VK_RIGHT;
constexpr int kEdit = kPinEdit;

} // namespace

TEST_F(SecureEditTest, EditingTable) {
    struct Case {
        const char *label;
        dlg::Script steps;
        std::u16string typed;
        int caret;
    };
    // The caret is the index at which the next character goes in. In the first row abcd leaves it
    // at 4, two moves left bring it to 2, and X goes in there, which gives abXcd and caret 3. The
    // field holds 8 characters, so of the pasted 123456789 only 12345 fits after abc. The drag
    // from 3 to 1 leaves no selection, so X is inserted at 1 and replaces nothing.
    const Case cases[] = {
        {"insert in the middle",
         {dlg::Type(kEdit, u"abcd"), Key(kEdit, VK_LEFT), Key(kEdit, VK_LEFT), dlg::Type(kEdit, u"X")},
         u"abXcd", 3},
        {"backspace at the end", {dlg::Type(kEdit, u"12345"), Key(kEdit, VK_BACK)}, u"1234", 4},
        {"delete in the middle",
         {dlg::Type(kEdit, u"12345"), Key(kEdit, VK_HOME), Key(kEdit, VK_RIGHT), Key(kEdit, VK_RIGHT),
          Key(kEdit, VK_DELETE)},
         u"1245", 2},
        {"shift+home clears", {dlg::Type(kEdit, u"1234"), Key(kEdit, VK_HOME, true)}, u"", 0},
        {"shift+end clears", {dlg::Type(kEdit, u"1234"), Key(kEdit, VK_HOME), Key(kEdit, VK_END, true)}, u"", 0},
        {"shift+left leaves no selection",
         {dlg::Type(kEdit, u"1234"), Key(kEdit, VK_LEFT, true), dlg::Type(kEdit, u"X")}, u"123X4", 4},
        {"mouse drag leaves the caret at the start",
         {dlg::Type(kEdit, u"1234"), dlg::MouseSelect(kEdit, 3, 1), dlg::Type(kEdit, u"X")}, u"1X234", 2},
        {"double click leaves the caret at the word's start",
         {dlg::Type(kEdit, u"1234"), dlg::DoubleClick(kEdit, 2), dlg::Type(kEdit, u"X")}, u"X1234", 1},
        {"a ninth character is refused", {dlg::Type(kEdit, u"123456789")}, u"12345678", 8},
        {"paste at the caret",
         {dlg::Type(kEdit, u"abc"), Key(kEdit, VK_HOME), Key(kEdit, VK_RIGHT), dlg::Paste(kEdit, u"12")},
         u"a12bc", 3},
        {"paste up to the limit", {dlg::Type(kEdit, u"abc"), dlg::Paste(kEdit, u"123456789")}, u"abc12345", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CLogin dialog(nullptr);
        ASSERT_TRUE(dialog.Usable());
        dlg::Script script = c.steps;
        // Runs while the dialog is still open, because cancelling clears the cells it reads. The
        // captured references stay valid, since DoModal plays the script before this round of the
        // loop ends.
        script.push_back(dlg::Invoke([&] {
            dlg::Edit *window = dialog.pinEdit.Window();
            EXPECT_EQ(window->GetWindowText(), std::u16string(c.typed.size(), u'*'));
            int start = -1, end = -1;
            window->GetSel(start, end);
            // Equal ends mean a bare caret with nothing selected.
            EXPECT_EQ(start, c.caret);
            EXPECT_EQ(end, c.caret);
            char16_t *text = dialog.pinEdit.GetSecureText();
            EXPECT_EQ(std::u16string(text), c.typed);
            CSecureEditEx::FreeSecureText(text);
            // Every cell is masked by the table word of its own position.
            const auto &cells = dialog.pinEdit.Cells();
            const auto &mask = dialog.pinEdit.MaskTable();
            ASSERT_EQ(cells.size(), c.typed.size());
            // XOR with the same word undoes the mask. An insert moves the cells behind it, so they
            // have to be masked anew: in abXcd the c went from cell 2 to cell 3 and now needs the
            // word for 3. The table starts over after kMaskWords cells.
            for (std::size_t i = 0; i < cells.size(); ++i)
                EXPECT_EQ(static_cast<char16_t>(cells[i] ^ mask[i % kMaskWords]), c.typed[i]) << "cell " << i;
        }));
        script.push_back(dlg::Click(IDCANCEL));
        dlg::driver::Expect(kLoginDialog, script);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(dialog.pinEdit.CellCount(), 0u) << "cancel clears the stored characters";
    }
}

TEST_F(SecureEditTest, AFailedMaskTableMakesTheFieldUnusable) {
    // Usable is already false after construction, so the failure has to be set before the dialog
    // is built. A failed Release counts as much as a failed Acquire or Generate.
    for (random_test::Call call : {random_test::Call::Acquire, random_test::Call::Generate, random_test::Call::Release}) {
        random_test::FailCall(call);
        CLogin dialog(nullptr);
        EXPECT_FALSE(dialog.Usable());
        random_test::ClearFailures();
    }
}
