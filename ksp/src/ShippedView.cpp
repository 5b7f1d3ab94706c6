// In the library that ships, the provider's dialogs are shown to a person in
// real windows. (The test variant leaves them to the tests' scripted driver.)
#include "EntryGate.h"
#include "StartUpHold.h"
#include "WxView.h"

namespace {
__attribute__((constructor)) void InstallDialogView() {
    dlg::wxview::Install();
    ksp::EntryGate::CallOnEveryEntry(&dlg::wxview::HoldThisThreadsEndDuringStartUp);
}
} // namespace
