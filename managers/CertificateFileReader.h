// Turns a DER certificate file or a DER PKCS#7 bundle into objects on the
// token: for each certificate a public key object and a certificate object
// that share a new 20-byte CKA_ID. PFX and P12 files never come here; the
// token's own loader reads them.
#ifndef TOVRIK_MANAGERS_CERTIFICATEFILEREADER_H
#define TOVRIK_MANAGERS_CERTIFICATEFILEREADER_H

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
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

// The largest certificate file read. A certificate is one to a few KiB; the
// longest chains and the largest bundles in use (a whole store of trusted
// roots, some 150 certificates) stay well under 1 MiB, and the token holds
// far fewer. Anything beyond this is not a certificate file, and reading it
// would only hold the import.
constexpr std::size_t kMaxCertificateFileBytes = 4 * 1024 * 1024;

// Every certificate in bytes that hold one file's content, in file order:
// a DER PKCS#7 bundle (signed data, or signed and enveloped data) or a
// single DER certificate. Anything else gives none: PEM text, a bundle that
// is truncated, carries no content or no certificate, bytes of another kind.
// A single certificate keeps the bytes whole as its value, trailing bytes
// included. Needs no file and no token.
std::vector<X509Info> ParseCertificateBytes(const std::uint8_t* data, std::size_t size,
                                            CertificateFileKind kind);

// Reads the file (a regular file of at most kMaxCertificateFileBytes) and
// parses it; a file that cannot be read gives no certificate.
std::vector<X509Info> ReadCertificateFile(const wxString& path, CertificateFileKind kind);

// Reads the file and creates the objects. 0 on success;
// CERTERR_INVALID_FILE_ATTRIBUTES when no certificate could be read;
// otherwise the result of the first creation that failed (objects made
// before it stay on the token).
unsigned long ImportCertificateFile(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                                    const wxString& path, CertificateFileKind kind);

#endif
