// Opening an object manager from the Actions menu: the window is frozen
// while the manager is shown and put back from the selected row afterwards.
#include <wx/intl.h>

#include "TovrikFrm.h"

namespace {

struct ManagerTexts {
    const char* loading;
    const char* closed;
    bool TovrikFrm::*openMark;
};

const ManagerTexts& TextsOf(TovrikFrm::Manager manager)
{
    static const ManagerTexts kTexts[] = {
        {wxTRANSLATE("Loading Certificate Manager . . ."),
         wxTRANSLATE("Certificate Manager has been closed."), &TovrikFrm::isCertificateManagerOpen},
        {wxTRANSLATE("Loading Data Object Manager . . ."),
         wxTRANSLATE("Data Object Manager has been closed."), &TovrikFrm::isDataObjectManagerOpen},
        {wxTRANSLATE("Loading Secret Key Manager . . ."),
         wxTRANSLATE("Secret Key Manager has been closed."), &TovrikFrm::isSecretKeyManagerOpen},
    };
    return kTexts[static_cast<size_t>(manager)];
}

}  // namespace

void TovrikFrm::RunManager(Manager manager, const ManagerFactory& create)
{
    const int row = GetSelectedSlotIndex();
    if (row < 0 || row >= kMaxSlotRows)
        return;
    const ManagerTexts& texts = TextsOf(manager);
    ShowStatus(wxGetTranslation(texts.loading));
    UpdateControls(false, slots[row]);

    wxDialog* dialog = create(row);
    // The mark lets the polling worker close the manager by its caption
    // when the slots change.
    this->*texts.openMark = true;
    dialog->ShowModal();
    dialog->Destroy();
    this->*texts.openMark = false;

    // Every manager pauses polling around its own work; resuming here too
    // is harmless and keeps a pause it left behind from disabling Exit.
    ResumePolling();
    // A slot change closes the manager and selects the first row.
    UpdateControlsForShownRow();
    ShowStatus(wxGetTranslation(texts.closed));
}
