/*
 * Exercises the dialog model with scripts in place of a person, so no window is needed. Each test
 * queues steps for the shared template, then calls DoModal, which runs them against the live
 * dialog and its controls. Steps report problems to the driver instead of asserting, so a test has
 * to look at the driver's failures after DoModal returns. The driver's state is global and is
 * reset before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "DialogDriver.h"
#include "DialogModel.h"
#include "u16.h"

using namespace dlg;

namespace {

constexpr int kTemplate = 900;
constexpr int kCombo = 10;
constexpr int kEdit = 11;

// The combo is sorted and the edit is a password field, which several expectations below depend
// on. The positions overlap freely because nothing here lays the controls out.
void RegisterTestTemplate() {
    RegisterTemplate(DialogTemplate{kTemplate, u"Test", 100, 50,
                                    {{Kind::Combo, kCombo, u"", 0, 0, 50, 30, kStyleSorted},
                                     {Kind::Edit, kEdit, u"", 0, 0, 50, 12, kStylePassword},
                                     {Kind::Button, IDOK, u"OK", 0, 0, 20, 10, kStyleDefault},
                                     {Kind::Button, IDCANCEL, u"Cancel", 0, 0, 20, 10, 0}}});
}

// Fills the combo on start and on drop-down, like a reader list.
class ListDialog : public Dialog {
public:
    std::vector<std::u16string> source{u"beta", u"alpha"};
    std::u16string chosen;
    int dropDowns = 0;
    ListDialog() : Dialog(kTemplate, nullptr) {}

protected:
    BOOL OnInitDialog() override {
        Fill();
        return TRUE;
    }
    void OnCommand(int id, int code) override {
        if (id == kCombo && code == CBN_DROPDOWN) {
            ++dropDowns;
            Fill();
        }
    }
    void OnOK() override {
        // Copied before the dialog ends, and only on OK, so a cancelled dialog leaves this empty.
        chosen = Item<ComboBox>(kCombo)->GetWindowText();
        EndDialog(IDOK);
    }

private:
    void Fill() {
        auto *combo = Item<ComboBox>(kCombo);
        // Without emptying first, each drop-down would add the source items again.
        combo->ResetContent();
        for (const auto &s : source)
            combo->AddString(s);
        // Index 0 is the first item in sorted order, not in source order: "beta" and "alpha" start
        // out with "alpha" selected.
        combo->SetCurSel(0);
    }
};

class DialogModelTest : public testing::Test {
protected:
    void SetUp() override {
        // The template is registered before the driver is reset, and both before the test body
        // queues a script.
        RegisterTestTemplate();
        driver::Reset();
    }
};

} // namespace

TEST_F(DialogModelTest, ScriptChoosesSortedItemAndRefreshesOnDropDown) {
    ListDialog d;
    // The new source item stays invisible until the drop-down refills the combo. That refill also
    // replaces the earlier choice of "beta" with index 0, now "aardvark"; "beta" has moved from
    // index 1 to 2 and must be chosen again.
    driver::Expect(kTemplate, {ExpectItems(kCombo, {u"alpha", u"beta"}),
                               Invoke([&] { d.source.push_back(u"aardvark"); }),
                               SelectIndex(kCombo, 1), DropDown(kCombo),
                               ExpectItems(kCombo, {u"aardvark", u"alpha", u"beta"}),
                               ExpectText(kCombo, u"aardvark"), SelectIndex(kCombo, 2),
                               Click(IDOK)});
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.chosen, u"beta");
    // Filling the list at the start does not count, only the drop-down command does.
    EXPECT_EQ(d.dropDowns, 1);
    // The streamed message is evaluated only when the expectation fails, so the first failure is
    // not read from an empty list.
    EXPECT_TRUE(driver::Failures().empty()) << driver::Failures()[0];
    ASSERT_EQ(driver::Records().size(), 1u);
    EXPECT_EQ(driver::Records()[0].result, IDOK);
}

TEST_F(DialogModelTest, CancelPathsAndDisabledButtons) {
    // The Cancel button, Escape and the close box must all give the same result.
    const Script scripts[] = {{Click(IDCANCEL)}, {Escape()}, {CloseBox()}};
    for (const Script &s : scripts) {
        ListDialog d;
        driver::Expect(kTemplate, s);
        EXPECT_EQ(d.DoModal(), IDCANCEL);
    }
    ListDialog d;
    // The click on the disabled OK button must change nothing. The check that the dialog is still
    // open comes before Cancel, which would otherwise hide an OK that went through.
    driver::Expect(kTemplate, {[](Dialog &dlg) { dlg.GetDlgItem(IDOK)->EnableWindow(false); },
                               Click(IDOK), ExpectStillOpen(), Click(IDCANCEL)});
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_TRUE(driver::Failures().empty());
}

// A dialog that nobody answers must not block the run. Having no script and running out of steps
// are each one failure, which makes the two counted below.
TEST_F(DialogModelTest, MissingOrUnfinishedScriptCancelsAndFails) {
    ListDialog noScript;
    EXPECT_EQ(noScript.DoModal(), IDCANCEL);
    ListDialog unfinished;
    driver::Expect(kTemplate, {SelectIndex(kCombo, 1)});
    EXPECT_EQ(unfinished.DoModal(), IDCANCEL);
    EXPECT_EQ(driver::Failures().size(), 2u);

    // No template has this id, so DoModal answers -1 and not a cancel.
    Dialog unknown(12345, nullptr);
    EXPECT_EQ(unknown.DoModal(), -1);
}

TEST_F(DialogModelTest, ComboSortingKeepsSelectionOnItsItem) {
    ListDialog d;
    // Adding "aaa" to "alpha", "beta" shifts "beta" from index 1 to 2, and the selection must
    // follow the item. Index 7 is out of range: the call answers -1 and leaves nothing selected,
    // so the text is empty.
    driver::Expect(kTemplate, {[](Dialog &dlg) {
                                   auto *c = dlg.Item<ComboBox>(kCombo);
                                   c->SetCurSel(1); // "beta"
                                   c->AddString(u"aaa");
                                   if (c->GetWindowText() != u"beta")
                                       driver::AddFailure("selection moved off its item");
                                   if (c->SetCurSel(7) != -1 || !c->GetWindowText().empty())
                                       driver::AddFailure("out-of-range selection accepted");
                               },
                               Click(IDCANCEL)});
    d.DoModal();
    EXPECT_TRUE(driver::Failures().empty()) << driver::Failures()[0];
}

TEST_F(DialogModelTest, EditFollowsTypingRules) {
    ListDialog d;
    std::vector<std::u16string> updates;
    // With a limit of 5, "abcd" leaves room for one character, so "XYZ" at position 2 gives
    // "abXcd". Replacing the selected "ab" gives "1Xcd", Backspace "Xcd", and Delete at position 1
    // removes the "c", leaving "Xd".
    driver::Expect(kTemplate, {[&](Dialog &dlg) {
                                   Edit *e = dlg.Item<Edit>(kEdit);
                                   e->onUpdate = [&](Edit &ed) { updates.push_back(ed.GetWindowText()); };
                                   e->LimitText(5);
                                   e->ReplaceSel(u"abcd");
                                   e->MoveCaret(2, false);
                                   e->ReplaceSel(u"XYZ"); // only one fits
                                   e->ReplaceSel(u"Q");   // refused: no update
                                   e->MoveCaret(0, false);
                                   e->MoveCaret(2, true); // select "ab"
                                   e->ReplaceSel(u"1");
                                   e->Backspace();
                                   e->MoveCaret(1, false);
                                   e->Delete();
                                   if (e->DisplayText() != u"**")
                                       driver::AddFailure("password text shows characters");
                               },
                               Click(IDCANCEL)});
    d.DoModal();
    // The exact list shows both that each change reports once and that the refused "Q" reports
    // nothing. The updates carry the real text although the field displays asterisks.
    EXPECT_EQ(updates, (std::vector<std::u16string>{u"abcd", u"abXcd", u"1Xcd", u"Xcd", u"Xd"}));
    EXPECT_TRUE(driver::Failures().empty()) << driver::Failures()[0];
}

namespace {

// An edit that keeps no selection after default processing, and records
// the order of the hooks it sees.
class CollapsingEdit : public Edit {
public:
    using Edit::Edit;
    // Borrowed from EditDialog, which must set it before the first key arrives: the key hooks use
    // it unchecked.
    std::vector<std::string> *trace = nullptr;
    void OnKeyDown(UINT vk) override {
        trace->push_back("down " + std::to_string(vk));
        // The default processing must come first, since it creates the selection that is then
        // collapsed.
        DefaultKeyDown(vk);
        Collapse();
    }
    void OnChar(char16_t ch) override {
        // The character is recorded as a number, so Backspace reads "char 8".
        trace->push_back("char " + std::to_string(ch));
        DefaultChar(ch);
        Collapse();
    }
    void OnKeyUp(UINT vk) override { trace->push_back("up " + std::to_string(vk)); }
    void OnMouseSelect(int from, int to) override {
        DefaultMouseSelect(from, to);
        Collapse();
    }

private:
    // Keeps the start of the selection as the caret: Shift+Home from position 3 selects 0 to 3 and
    // ends with the caret at 0.
    void Collapse() {
        int start, end;
        GetSel(start, end);
        SetSel(start, start);
    }
};

class EditDialog : public Dialog {
public:
    std::vector<std::string> trace;
    EditDialog() : Dialog(kTemplate, nullptr) {}

protected:
    std::unique_ptr<Control> MakeControl(const ControlTemplate &t) override {
        // Only the edit is replaced; the combo and the buttons still come from the base class.
        if (t.id != kEdit)
            return Dialog::MakeControl(t);
        auto edit = std::make_unique<CollapsingEdit>(*this, t);
        edit->trace = &trace;
        return edit;
    }
};

// Checks the edit's text and caret (and that nothing stays selected).
Step ExpectEdit(std::u16string text, int caret) {
    // The text is moved into the step because the step runs later, inside DoModal, when this
    // function's parameters are gone.
    return [text = std::move(text), caret](Dialog &d) {
        Edit *e = d.Item<Edit>(kEdit);
        int start, end;
        e->GetSel(start, end);
        if (e->GetWindowText() != text || start != caret || end != caret)
            driver::AddFailure("edit holds '" + u16::ToUtf8(e->GetWindowText()) +
                               "' sel " + std::to_string(start) + "-" + std::to_string(end));
    };
}

} // namespace

TEST_F(DialogModelTest, KeyboardMouseAndPasteReachTheControlHooks) {
    EditDialog d;
    // Dragging from 3 back to 1 collapses to 1, as the lower end is the start. The paste then
    // meets three characters and a limit of 8, so five digits fit between "b" and "Xc" and the
    // caret lands at 6. The "Z" finds the field full and changes nothing.
    driver::Expect(kTemplate, {[](Dialog &dlg) { dlg.Item<Edit>(kEdit)->LimitText(8); },
                               Type(kEdit, u"abcd"), ExpectEdit(u"abcd", 4),
                               Key(kEdit, VK_LEFT), Key(kEdit, VK_LEFT), Type(kEdit, u"X"), ExpectEdit(u"abXcd", 3),
                               Key(kEdit, VK_HOME, true), ExpectEdit(u"abXcd", 0), // selection collapsed to its start
                               Key(kEdit, VK_END), Key(kEdit, VK_BACK), ExpectEdit(u"abXc", 4),
                               Key(kEdit, VK_HOME), Key(kEdit, VK_DELETE), ExpectEdit(u"bXc", 0),
                               MouseSelect(kEdit, 3, 1), ExpectEdit(u"bXc", 1),
                               Paste(kEdit, u"123456789"), ExpectEdit(u"b12345Xc", 6), // cut at the limit
                               Type(kEdit, u"Z"), ExpectEdit(u"b12345Xc", 6),
                               Click(IDCANCEL)});
    d.DoModal();
    EXPECT_TRUE(driver::Failures().empty()) << driver::Failures()[0];
    // Backspace arrives as key down, then the character, then key up.
    const auto back = std::find(d.trace.begin(), d.trace.end(), "down 8");
    ASSERT_NE(back, d.trace.end());
    // Guards the two reads past the found entry; both checks are asserts, so the test stops before
    // reading beyond the trace.
    ASSERT_GE(d.trace.end() - back, 3);
    EXPECT_EQ(*(back + 1), "char 8");
    EXPECT_EQ(*(back + 2), "up 8");
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0) << "Shift is released after the step";
}

TEST_F(DialogModelTest, DoubleClickSelectsAWord) {
    ListDialog d;
    // Position 5 lies inside "two", which covers 4 to 7 with the end exclusive and without the
    // space around it. Typing then replaces just that word.
    driver::Expect(kTemplate, {Type(kEdit, u"one two three"), DoubleClick(kEdit, 5),
                               [](Dialog &dlg) {
                                   int s, e;
                                   dlg.Item<Edit>(kEdit)->GetSel(s, e);
                                   if (s != 4 || e != 7)
                                       driver::AddFailure("word selection " + std::to_string(s) + "-" + std::to_string(e));
                               },
                               Type(kEdit, u"2"), ExpectText(kEdit, u"one 2 three"), Click(IDCANCEL)});
    d.DoModal();
    EXPECT_TRUE(driver::Failures().empty()) << driver::Failures()[0];
}
