// Turns a DER certificate file or a DER PKCS#7 bundle into objects on the
// token: for each certificate a public key object and a certificate object
// that share a new 20-byte CKA_ID. PFX and P12 files never come here; the
// token's own loader reads them.
#ifndef TOVRIK_MANAGERS_CERTIFICATEFILEREADER_H
#define TOVRIK_MANAGERS_CERTIFICATEFILEREADER_H

#include <wx/string.h>

#include <vector>

#include "CertificateRecords.h"
#include "tvl_pkcs11.h"

class TovrikCryptoki;

// The byte strings of one certificate on their way to the token.
struct X509Info {
    X509Info();  // draws the identifier

    Bytes exponent;      // RSA public exponent, big-endian, no leading zeros
    Bytes modulus;       // RSA modulus, likewise; empty for other key types
    Bytes serialNumber;  // DER INTEGER of the serial number
    Bytes subject;       // DER
    Bytes issuer;        // DER
    Bytes label;         // display name of the subject, in UTF-8
    Bytes value;         // DER of the certificate
    Bytes id;            // 20 random bytes
};

enum class CertificateFileKind { Bundle, Single };

// Reads every certificate of the file, in file order; an unreadable file,
// PEM text, a bundle without certificates or anything else gives none. A
// single certificate keeps the file's bytes whole as its value, trailing
// bytes included. Works in memory only.
std::vector<X509Info> ReadCertificateFile(const wxString& path, CertificateFileKind kind);

// Reads the file and creates the objects. 0 on success;
// CERTERR_INVALID_FILE_ATTRIBUTES when no certificate could be read;
// otherwise the result of the first creation that failed (objects made
// before it stay on the token).
unsigned long ImportCertificateFile(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                                    const wxString& path, CertificateFileKind kind);

#endif
