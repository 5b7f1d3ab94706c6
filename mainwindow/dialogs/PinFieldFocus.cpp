/*
 * Maps the field named by a check to one of three controls and moves the focus there.
 */
#include "PinFieldFocus.h"

void FocusPinField(PinField field, bool selectAll, wxTextCtrl* current, wxTextCtrl* newPIN,
                   wxTextCtrl* verify)
{
    wxTextCtrl* target = field == PinField::Current ? current
                         : field == PinField::New   ? newPIN
                         : field == PinField::Verify ? verify
                                                     : nullptr;
    // Also covers a null control passed for the named field.
    if (target == nullptr)
        return;
    target->SetFocus();
    if (selectAll)
        target->SelectAll();
}
