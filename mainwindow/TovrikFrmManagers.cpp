// The Actions menu's launchers of the object managers: each lends the
// manager what it needs of the window and leaves the rest to RunManager.
#include "CertificateManagerDlg.h"
#include "DataObjectManagerDlg.h"
#include "SecretKeyManagerDlg.h"
#include "TovrikFrm.h"

ManagerContext TovrikFrm::ManagerContextFor(int row)
{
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
    return context;
}

void TovrikFrm::OnCertificateManager(wxCommandEvent&)
{
    RunManager(Manager::Certificate,
               [this](int row) { return new CertificateManagerDlg(ManagerContextFor(row)); });
}

void TovrikFrm::OnDataObjectManager(wxCommandEvent&)
{
    RunManager(Manager::DataObject,
               [this](int row) { return new DataObjectManagerDlg(ManagerContextFor(row)); });
}

// No menu entry leads here (the Actions menu drops it when the window is
// built), but the window can still open the manager.
void TovrikFrm::OnSecretKeyManager(wxCommandEvent&)
{
    RunManager(Manager::SecretKey,
               [this](int row) { return new SecretKeyManagerDlg(ManagerContextFor(row)); });
}
