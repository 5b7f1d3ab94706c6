// The certificate viewer library: shows a certificate's details in a modal
// window of the calling program, in the program's language (its texts go
// through the program's catalog). Loaded by the certificate manager from
// the program folder for each View.
#include <wx/app.h>

#include "CertificateSummary.h"
#include "CertificateViewDlg.h"
#include "ViewerInterface.h"

namespace {

int Initialise()
{
    return wxTheApp != nullptr ? 0 : 1;
}

uint32_t ShowCertificate(int, const unsigned char* der, uint32_t length)
{
    CertificateSummary summary;
    if (der == nullptr || length == 0 || !SummarizeCertificate(der, length, summary))
        return VIEWER_RESULT_INVALID_DATA;
    CertificateViewDlg dialog(summary);
    // Close answers 0; the close box and Esc (wxID_CANCEL) answer "cancelled".
    return dialog.ShowModal() == wxID_OK ? 0 : VIEWER_RESULT_CANCELLED;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetFunctionList(ViewerFunctionList* list)
{
    if (list == nullptr)
        return 1;
    list->unused = nullptr;
    list->initialise = &Initialise;
    list->showCertificate = &ShowCertificate;
    return 0;
}
