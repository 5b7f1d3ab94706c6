// What a person reads first about a certificate, as the viewer shows it:
// every text in the current language, byte strings as upper-case hex pairs
// separated by blanks.
#ifndef TOVRIK_VIEWER_CERTIFICATESUMMARY_H
#define TOVRIK_VIEWER_CERTIFICATESUMMARY_H

#include <wx/string.h>

#include <cstddef>

struct CertificateSummary {
    wxString issuedTo;      // the subject's display name
    wxString issuedBy;      // the issuer's display name
    wxString validFrom;     // UTC, in the language's date form
    wxString validTo;
    wxString serialNumber;
    wxString keySize;       // the key's kind and its bits
    wxString keyUsage;      // the uses the certificate allows
    wxString sha1;          // fingerprints of the DER encoding
    wxString sha256;        // two rows of sixteen bytes
    wxString details;       // the whole certificate as text
};

// False when the bytes are no DER certificate.
bool SummarizeCertificate(const unsigned char* der, std::size_t length,
                          CertificateSummary& summary);

#endif
