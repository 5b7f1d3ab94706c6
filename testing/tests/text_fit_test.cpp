// ExpectTextsFit: it passes a window whose texts fit and names each control
// whose text does not.
#include "GuiHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

using namespace guitest;

namespace {

class TextFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = new wxDialog(nullptr, wxID_ANY, "Fit", wxDefaultPosition, wxSize(400, 200));
        dialog->Show();
    }
    void TearDown() override { dialog->Destroy(); }

    // A label of fixed size that does not follow its text.
    wxStaticText* Label(const wxString& text, const wxPoint& at, const wxSize& size)
    {
        return new wxStaticText(dialog, wxID_ANY, text, at, size, wxST_NO_AUTORESIZE,
                                "ID_LBE_SAMPLE");
    }

    wxDialog* dialog = nullptr;
};

TEST_F(TextFit, TextsAtTheirBestSizePass)
{
    auto* label = Label("Short", wxPoint(10, 10), wxDefaultSize);
    label->SetSize(label->GetBestSize());
    auto* button = new wxButton(dialog, wxID_ANY, "OK", wxPoint(10, 60));
    button->SetSize(button->GetBestSize());
    EXPECT_EQ(ExpectTextsFit(dialog, "fitting"), 2);
}

TEST_F(TextFit, EachMisfitIsNamedWithItsSizes)
{
    Label("A caption much longer than its box", wxPoint(10, 10), wxSize(40, 13));
    EXPECT_NONFATAL_FAILURE(ExpectTextsFit(dialog, "narrow"),
                            "narrow: ID_LBE_SAMPLE \"A caption much longer than its box\" needs");

    dialog->DestroyChildren();
    // Wide enough, but the second line has no room.
    Label("one\ntwo", wxPoint(10, 10), wxSize(200, 13));
    EXPECT_NONFATAL_FAILURE(ExpectTextsFit(dialog, "low"), "but has 200x13");

    dialog->DestroyChildren();
    auto* check = new wxCheckBox(dialog, wxID_ANY, "Enable Clear Card after Initialization",
                                 wxPoint(10, 10), wxSize(60, 30), 0, wxDefaultValidator,
                                 "ID_CHK_SAMPLE");
    EXPECT_NONFATAL_FAILURE(ExpectTextsFit(dialog, "box"), "ID_CHK_SAMPLE");
    check->Hide();
    EXPECT_EQ(ExpectTextsFit(dialog, "hidden controls are not looked at"), 0);
}

TEST_F(TextFit, AControlAcrossAGroupsFrameIsCut)
{
    new wxStaticBox(dialog, wxID_ANY, "Group", wxPoint(10, 10), wxSize(150, 80), 0, "ID_GBX_SAMPLE");
    auto* label = Label("Across", wxPoint(120, 40), wxDefaultSize);
    label->SetSize(label->GetBestSize() + wxSize(60, 0));
    EXPECT_NONFATAL_FAILURE(ExpectTextsFit(dialog, "frame"), "crosses the frame of ID_GBX_SAMPLE");
}

TEST_F(TextFit, ATextDrawnOverAnotherControlIsNamed)
{
    // A wrapped label whose second line runs under the message below it.
    auto* label = Label("User\nPIN:", wxPoint(10, 10), wxDefaultSize);
    label->SetSize(label->GetBestSize());
    auto* below = Label("Keep it safe", wxPoint(10, 10 + label->GetSize().y / 2), wxDefaultSize);
    below->SetSize(below->GetBestSize());
    EXPECT_NONFATAL_FAILURE(
        ExpectTextsFit(dialog, "apart"),
        "apart: ID_LBE_SAMPLE \"User\nPIN:\" overlaps ID_LBE_SAMPLE \"Keep it safe\"");

    // Moved just below its lines, over a picture that lies behind both:
    // apart, even where the label's box is taller than its lines.
    below->Move(10, 10 + label->GetSize().y);
    label->SetSize(label->GetSize() + wxSize(0, 10));
    new wxStaticBitmap(dialog, wxID_ANY, wxBitmap(300, 150), wxPoint(0, 0), wxSize(300, 150));
    EXPECT_EQ(ExpectTextsFit(dialog, "apart"), 2);
}

TEST_F(TextFit, AControlPastItsParentsEdgeIsCut)
{
    auto* label = Label("Edge", wxPoint(0, 0), wxDefaultSize);
    label->SetSize(label->GetBestSize());
    label->Move(dialog->GetClientSize().x - label->GetSize().x / 2, 10);
    EXPECT_NONFATAL_FAILURE(ExpectTextsFit(dialog, "edge"), "reaches past the edge");
}

}  // namespace
