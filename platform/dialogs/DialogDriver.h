/*
 * DialogDriver.h - plays the user of the headless dialogs in tests.
 *
 * The driver is the modal runner of a test process: Expect and Reset
 * install it. A test queues a script for a template id; the next DoModal of that
 * template (on any thread) runs the script after OnInitDialog. A dialog
 * that opens with no queued script, and a script that leaves its dialog
 * open, are recorded as failures and the dialog is cancelled, so a missing
 * script never hangs a test.
 */
#ifndef TOVRIK_DIALOG_DRIVER_H
#define TOVRIK_DIALOG_DRIVER_H

#include <functional>
#include <string>
#include <vector>

#include "DialogModel.h"

namespace dlg {

using Step = std::function<void(Dialog &)>;
using Script = std::vector<Step>;

struct ModalRecord {
    int templateId;
    HWND parent;
    INT_PTR result;
};

namespace driver {

void Expect(int templateId, Script script);
// Forgets queued scripts, records and failures.
void Reset();
std::vector<ModalRecord> Records();
// Failures seen so far (a dialog with no script, a script that left its
// dialog open, a check step that did not hold).
std::vector<std::string> Failures();
void AddFailure(const std::string &text);
// Scripts queued and not used.
int PendingScripts();

// The runner and observer it installs.
bool RunModal(Dialog &dialog);
void RecordResult(const Dialog &dialog, INT_PTR result);
void Install();

} // namespace driver

// Script steps.
Step Click(int id);
Step Escape();
Step CloseBox();
Step DropDown(int id);
Step SelectIndex(int id, int index);
Step Type(int id, std::u16string text);
Step Key(int id, UINT vk, bool shift = false);
Step MouseSelect(int id, int from, int to);
Step DoubleClick(int id, int pos);
Step Paste(int id, std::u16string clipboard);
Step Invoke(std::function<void()> action);
Step ExpectItems(int id, std::vector<std::u16string> items);
Step ExpectText(int id, std::u16string text);
Step ExpectStillOpen();
Step ExpectEnabled(int id, bool enabled);
Step ExpectTextColour(int id, COLORREF colour);

} // namespace dlg

#endif
