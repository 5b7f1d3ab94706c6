// Finding controls by name, pressing them, menu commands, the status bar and
// screenshots, on a small frame shaped like the main window.
#include "GuiHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

using namespace guitest;

namespace {

// The ids start above wxID_HIGHEST to keep clear of the stock ids of wxWidgets, and each further
// one is the next number up, so ID_MNU_EXIT is wxID_HIGHEST + 11.
enum {
    ID_MNU_SAVE_DETAILS = wxID_HIGHEST + 10,
    ID_MNU_EXIT,
    ID_MNU_SHOW_TRAY,
    ID_MNU_ENGLISH,
    ID_MNU_PORTUGUESE,
    ID_BTN_LOG_IN_0,
};

// Stands in for a real window: its constructor builds the menus, status bar and controls, and its
// two handlers log the commands that reach it, so a test can compare what arrived with what it
// sent.
class SampleFrame : public wxFrame {
public:
    SampleFrame() : wxFrame(nullptr, wxID_ANY, "Tovrik", wxPoint(40, 40), wxSize(420, 300))
    {
        auto* file = new wxMenu;
        file->Append(ID_MNU_SAVE_DETAILS, "Save Details");
        file->Append(ID_MNU_EXIT, "Exit");
        file->Enable(ID_MNU_EXIT, false);
        auto* view = new wxMenu;
        view->AppendCheckItem(ID_MNU_SHOW_TRAY, "Show tray icon");
        // Radio items appended one after the other form a group in which wxWidgets checks the
        // first, so English starts checked and choosing Portuguese clears it.
        view->AppendRadioItem(ID_MNU_ENGLISH, "English");
        view->AppendRadioItem(ID_MNU_PORTUGUESE, "Portuguese");
        auto* bar = new wxMenuBar;
        bar->Append(file, "File");
        bar->Append(view, "View");
        SetMenuBar(bar);

        CreateStatusBar(2);
        SetStatusText("Ready", 0);
        SetStatusText("Slot 1: token present", 1);

        // Two panels holding a control of the same name, as the token
        // initialization dialog does.
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The panel's name is also the starting text of its ID_TXT_PIN, so the value of a control
        // found by that shared name tells which panel it came from.
        for (const char* panelName : {"ID_PNL_USER", "ID_PNL_SO"}) {
            auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, panelName);
            new wxTextCtrl(panel, wxID_ANY, panelName, wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, "ID_TXT_PIN");
            sizer->Add(panel, 0, wxEXPAND);
        }
        logIn = new wxButton(this, ID_BTN_LOG_IN_0, "Login", wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "ID_BTN_LOG_IN_0");
        sizer->Add(logIn);
        canvas = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(200, 100), 0, "ID_PNL_CANVAS");
        canvas->SetBackgroundColour(*wxRED);
        // Proportion 1 gives the canvas the height the other rows leave over.
        sizer->Add(canvas, 1, wxEXPAND);
        SetSizer(sizer);

        // Command events travel up from the child to the frame, so one handler of each kind covers
        // the menu items and the button. For check and radio items GetInt() carries the new
        // checked state.
        Bind(wxEVT_MENU, [this](wxCommandEvent& e) { commands.push_back({e.GetId(), e.GetInt()}); });
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { commands.push_back({e.GetId(), 0}); });
    }

    struct Command {
        int id;
        int state;
    };
    // In order of arrival; the tests compare by index.
    std::vector<Command> commands;
    // The frame owns its child windows and deletes them with itself, so these pointers must not be
    // used after it is gone.
    wxButton* logIn;
    wxPanel* canvas;
};

class Controls : public ::testing::Test {
protected:
    void SetUp() override { frame = new SampleFrame; }
    // A top-level window is closed with Destroy() rather than delete: wxWidgets puts off the
    // deletion until pending events can no longer reach it.
    void TearDown() override { frame->Destroy(); }

    SampleFrame* frame = nullptr;
};

TEST_F(Controls, FindControlSearchesOnlyWithinTheParent)
{
    auto* soPanel = FindControl<wxPanel>("ID_PNL_SO", frame);
    ASSERT_NE(soPanel, nullptr);
    auto* soPin = FindControl<wxTextCtrl>("ID_TXT_PIN", soPanel);
    ASSERT_NE(soPin, nullptr);
    EXPECT_EQ(soPin->GetValue(), "ID_PNL_SO");
    // The button is a child of the frame, not of this panel, so a search that strayed outside its
    // parent would find it.
    EXPECT_FALSE(HasControl("ID_BTN_LOG_IN_0", soPanel));

    // EXPECT_NONFATAL_FAILURE passes when the statement produces exactly one non-fatal failure
    // whose message contains the given text.
    EXPECT_NONFATAL_FAILURE(FindControl<wxTextCtrl>("ID_TXT_NONE", frame), "No control named ID_TXT_NONE");
    EXPECT_NONFATAL_FAILURE(FindControl<wxTextCtrl>("ID_BTN_LOG_IN_0", frame),
                            "ID_BTN_LOG_IN_0 is a wxButton, not a wxTextCtrl");
}

TEST_F(Controls, PressButtonSendsTheButtonsCommandOnlyWhenClickable)
{
    EXPECT_TRUE(PressButton("ID_BTN_LOG_IN_0", frame));
    ASSERT_EQ(frame->commands.size(), 1u);
    EXPECT_EQ(frame->commands[0].id, ID_BTN_LOG_IN_0);

    frame->logIn->Hide();
    EXPECT_NONFATAL_FAILURE(PressButton(frame->logIn), "it is hidden");
    frame->logIn->Show();
    frame->Disable();   // a disabled parent disables the button too
    EXPECT_NONFATAL_FAILURE(PressButton(frame->logIn), "it is disabled");
    // Still the one command from the first press: neither refused press sent anything.
    EXPECT_EQ(frame->commands.size(), 1u);
}

TEST_F(Controls, MenuCommandsBehaveLikeChoosingTheItem)
{
    EXPECT_TRUE(SendMenuCommand(frame, ID_MNU_SAVE_DETAILS));
    EXPECT_NONFATAL_FAILURE(SendMenuCommand(frame, ID_MNU_EXIT), "\"Exit\" is disabled");
    EXPECT_NONFATAL_FAILURE(SendMenuCommand(frame, 4242), "no menu item with id 4242");

    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_TRUE(SendMenuCommand(frame, ID_MNU_SHOW_TRAY));
    EXPECT_TRUE(bar->IsChecked(ID_MNU_SHOW_TRAY));
    EXPECT_TRUE(SendMenuCommand(frame, ID_MNU_SHOW_TRAY));
    EXPECT_FALSE(bar->IsChecked(ID_MNU_SHOW_TRAY));
    EXPECT_TRUE(SendMenuCommand(frame, ID_MNU_PORTUGUESE));
    EXPECT_TRUE(bar->IsChecked(ID_MNU_PORTUGUESE));
    EXPECT_FALSE(bar->IsChecked(ID_MNU_ENGLISH));

    // The refused Exit and the unknown id leave no entry. The tray item appears twice, checked (1)
    // and then unchecked (0).
    const std::vector<std::pair<int, int>> expected = {
        {ID_MNU_SAVE_DETAILS, 0}, {ID_MNU_SHOW_TRAY, 1}, {ID_MNU_SHOW_TRAY, 0}, {ID_MNU_PORTUGUESE, 1}};
    // Has to stop the test on a mismatch, because the loop below indexes commands by the length of
    // expected.
    ASSERT_EQ(frame->commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frame->commands[i].id, expected[i].first) << "command " << i;
        EXPECT_EQ(frame->commands[i].state, expected[i].second) << "command " << i;
    }
}

TEST_F(Controls, StatusTextReadsAField)
{
    EXPECT_EQ(StatusText(frame, 1), "Slot 1: token present");
    EXPECT_NONFATAL_FAILURE(StatusText(frame, 2), "has 2 fields, not a field 2");
}

// Takes a picture of the frame and returns the colour in the middle of its
// canvas, as "rgb(r, g, b)" so a failure shows it.
std::string CanvasColourOnScreen(SampleFrame* frame)
{
    // CreateTempFileName also creates the file it names, so with the added ".png" there are two
    // paths to clean up.
    const wxString path = wxFileName::CreateTempFileName("gui-harness-shot") + ".png";
    wxImage picture;
    const bool saved = SaveScreenshot(frame, path) && picture.LoadFile(path, wxBITMAP_TYPE_PNG);
    wxRemoveFile(path);
    // Cutting off ".png" gives back the name of the temporary file.
    wxRemoveFile(path.BeforeLast('.'));
    if (!saved) {
        ADD_FAILURE() << "no picture was taken";
        return {};
    }
    EXPECT_EQ(picture.GetSize(), frame->GetScreenRect().GetSize());

    // The middle of the canvas, in frame coordinates.
    const wxRect canvas = frame->canvas->GetScreenRect();
    // Screen coordinates become picture coordinates by taking off the frame's corner. With the
    // frame at 40,40 and a 400x60 canvas at 50,200, the middle is 50+200-40, 200+30-40, that is
    // 210,190.
    const wxPoint middle = canvas.GetPosition() + canvas.GetSize() / 2 - frame->GetScreenPosition();
    const wxColour colour(picture.GetRed(middle.x, middle.y), picture.GetGreen(middle.x, middle.y),
                          picture.GetBlue(middle.x, middle.y));
    return colour.GetAsString(wxC2S_CSS_SYNTAX).utf8_string();
}

TEST_F(Controls, ScreenshotShowsTheWindowAsItIsNow)
{
    frame->Show();
    frame->Layout();
    // Showing and laying out take effect through events, so the picture waits until the canvas has
    // a height.
    ASSERT_TRUE(RunUntil([this] { return frame->IsShownOnScreen() && frame->canvas->GetSize().y > 0; }));

    EXPECT_EQ(CanvasColourOnScreen(frame), "rgb(255, 0, 0)");

    // A second picture, taken right after the window changed, shows the
    // change rather than the first picture again.
    frame->canvas->SetBackgroundColour(*wxBLUE);
    EXPECT_EQ(CanvasColourOnScreen(frame), "rgb(0, 0, 255)");
    frame->canvas->SetBackgroundColour(*wxGREEN);
    EXPECT_EQ(CanvasColourOnScreen(frame), "rgb(0, 255, 0)");
}

}  // namespace
