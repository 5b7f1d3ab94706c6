// In the library that ships, the provider's dialogs are shown to a person in
// real windows. (The test variant leaves them to the tests' scripted driver.)
#include "WxView.h"

namespace {
__attribute__((constructor)) void InstallDialogView() { dlg::wxview::Install(); }
} // namespace
