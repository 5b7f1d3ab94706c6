// ErrorTexts.h - the sentences the user sees for a failed token, certificate,
// secret-key or thread operation.
//
// Every sentence is looked up in the message catalog with its English text as
// the key, so the user reads it in the language of the loaded catalog. All
// functions are pure and may be called from any thread.
#ifndef TOVRIK_ERROR_TEXTS_H
#define TOVRIK_ERROR_TEXTS_H

#include <wx/string.h>
#include <wx/thread.h>

#include "tvl_pkcs11.h"

// Codes of the certificate manager's own checks; GetCertificateErrorText
// names them.
constexpr unsigned long CERTERR_CERTIFICATE_NOT_FOUND = 0xFFFF0001UL;
constexpr unsigned long CERTERR_PUBLIC_KEY_NOT_FOUND = 0xFFFF0002UL;
constexpr unsigned long CERTERR_PRIVATE_KEY_NOT_FOUND = 0xFFFF0003UL;
constexpr unsigned long CERTERR_NO_MATCHING_PUBLIC_KEY = 0xFFFF0004UL;
constexpr unsigned long CERTERR_NO_MATCHING_PRIVATE_KEY = 0xFFFF0005UL;
constexpr unsigned long CERTERR_INVALID_CERTIFICATE_ID = 0xFFFF0006UL;
constexpr unsigned long CERTERR_INVALID_CERTIFICATE_DATA = 0xFFFF0007UL;
constexpr unsigned long CERTERR_INVALID_FILE_ATTRIBUTES = 0xFFFF0008UL;
constexpr unsigned long CERTERR_CANNOT_OPEN_FILE = 0xFFFF0009UL;

// "first second": the two texts joined by one blank, whatever they hold.
wxString JoinMessages(const wxString& first, const wxString& second);

// text + " (prefix Error: 0x0000ABCD)"; without a prefix " (Error: 0x...)".
wxString AppendErrorCode(const wxString& text, unsigned long code,
                         const wxString& prefix = wxString());

// "(prefix Error: 0x0000ABCD)"; without a prefix "(Error: 0x...)".
wxString FormatErrorCode(unsigned long code, const wxString& prefix = wxString());

// The five Get functions below share one rule for the prefix: a non-empty
// prefix comes first, then one blank, then the description, even when the
// description is empty.

// Result of a login or unblock call: wrong PIN with 1..14 attempts left,
// incorrect, wrong length or locked. Any other result gives the empty text.
wxString GetPINErrorText(CK_RV rv, bool isSOPIN, const wxString& prefix = wxString());

// Certificate load and certificate manager codes; others give the empty text.
wxString GetCertificateErrorText(unsigned long code, const wxString& prefix = wxString());

// Secret key creation codes; others give the empty text.
wxString GetSecretKeyErrorText(unsigned long code, const wxString& prefix = wxString());

// A sentence for every PKCS#11 result; unknown values name their code.
wxString GetCryptokiErrorText(CK_RV rv, const wxString& prefix = wxString());

// Why a worker thread could not be started.
wxString GetThreadErrorText(wxThreadError error, const wxString& prefix = wxString());

#endif
