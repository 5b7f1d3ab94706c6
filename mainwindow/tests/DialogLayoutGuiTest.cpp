// The layout rule: drawn pixels scale with the font, and texts that still do
// not fit widen, wrap or make room below them.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "DialogLayout.h"

using namespace guitest;

namespace {

const wxString kLongSentence =
    "This sentence is far longer than the narrow box it was given, so it must wrap "
    "onto several lines";

class DialogLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = new wxDialog(nullptr, wxID_ANY, "Layout");
        dialog->SetClientSize(300, 120);
    }
    void TearDown() override { dialog->Destroy(); }

    wxDialog* dialog = nullptr;
};

TEST_F(DialogLayoutTest, DrawnPixelsScaleByTheFontsBaseUnits)
{
    const DialogLayout layout(dialog);
    EXPECT_GE(layout.ScaleX(), 1.0);
    EXPECT_GE(layout.ScaleY(), 1.0);
    EXPECT_EQ(layout.Pos(100, 50), wxPoint(layout.X(100), layout.Y(50)));
    EXPECT_EQ(layout.X(100), static_cast<int>(100 * layout.ScaleX() + 0.5));

    // A font twice as large scales twice as much, never less than drawn.
    dialog->SetFont(dialog->GetFont().Scaled(2.0f));
    const DialogLayout large(dialog);
    EXPECT_GT(large.ScaleY(), layout.ScaleY() * 1.5);
    dialog->SetFont(dialog->GetFont().Scaled(0.2f));
    EXPECT_EQ(DialogLayout(dialog).Size(100, 50), wxSize(100, 50));
}

// A message of a fixed box, and one that follows its label (it takes its
// wrapped size by itself, and must still move what lies below it).
class MessageStyle : public DialogLayoutTest, public ::testing::WithParamInterface<long> {};

TEST_P(MessageStyle, ALongMessageWrapsAndPushesWhatIsBelowDown)
{
    auto* group = new wxStaticBox(dialog, wxID_ANY, "", wxPoint(4, 4), wxSize(292, 60));
    auto* message = new wxStaticText(dialog, wxID_ANY, kLongSentence, wxPoint(10, 20),
                                     wxSize(190, 16), GetParam());
    auto* beside = new wxButton(dialog, wxID_ANY, "B", wxPoint(206, 16));
    auto* below = new wxButton(dialog, wxID_ANY, "OK", wxPoint(200, 80));
    const int oneLine = message->GetCharHeight();

    FitTexts(dialog);
    const int grown = message->GetSize().y - 16;
    EXPECT_GE(message->GetSize().y, 3 * oneLine);
    EXPECT_EQ(message->GetSize().x, 190);
    EXPECT_TRUE(message->GetLabel().Contains("\n"));
    EXPECT_EQ(below->GetPosition(), wxPoint(200, 80 + grown));
    EXPECT_EQ(beside->GetPosition(), wxPoint(206, 16));  // in the same row: stays
    EXPECT_EQ(group->GetSize(), wxSize(292, 60 + grown));
    EXPECT_EQ(dialog->GetClientSize(), wxSize(300, 120 + grown));
    EXPECT_EQ(ExpectTextsFit(dialog, "after fitting"), 3);

    // Fitting again changes nothing.
    FitTexts(dialog);
    EXPECT_EQ(dialog->GetClientSize(), wxSize(300, 120 + grown));
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageStyle, ::testing::Values(wxST_NO_AUTORESIZE, 0L),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "FollowsItsLabel" : "Fixed");
                         });

TEST_F(DialogLayoutTest, ACaptionWidensIntoFreeRoomElseWraps)
{
    const wxString caption = "Enable Clear Card after Initialization";
    auto* free = new wxCheckBox(dialog, wxID_ANY, caption, wxPoint(10, 10), wxSize(40, 20));
    auto* blocked = new wxCheckBox(dialog, wxID_ANY, caption, wxPoint(10, 50), wxSize(150, 20));
    new wxButton(dialog, wxID_ANY, "X", wxPoint(170, 50));

    FitTexts(dialog);
    EXPECT_GE(free->GetSize().x, free->GetBestSize().x);
    EXPECT_EQ(free->GetPosition(), wxPoint(10, 10));
    // No room beside it: the caption breaks into lines within its width.
    EXPECT_EQ(blocked->GetSize().x, 150);
    EXPECT_TRUE(blocked->GetLabel().Contains("\n"));
    EXPECT_GT(ExpectTextsFit(dialog, "captions"), 0);
}

TEST_F(DialogLayoutTest, ALabelSetLaterIsFittedToo)
{
    auto* error = new wxStaticText(dialog, wxID_ANY, "Error", wxPoint(10, 90), wxSize(150, 16),
                                   wxST_NO_AUTORESIZE);
    SetFittedLabel(error, kLongSentence);
    EXPECT_GT(error->GetSize().y, 16);
    EXPECT_GT(dialog->GetClientSize().y, 120);
    EXPECT_GT(ExpectTextsFit(dialog, "set later"), 0);
}

}  // namespace
