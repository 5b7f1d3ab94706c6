// The Actions menu's launcher of the certificate manager.
#include <wx/intl.h>

#include "CertificateManagerDlg.h"
#include "TovrikFrm.h"

void TovrikFrm::OnCertificateManager(wxCommandEvent&)
{
    const int row = GetSelectedSlotIndex();
    if (row < 0 || row >= kMaxSlotRows)
        return;
    ShowStatus(_("Loading Certificate Manager . . ."));
    UpdateControls(false, slots[row]);

    ManagerContext context;
    context.tokenSlotCount = &tokenSlotCount;
    context.polling = &polling;
    context.isBusy = &isBusy;
    context.pollingRunning = [this] { return pollThread != nullptr; };
    context.statusBar = statusBar;
    context.slot = &slots[row];
    context.tokenInfo = &tokenInfo;
    context.infoList = infoList;
    context.slotListText = GetSlotListText();
    context.selectedSlot = row;
    context.cryptoki = cryptoki;
    context.settings = settings;
    context.slotId = slots[row].slotId;

    auto* manager = new CertificateManagerDlg(context);
    isCertificateManagerOpen = true;
    manager->ShowModal();
    manager->Destroy();
    isCertificateManagerOpen = false;
    // The manager balances its own pauses; this only clears the busy mark
    // should a road have left it set.
    isBusy = false;
    UpdateControls(true, slots[row]);
    ShowStatus(_("Certificate Manager has been closed."));
}
