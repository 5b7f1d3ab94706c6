/*
 * Answers modal dialogs from a queue that the test fills beforehand through the free functions at
 * the end. The toolkit calls Enter as a dialog is about to go modal; Enter describes the dialog,
 * compares it with the head of the queue, and either refuses it or lets Answer pick the result.
 * Any result but wxID_NONE goes straight back to the caller of ShowModal, while wxID_NONE lets the
 * dialog open. The free functions reach the queue through instance_, so a DialogScript must be
 * alive when they are called.
 */
#include "DialogScript.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <string>

namespace guitest {

namespace {

// How long the file chooser may take to accept a scripted path.
constexpr int kFileChooserWaitMs = 5000;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The kind comes from the dialog's class, so Answer may later use static_cast once the kinds have
// matched. Whatever is neither a message box nor a file dialog counts as Own.
DialogKind KindOf(wxDialog* dialog)
{
    if (dynamic_cast<wxMessageDialogBase*>(dialog))
        return DialogKind::MessageBox;
    if (dynamic_cast<wxFileDialogBase*>(dialog))
        return DialogKind::FileDialog;
    return DialogKind::Own;
}

const char* AnswerName(int answer)
{
    switch (answer) {
    case wxID_YES: return "wxID_YES";
    case wxID_NO: return "wxID_NO";
    case wxID_OK: return "wxID_OK";
    case wxID_CANCEL: return "wxID_CANCEL";
    default: return "an answer that is not a message box button";
    }
}

// A script that answers Yes to an OK box would test a flow no user can take.
bool BoxOffers(long style, int answer)
{
    const bool yesNo = (style & wxYES_NO) != 0;
    switch (answer) {
    case wxID_YES:
    case wxID_NO: return yesNo;
    // A box without Yes and No has an OK button even if wxOK is not set: a style of just wxCANCEL
    // accepts wxID_OK, while just wxYES_NO does not. ButtonLabels applies the same rule, so keep
    // the two in step.
    case wxID_OK: return (style & wxOK) != 0 || !yesNo;
    case wxID_CANCEL: return (style & wxCANCEL) != 0;
    default: return false;
    }
}

// What the box's buttons read, which the script's answer does not show.
std::vector<wxString> ButtonLabels(const wxMessageDialogBase& box)
{
    const long style = box.GetMessageDialogStyle();
    std::vector<wxString> labels;
    if (style & wxYES_NO) {
        labels.push_back(box.GetYesLabel());
        labels.push_back(box.GetNoLabel());
    }
    if ((style & wxOK) || !(style & wxYES_NO))
        labels.push_back(box.GetOKLabel());
    if (style & wxCANCEL)
        labels.push_back(box.GetCancelLabel());
    return labels;
}

wxString ChosenPath(const wxFileDialogBase& dialog)
{
    // GetPath() is not meant for dialogs with wxFD_MULTIPLE; those give a list, of which the first
    // path counts. With nothing selected the result is empty.
    if (!dialog.HasFlag(wxFD_MULTIPLE))
        return dialog.GetPath();
    wxArrayString paths;
    dialog.GetPaths(paths);
    return paths.empty() ? wxString() : paths[0];
}

}  // namespace

const char* DialogKindName(DialogKind kind)
{
    switch (kind) {
    case DialogKind::MessageBox: return "message box";
    case DialogKind::FileDialog: return "file dialog";
    case DialogKind::Own: return "dialog";
    }
    return "dialog";
}

DialogScript* DialogScript::instance_ = nullptr;

DialogScript::DialogScript()
{
    instance_ = this;
    Register();
}

DialogScript::~DialogScript()
{
    Unregister();
    instance_ = nullptr;
}

DialogScript& DialogScript::Instance()
{
    // Valid only between the constructor and destructor of the script; outside that time the
    // pointer is null.
    return *instance_;
}

void DialogScript::Expect(DialogKind kind, const wxString& title, int answer,
                          const wxString& path, DialogAction action, int filterIndex)
{
    // The values follow the field order of Expectation, where filterIndex comes before action, not
    // the parameter order.
    expected_.push_back({kind, title, answer, path, filterIndex, std::move(action)});
}

void DialogScript::Reset()
{
    expected_.clear();
    seen_.clear();
}

void DialogScript::VerifyAllSeen()
{
    if (expected_.empty())
        return;
    std::string missing;
    for (const Expectation& never : expected_)
        missing += std::string(missing.empty() ? "" : ", ") + "the " + DialogKindName(never.kind) +
                   " \"" + Utf8(never.title) + "\"";
    ADD_FAILURE() << "Expected dialogs never shown: " << missing;
    // Cleared so that a further check, such as the one at the end of the test, does not report the
    // same dialogs again.
    expected_.clear();
}

int DialogScript::Enter(wxDialog* dialog)
{
    // Starts out as cancelled and unexpected, which is how a refused dialog is recorded; only a
    // match changes both fields below.
    SeenDialog seen{KindOf(dialog), dialog->GetTitle(), wxString(), wxID_CANCEL, false, wxString(), wxString(), {}, 0};
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        seen.message = box->GetMessage();
        seen.buttons = ButtonLabels(*box);
        seen.style = box->GetMessageDialogStyle();
    }
    // A file dialog keeps its caption as its "message"; the toolkit window
    // behind it has no wx title.
    if (auto* files = dynamic_cast<wxFileDialogBase*>(dialog)) {
        seen.title = files->GetMessage();
        seen.fileName = files->GetFilename();
        seen.wildcard = files->GetWildcard();
    }

    if (expected_.empty())
        return Refuse(seen, "nothing more was expected");

    // On a mismatch the expectation stays at the head, so the right dialog can still match it
    // later, and VerifyAllSeen reports it if none comes.
    const Expectation& next = expected_.front();
    if (next.kind != seen.kind || next.title != seen.title)
        return Refuse(seen, wxString::Format("the next expected is the %s \"%s\"",
                                             DialogKindName(next.kind), next.title));

    // Taken off the queue before Answer runs, because choosing a file path pumps events and
    // another dialog opened meanwhile would enter here again. It must then meet the next
    // expectation, not this one. The move also keeps the data alive after pop_front.
    Expectation expected = std::move(expected_.front());
    expected_.pop_front();
    seen.expected = true;
    seen.answer = Answer(expected, dialog);
    seen_.push_back(seen);
    return seen.answer;
}

int DialogScript::Answer(const Expectation& expected, wxDialog* dialog)
{
    switch (expected.kind) {
    case DialogKind::MessageBox: {
        const long style = static_cast<wxMessageDialogBase*>(dialog)->GetMessageDialogStyle();
        if (!BoxOffers(style, expected.answer)) {
            ADD_FAILURE() << "The message box \"" << Utf8(expected.title) << "\" has no button for "
                          << AnswerName(expected.answer) << "; it was cancelled";
            return wxID_CANCEL;
        }
        return expected.answer;
    }
    case DialogKind::FileDialog:
        if (expected.answer != wxID_OK)
            return wxID_CANCEL;
        return ChoosePath(*static_cast<wxFileDialogBase*>(dialog), expected);
    // The lambda holds its own copy of the action, since the expectation is gone once Enter has
    // returned and the action runs only after that. wxID_NONE tells the hook to show the dialog as
    // usual.
    case DialogKind::Own:
        // Queued now, run by the dialog's own modal loop once it is going.
        if (expected.action)
            dialog->CallAfter([dialog, action = expected.action] { action(*dialog); });
        return wxID_NONE;
    }
    return wxID_CANCEL;
}

// The toolkit's file chooser takes a new path asynchronously: until it has
// loaded the folder, GetPath() still answers the old one. The caller reads
// GetPath() as soon as ShowModal() returns, so wait for it here.
int DialogScript::ChoosePath(wxFileDialogBase& dialog, const Expectation& expected)
{
    // The filter first: choosing one may clear a selection made before.
    if (expected.filterIndex >= 0) {
        dialog.SetFilterIndex(expected.filterIndex);
        // Reading the index back shows whether the dialog accepted it; an index it does not have
        // ends in a cancel.
        if (dialog.GetFilterIndex() != expected.filterIndex) {
            ADD_FAILURE() << "The file dialog \"" << Utf8(expected.title) << "\" has no filter "
                          << expected.filterIndex << "; it was cancelled";
            return wxID_CANCEL;
        }
    }
    dialog.SetPath(expected.path);
    // The comparison is on the exact text, so the scripted path must be spelled as the dialog
    // reports it. The wait pumps events, which the chooser needs to make progress.
    if (!RunUntil([&] { return ChosenPath(dialog) == expected.path; }, kFileChooserWaitMs)) {
        ADD_FAILURE() << "The file dialog \"" << Utf8(expected.title) << "\" did not take the path "
                      << Utf8(expected.path) << " (it reports \"" << Utf8(ChosenPath(dialog))
                      << "\"); it was cancelled";
        return wxID_CANCEL;
    }
    return wxID_OK;
}

// Fails the test but still returns an answer: the cancel lets the flow under test return from
// ShowModal instead of blocking. The dialog is recorded too, so SeenDialogs lists it.
int DialogScript::Refuse(SeenDialog& seen, const wxString& why)
{
    ADD_FAILURE() << "Unexpected " << DialogKindName(seen.kind) << " \"" << Utf8(seen.title)
                  << "\"" << (seen.message.empty() ? "" : " saying \"" + Utf8(seen.message) + "\"")
                  << " (" << Utf8(why) << "); it was cancelled";
    seen.answer = wxID_CANCEL;
    seen_.push_back(seen);
    return wxID_CANCEL;
}

void ExpectMessageBox(const wxString& title, int answer)
{
    DialogScript::Instance().Expect(DialogKind::MessageBox, title, answer, wxString(), {});
}

void ExpectFileDialog(const wxString& title, const wxString& path, int filterIndex)
{
    DialogScript::Instance().Expect(DialogKind::FileDialog, title, wxID_OK, path, {}, filterIndex);
}

void ExpectFileDialogCancelled(const wxString& title)
{
    DialogScript::Instance().Expect(DialogKind::FileDialog, title, wxID_CANCEL, wxString(), {});
}

void ExpectDialog(const wxString& title, DialogAction action)
{
    // Answer does not read the wxID_NONE passed here; for this kind the dialog's own code or the
    // action decides how it ends.
    DialogScript::Instance().Expect(DialogKind::Own, title, wxID_NONE, wxString(), std::move(action));
}

const std::vector<SeenDialog>& SeenDialogs()
{
    return DialogScript::Instance().Seen();
}

void VerifyAllExpectedDialogsSeen()
{
    DialogScript::Instance().VerifyAllSeen();
}

}  // namespace guitest
