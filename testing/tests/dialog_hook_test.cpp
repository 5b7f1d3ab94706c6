// Native dialogs answered through the harness's modal dialog hook.
#include "GuiHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace guitest;

namespace {

// One row of the answer table. The script names a button by its wxID_ id, while wxMessageBox
// returns the style constants wxYES, wxNO, wxOK or wxCANCEL, so a row has to pair the two.
struct BoxCase {
    // Becomes the test's suffix through the lambda below, so it must be unique within the table
    // and hold just letters, digits or underscores.
    const char* name;
    long style;
    int scripted;   // what the test answers
    int returned;   // what wxMessageBox hands its caller
};

class MessageBoxAnswer : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxAnswer, CallerSeesTheScriptedAnswer)
{
    const BoxCase& box = GetParam();
    ExpectMessageBox("Tovrik - Close Application", box.scripted);

    EXPECT_EQ(wxMessageBox("Do you want to exit?", "Tovrik - Close Application", box.style),
              box.returned);

    // A fatal assertion, since the lines below index the first record and an empty list has none.
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].kind, DialogKind::MessageBox);
    EXPECT_EQ(SeenDialogs()[0].message, "Do you want to exit?");
    EXPECT_TRUE(SeenDialogs()[0].expected);
}

// A style of 0 names no button, yet such a box accepts an OK answer and returns wxOK.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageBoxAnswer,
    ::testing::Values(BoxCase{"Yes", wxYES_NO, wxID_YES, wxYES},
                      BoxCase{"No", wxYES_NO, wxID_NO, wxNO},
                      BoxCase{"Ok", wxOK, wxID_OK, wxOK},
                      BoxCase{"OkOfPlainBox", 0, wxID_OK, wxOK},
                      BoxCase{"Cancel", wxOK | wxCANCEL, wxID_CANCEL, wxCANCEL},
                      BoxCase{"CancelOfYesNoCancel", wxYES_NO | wxCANCEL, wxID_CANCEL, wxCANCEL}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// The first two boxes share a title and text, so just the queue order can tell them apart: No goes
// to the first, Yes to the second.
TEST(MessageBoxScript, BoxesInSequenceGetTheirOwnAnswers)
{
    ExpectMessageBox("Tovrik - Language Settings", wxID_NO);
    ExpectMessageBox("Tovrik - Language Settings", wxID_YES);
    ExpectMessageBox("Tovrik - Help", wxID_OK);

    EXPECT_EQ(wxMessageBox("Restart now?", "Tovrik - Language Settings", wxYES_NO), wxNO);
    EXPECT_EQ(wxMessageBox("Restart now?", "Tovrik - Language Settings", wxYES_NO), wxYES);
    // ShowModal returns the wxID_ value itself, without the conversion to wxOK that wxMessageBox
    // makes.
    wxMessageDialog help(nullptr, "The help file is missing.", "Tovrik - Help", wxOK);
    EXPECT_EQ(help.ShowModal(), wxID_OK);
    EXPECT_EQ(SeenDialogs().size(), 3u);
}

TEST(MessageBoxScript, AnswerTheBoxDoesNotOfferIsReported)
{
    // Title and kind match, but a wxOK box has no Yes button. The mismatch is reported as a
    // failure and the caller gets wxCANCEL.
    ExpectMessageBox("Tovrik", wxID_YES);
    int answer = 0;
    // Passes if the statement raises exactly one non-fatal failure containing this text; the
    // result goes through a local so it can be checked afterwards.
    EXPECT_NONFATAL_FAILURE(answer = wxMessageBox("Done.", "Tovrik", wxOK), "no button for wxID_YES");
    EXPECT_EQ(answer, wxCANCEL);
}

TEST(UnexpectedDialog, IsReportedAndCancelledWithoutShowing)
{
    int answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = wxMessageBox("Failed to delete polling thread.", "Surprise", wxOK),
                            "Unexpected message box \"Surprise\" saying \"Failed to delete polling thread.\"");
    EXPECT_EQ(answer, wxCANCEL);

    wxDialog own(nullptr, wxID_ANY, "Tovrik - Rename Token");
    EXPECT_NONFATAL_FAILURE(answer = own.ShowModal(), "Unexpected dialog \"Tovrik - Rename Token\"");
    // A dialog's ShowModal cancels with wxID_CANCEL, whereas the message box above gave wxCANCEL.
    EXPECT_EQ(answer, wxID_CANCEL);
    EXPECT_FALSE(own.IsShown());

    ASSERT_EQ(SeenDialogs().size(), 2u);
    EXPECT_FALSE(SeenDialogs()[0].expected);
    EXPECT_FALSE(SeenDialogs()[1].expected);
}

TEST(UnexpectedDialog, WrongTitleOrKindDoesNotConsumeTheExpectation)
{
    ExpectMessageBox("Tovrik - Help", wxID_OK);

    int answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = wxMessageBox("?", "Tovrik - Settings", wxOK),
                            "the next expected is the message box \"Tovrik - Help\"");
    EXPECT_EQ(answer, wxCANCEL);

    wxFileDialog sameTitle(nullptr, "Tovrik - Help");
    EXPECT_NONFATAL_FAILURE(answer = sameTitle.ShowModal(), "Unexpected file dialog \"Tovrik - Help\"");
    EXPECT_EQ(answer, wxID_CANCEL);

    // The real one still gets its answer.
    EXPECT_EQ(wxMessageBox("No help.", "Tovrik - Help", wxOK), wxOK);
}

TEST(UnexpectedDialog, ExpectedDialogThatNeverCameIsReported)
{
    ExpectMessageBox("Tovrik - Close Application", wxID_YES);
    ExpectDialog("Tovrik - Login");
    // Both leftovers have to arrive in one failure, listed in queue order, because the macro
    // rejects a second one.
    EXPECT_NONFATAL_FAILURE(VerifyAllExpectedDialogsSeen(),
                            "Expected dialogs never shown: the message box \"Tovrik - Close Application\", "
                            "the dialog \"Tovrik - Login\"");
    // The check empties the queue: a second one must find nothing to report.
    VerifyAllExpectedDialogsSeen();
}

// A fresh folder per test, removed afterwards.
class FileDialogScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("gui-harness-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(FileDialogScript, OpenDialogReturnsTheScriptedFile)
{
    for (const char* name : {"token.pfx", "certificado-\u00e9.pfx"}) {
        const std::string file = (folder_ / name).string();   // UTF-8 bytes
        // The dialog below demands an existing file. The temporary stream closes at the end of
        // this statement, so the file is on disk in time.
        std::ofstream(file) << "x";
        const wxString path = wxString::FromUTF8(file);
        ExpectFileDialog("Select Certificate", path);

        wxFileDialog dialog(nullptr, "Select Certificate", "", "", "*.pfx",
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        ASSERT_EQ(dialog.ShowModal(), wxID_OK) << name;
        EXPECT_EQ(dialog.GetPath(), path) << name;
    }
}

TEST_F(FileDialogScript, SaveDialogReturnsTheScriptedNewFile)
{
    // This file is not created, as a save dialog may name a new one. It differs from the proposed
    // info.txt, so a matching path shows that the scripted answer was used.
    const auto file = folder_ / "details.txt";
    ExpectFileDialog("Save Slot and Token Information as", file.string());

    wxFileDialog dialog(nullptr, "Save Slot and Token Information as", "", "info.txt", "*.txt",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    ASSERT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.GetPath(), wxString(file.string()));
}

TEST_F(FileDialogScript, CancelledDialogReturnsCancel)
{
    ExpectFileDialogCancelled("Save Slot and Token Information as");
    wxFileDialog dialog(nullptr, "Save Slot and Token Information as", "", "", "*.txt", wxFD_SAVE);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

}  // namespace
