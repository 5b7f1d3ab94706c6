/*
 * WxView.h - the provider's dialogs in real windows, for a person.
 *
 * The view is a modal runner of the dialog model: it builds a wxDialog from
 * the dialog's template (positions in dialog units, converted with the
 * window's own font so that texts fit), forwards every key, click and
 * selection to the model and redraws what the model then holds. The PIN
 * field is drawn by the view itself over the model's edit (asterisks and a
 * caret), without the toolkit's text entry: its change signals and its
 * context menu ("Select All") would break the secure field's arithmetic.
 *
 * In a process whose host has no wx application, every dialog is shown by
 * the view's own user-interface thread (UiThread.h), whichever thread asks,
 * while that thread waits. A host that has its own wx application shows the
 * dialogs on its main thread; its other threads get none. With no display,
 * or on a thread that gets none, the runner refuses and DoModal answers -1.
 * Once the process's exit has begun no window opens: a dialog asked for
 * then, or still waiting for the view's thread, ends at once as its Cancel
 * would end it.
 */
#ifndef TOVRIK_WX_VIEW_H
#define TOVRIK_WX_VIEW_H

#include "DialogModel.h"

namespace dlg::wxview {

bool RunModal(Dialog &dialog);
// Makes this view the runner of the process's dialogs.
void Install();

} // namespace dlg::wxview

#endif
