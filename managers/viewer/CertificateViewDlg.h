// The viewer's window: what a person reads first about the certificate
// (to whom and by whom it was issued, when it is valid, its serial number,
// key, uses and fingerprints), the whole certificate as text below, and a
// Close button. Esc closes it as the close box does.
#ifndef TOVRIK_VIEWER_CERTIFICATEVIEWDLG_H
#define TOVRIK_VIEWER_CERTIFICATEVIEWDLG_H

#include <wx/dialog.h>

#include "CertificateSummary.h"

class CertificateViewDlg : public wxDialog {
public:
    explicit CertificateViewDlg(const CertificateSummary& summary);

private:
    void OnCharHook(wxKeyEvent& event);
};

#endif
