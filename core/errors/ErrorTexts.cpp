// ErrorTexts.cpp - the code-to-sentence tables and the functions over them.
//
// The tables hold the English sentences marked with wxTRANSLATE, so the
// catalog check finds them; the lookup happens when a sentence is chosen,
// so a catalog loaded later still applies.
#include "ErrorTexts.h"

#include <wx/intl.h>
#include <wx/translation.h>

#include <algorithm>
#include <iterator>

namespace {

// One table row. The code is an unsigned long so that the same row type and the same search serve
// Cryptoki results, certificate and secret key codes, and thread errors.
struct CodeText {
    unsigned long code;
    // The untranslated English sentence, which is also the key into the catalog: changing its
    // wording here loses the translation until the catalogs are changed to match.
    const char* text;
};

// Returns the English sentence for a code, or nullptr when the table has no row for it; each
// caller decides what an unknown code turns into. Taking the array by reference lets the compiler
// supply its size, so tables can grow without a count to maintain.
template <size_t N>
const char* FindText(const CodeText (&table)[N], unsigned long code)
{
    // The first match wins, so a second row with the same code in one table would not be reached.
    // The same code may stand in different tables: 0x31 has one sentence for certificates and
    // another for secret keys.
    const auto row = std::find_if(std::begin(table), std::end(table),
                                  [code](const CodeText& entry) { return entry.code == code; });
    return row == std::end(table) ? nullptr : row->text;
}

// Looks the sentence up in the catalogs loaded at this moment. If none has it, wxGetTranslation
// gives back the English text, so the result is readable either way. The argument must not be
// nullptr, which is why callers test the result of FindText first.
wxString Translate(const char* english)
{
    return wxGetTranslation(wxString::FromUTF8(english));
}

// A non-empty prefix is always followed by one blank, even before an empty
// description: callers rely on the joined form whatever the code was.
wxString WithPrefix(const wxString& prefix, const wxString& description)
{
    // Without a prefix the description comes back unchanged, so an unknown code with an empty
    // description gives an empty string that a caller can test for.
    if (prefix.empty())
        return description;
    // The prefix is passed as an argument and not as part of the format, so a percent sign in it
    // is harmless. "Login:" with an empty description gives "Login: ", blank included.
    return wxString::Format("%s %s", prefix, description);
}

// Builds the text inside the brackets for AppendErrorCode and FormatErrorCode, so the two cannot
// drift apart. Code 0xA0 gives "Error: 0x000000A0", and with the prefix "C_Login" it gives
// "C_Login Error: 0x000000A0". The word "Error" is translated, the prefix is not.
wxString CodeBracketContent(unsigned long code, const wxString& prefix)
{
    // The blank belongs to the prefix; an empty prefix must not leave one in front of "Error".
    const wxString lead = prefix.empty() ? wxString() : prefix + " ";
    // Result codes are 32-bit values on every platform the token runs on.
    return wxString::Format("%s%s: 0x%08X", lead, _("Error"), static_cast<unsigned>(code));
}

// Retry sentences after a wrong PIN; index = attempts left.
const char* const RetrySentences[] = {
    nullptr,
    wxTRANSLATE("Only 1 attempt left."),
    wxTRANSLATE("2 attempts left."),
    wxTRANSLATE("3 attempts left."),
    wxTRANSLATE("4 attempts left."),
    wxTRANSLATE("5 attempts left."),
    wxTRANSLATE("6 attempts left."),
    wxTRANSLATE("7 attempts left."),
    wxTRANSLATE("8 attempts left."),
    wxTRANSLATE("9 attempts left."),
    wxTRANSLATE("10 attempts left."),
    wxTRANSLATE("11 attempts left."),
    wxTRANSLATE("12 attempts left."),
    wxTRANSLATE("13 attempts left."),
    wxTRANSLATE("14 attempts left."),
};

// The PIN sentences come in SO / user pairs.
struct PinPair {
    // Both sentences are stored in English, so what For returns still has to go through Translate.
    const char* so;
    const char* user;
    const char* For(bool isSOPIN) const { return isSOPIN ? so : user; }
};

// Only the first half of a message: GetPINErrorText puts either the number of attempts left or a
// request to try again behind it.
const PinPair IncorrectPin = {wxTRANSLATE("Incorrect SO PIN."), wxTRANSLATE("Incorrect user PIN.")};
// These sentences and the locked ones below are complete messages and are shown without the
// "Incorrect PIN" opening.
const PinPair PinLengthRange = {wxTRANSLATE("SO PIN is too long or too short."),
                                wxTRANSLATE("User PIN is too long or too short.")};
const PinPair PinLocked = {wxTRANSLATE("SO PIN is locked and cannot be used."),
                           wxTRANSLATE("User PIN is locked and cannot be used.")};

// Codes from certificate operations. They are looked up apart from the Cryptoki results because
// numbers overlap: 0x20 is a wrong password here but CKR_DATA_INVALID in the PKCS#11 standard. The
// caller has to choose the function by where a code came from.
const CodeText CertificateErrorTexts[] = {
    {0x20, wxTRANSLATE("The password is incorrect.")},
    {0x31, wxTRANSLATE("Token already has the maximum number of certificates.")},
    {CERTERR_CERTIFICATE_NOT_FOUND, wxTRANSLATE("Certificate is not found.")},
    {CERTERR_PUBLIC_KEY_NOT_FOUND, wxTRANSLATE("Public key is not found.")},
    {CERTERR_PRIVATE_KEY_NOT_FOUND, wxTRANSLATE("Private key is not found.")},
    {CERTERR_NO_MATCHING_PUBLIC_KEY, wxTRANSLATE("Matching public key does not exist.")},
    {CERTERR_NO_MATCHING_PRIVATE_KEY, wxTRANSLATE("Matching private key does not exist.")},
    {CERTERR_INVALID_CERTIFICATE_ID, wxTRANSLATE("Certificate ID is invalid.")},
    {CERTERR_INVALID_CERTIFICATE_DATA, wxTRANSLATE("Certificate data is invalid.")},
    {CERTERR_INVALID_FILE_ATTRIBUTES, wxTRANSLATE("Certificate file has invalid attributes.")},
    {CERTERR_CANNOT_OPEN_FILE, wxTRANSLATE("Unable to open the specified file.")},
};

// Differs from the certificate table in its sentence for 0x31. Any other code finds no row and
// gives an empty description.
const CodeText SecretKeyErrorTexts[] = {
    {0x31, wxTRANSLATE("Token already has the maximum number of secret keys.")},
};

// Only failures to create or run a thread have a row. Other values, wxTHREAD_NO_ERROR among them,
// get the "unknown thread error" sentence, so the lookup is meant for after a failure.
const CodeText ThreadErrorTexts[] = {
    {wxTHREAD_NO_RESOURCE, wxTRANSLATE("There were insufficient resources to create a new thread.")},
    {wxTHREAD_RUNNING, wxTRANSLATE("The thread is already running.")},
};

// Every PKCS#11 v2.20 result except CKR_SESSION_COUNT and CKR_VENDOR_DEFINED,
// then the vendor's clear-card result.
const CodeText CryptokiErrorTexts[] = {
    {CKR_OK, wxTRANSLATE("The function executed successfully.")},
    {CKR_CANCEL, wxTRANSLATE("The function was aborted.")},
    {CKR_HOST_MEMORY, wxTRANSLATE("The system has insufficient memory to perform the requested function.")},
    {CKR_SLOT_ID_INVALID, wxTRANSLATE("The specified slot ID is not valid.")},
    {CKR_GENERAL_ERROR, wxTRANSLATE("An unrecoverable error has occurred.")},
    {CKR_FUNCTION_FAILED, wxTRANSLATE("The requested function could not be performed.")},
    {CKR_ARGUMENTS_BAD, wxTRANSLATE("The arguments supplied to the function were not appropriate.")},
    {CKR_NO_EVENT, wxTRANSLATE("Function is called in non-blocking mode and there are no new slot events to return.")},
    {CKR_NEED_TO_CREATE_THREADS, wxTRANSLATE("The library cannot use native operating system methods to spawn new threads.")},
    {CKR_CANT_LOCK, wxTRANSLATE("The type of locking requested by the application for thread-safety is not available.")},
    {CKR_ATTRIBUTE_READ_ONLY, wxTRANSLATE("The attribute cannot be set/modified by the application.")},
    {CKR_ATTRIBUTE_SENSITIVE, wxTRANSLATE("The attribute's value cannot be obtained because the object is either sensitive or unextractable.")},
    {CKR_ATTRIBUTE_TYPE_INVALID, wxTRANSLATE("An invalid attribute type was specified in a template.")},
    {CKR_ATTRIBUTE_VALUE_INVALID, wxTRANSLATE("An invalid value was specified for a particular attribute in a template.")},
    {CKR_DATA_INVALID, wxTRANSLATE("The plaintext input data to a cryptographic operation is invalid.")},
    {CKR_DATA_LEN_RANGE, wxTRANSLATE("The plaintext input data to a cryptographic operation has a bad length.")},
    {CKR_DEVICE_ERROR, wxTRANSLATE("Some problem has occurred with the token and/or slot.")},
    {CKR_DEVICE_MEMORY, wxTRANSLATE("The token does not have sufficient memory to perform the requested function.")},
    {CKR_DEVICE_REMOVED, wxTRANSLATE("The token was removed from its slot.")},
    {CKR_ENCRYPTED_DATA_INVALID, wxTRANSLATE("The encrypted input to a decryption operation has been determined to be invalid ciphertext.")},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, wxTRANSLATE("The ciphertext is either too short, too long, or is not a multiple of some particular blocksize.")},
    {CKR_FUNCTION_CANCELED, wxTRANSLATE("The function was canceled in mid-execution.")},
    {CKR_FUNCTION_NOT_PARALLEL, wxTRANSLATE("There is currently no function executing in parallel in the specified session.")},
    {CKR_FUNCTION_NOT_SUPPORTED, wxTRANSLATE("The requested function is not supported by this Cryptoki library.")},
    {CKR_KEY_HANDLE_INVALID, wxTRANSLATE("The specified key handle is not valid.")},
    {CKR_KEY_SIZE_RANGE, wxTRANSLATE("The supplied key's size is outside the range of key sizes that the token can handle.")},
    {CKR_KEY_TYPE_INCONSISTENT, wxTRANSLATE("The specified key is not the correct type of key to use with the specified mechanism.")},
    {CKR_KEY_NOT_NEEDED, wxTRANSLATE("An extraneous key was supplied to the function.")},
    {CKR_KEY_CHANGED, wxTRANSLATE("One of the keys specified is not the same key that was being used in the original saved session.")},
    {CKR_KEY_NEEDED, wxTRANSLATE("The function needs to be supplied with one or more keys that were being used in the original saved session.")},
    {CKR_KEY_INDIGESTIBLE, wxTRANSLATE("The value of the specified key cannot be digested for some reason.")},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, wxTRANSLATE("The key's attributes are not set to perform the desired cryptographic purpose.")},
    {CKR_KEY_NOT_WRAPPABLE, wxTRANSLATE("Unable to wrap the key as requested.")},
    {CKR_KEY_UNEXTRACTABLE, wxTRANSLATE("The specified private or secret key cannot be wrapped.")},
    {CKR_MECHANISM_INVALID, wxTRANSLATE("An invalid mechanism was specified to the cryptographic operation.")},
    {CKR_MECHANISM_PARAM_INVALID, wxTRANSLATE("Invalid parameters were supplied to the mechanism specified to the cryptographic operation.")},
    {CKR_OBJECT_HANDLE_INVALID, wxTRANSLATE("The specified object handle is not valid.")},
    {CKR_OPERATION_ACTIVE, wxTRANSLATE("There is already an active operation (or combination of active operations) which prevents Cryptoki library from activating the specified operation.")},
    {CKR_OPERATION_NOT_INITIALIZED, wxTRANSLATE("There is no active operation of an appropriate type in the specified session.")},
    {CKR_PIN_INCORRECT, wxTRANSLATE("The specified PIN is incorrect.")},
    {CKR_PIN_INVALID, wxTRANSLATE("The specified PIN has invalid characters in it.")},
    {CKR_PIN_LEN_RANGE, wxTRANSLATE("The specified PIN is too long or too short.")},
    {CKR_PIN_EXPIRED, wxTRANSLATE("The specified PIN has expired, and the requested operation cannot be carried out.")},
    {CKR_PIN_LOCKED, wxTRANSLATE("The specified PIN is \"locked\", and cannot be used.")},
    {CKR_SESSION_CLOSED, wxTRANSLATE("The session was closed.")},
    {CKR_SESSION_HANDLE_INVALID, wxTRANSLATE("The specified session handle was invalid.")},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, wxTRANSLATE("The specified token does not support parallel sessions.")},
    {CKR_SESSION_READ_ONLY, wxTRANSLATE("The specified session was unable to accomplish the desired action because it is a read-only session.")},
    {CKR_SESSION_EXISTS, wxTRANSLATE("A session with the token is already open, and so the token cannot be initialized.")},
    {CKR_SESSION_READ_ONLY_EXISTS, wxTRANSLATE("A read-only session already exists, and so the SO cannot be logged in.")},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, wxTRANSLATE("A read/write SO session already exists, and so a read-only session cannot be opened.")},
    {CKR_SIGNATURE_INVALID, wxTRANSLATE("The provided signature/MAC is invalid.")},
    {CKR_SIGNATURE_LEN_RANGE, wxTRANSLATE("The provided signature/MAC can be seen to be invalid solely on the basis of its length.")},
    {CKR_TEMPLATE_INCOMPLETE, wxTRANSLATE("The template specified for creating an object is incomplete, and lacks some necessary attributes.")},
    {CKR_TEMPLATE_INCONSISTENT, wxTRANSLATE("The template specified for creating an object has conflicting attributes.")},
    {CKR_TOKEN_NOT_PRESENT, wxTRANSLATE("The token was not present in its slot.")},
    {CKR_TOKEN_NOT_RECOGNIZED, wxTRANSLATE("The Cryptoki library and/or slot does not recognize the token in the slot.")},
    {CKR_TOKEN_WRITE_PROTECTED, wxTRANSLATE("The requested action could not be performed because the token is write-protected.")},
    {CKR_UNWRAPPING_KEY_HANDLE_INVALID, wxTRANSLATE("The key handle specified to be used to unwrap another key is not valid.")},
    {CKR_UNWRAPPING_KEY_SIZE_RANGE, wxTRANSLATE("Unable to perform unwrapping operation because the supplied key's size is outside the range of key sizes that the token can handle.")},
    {CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, wxTRANSLATE("The type of the key specified to unwrap another key is not consistent with the mechanism specified for unwrapping.")},
    {CKR_USER_ALREADY_LOGGED_IN, wxTRANSLATE("The specified user cannot be logged into the session, because it is already logged into the session.")},
    {CKR_USER_NOT_LOGGED_IN, wxTRANSLATE("The desired action cannot be performed because the appropriate user is not logged in.")},
    {CKR_USER_PIN_NOT_INITIALIZED, wxTRANSLATE("The normal user's PIN has not yet been initialized.")},
    {CKR_USER_TYPE_INVALID, wxTRANSLATE("An invalid value was specified as user type.")},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, wxTRANSLATE("The specified user cannot be logged into the session, because another user is already logged into the session.")},
    {CKR_USER_TOO_MANY_TYPES, wxTRANSLATE("An attempt was made to have more distinct users simultaneously logged into the token than the token and/or library permits.")},
    {CKR_WRAPPED_KEY_INVALID, wxTRANSLATE("The provided wrapped key is not valid.")},
    {CKR_WRAPPED_KEY_LEN_RANGE, wxTRANSLATE("The provided wrapped key can be seen to be invalid solely on the basis of its length.")},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, wxTRANSLATE("The key handle specified to be used to wrap another key is not valid.")},
    {CKR_WRAPPING_KEY_SIZE_RANGE, wxTRANSLATE("Unable to perform wrapping operation because the supplied key's size is outside the range of key sizes that the token can handle.")},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, wxTRANSLATE("The type of the key specified to wrap another key is not consistent with the mechanism specified for wrapping.")},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, wxTRANSLATE("The token''s random number generator does not accept seeding from an application.")},
    {CKR_RANDOM_NO_RNG, wxTRANSLATE("The specified token does not have a random number generator.")},
    {CKR_DOMAIN_PARAMS_INVALID, wxTRANSLATE("Invalid or unsupported domain parameters were supplied to the function.")},
    {CKR_BUFFER_TOO_SMALL, wxTRANSLATE("The output of the function is too large to fit in the supplied buffer.")},
    {CKR_SAVED_STATE_INVALID, wxTRANSLATE("The supplied saved cryptographic operations state is invalid, and so it cannot be restored to the specified session.")},
    {CKR_INFORMATION_SENSITIVE, wxTRANSLATE("The information requested could not be obtained because the token considers it sensitive.")},
    {CKR_STATE_UNSAVEABLE, wxTRANSLATE("The cryptographic operations state of the specified session cannot be saved for some reason.")},
    {CKR_CRYPTOKI_NOT_INITIALIZED, wxTRANSLATE("The function cannot be executed because the Cryptoki library has not yet been initialized.")},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, wxTRANSLATE("The Cryptoki library has already been initialized.")},
    {CKR_MUTEX_BAD, wxTRANSLATE("The mutex-handling function passed a bad mutex object as an argument.")},
    {CKR_MUTEX_NOT_LOCKED, wxTRANSLATE("The mutex supplied to the mutex-unlocking function was not locked.")},
    {CKR_FUNCTION_REJECTED, wxTRANSLATE("The signature request is rejected by the user.")},
    {TVL_CKR_CLEAR_CARD_DISABLED, wxTRANSLATE("The zeroize user data function for the token has been permanently disabled.")},
};

} // namespace

// Puts one blank between two finished sentences. Unlike WithPrefix it does not look for an empty
// part: an empty first message leaves a leading blank, and an empty second one a trailing blank.
wxString JoinMessages(const wxString& first, const wxString& second)
{
    return wxString::Format("%s %s", first, second);
}

// Adds the code behind a finished sentence: "Public key is not found." with code 0x31 and no
// prefix becomes "Public key is not found. (Error: 0x00000031)". The text is expected to be
// translated already.
wxString AppendErrorCode(const wxString& text, unsigned long code, const wxString& prefix)
{
    return text + " (" + CodeBracketContent(code, prefix) + ")";
}

// The same bracket without a sentence, for example "(Error: 0x00000031)". It has no leading blank,
// so a caller that joins it to other text has to add one.
wxString FormatErrorCode(unsigned long code, const wxString& prefix)
{
    return "(" + CodeBracketContent(code, prefix) + ")";
}

// Turns the result of a PIN operation into a message that names the right PIN. Result 3 for the
// user PIN gives "Incorrect user PIN. 3 attempts left.", and CKR_PIN_INCORRECT gives the same
// opening with "Please try again.". A result that matches no branch leaves the description empty,
// so with an empty prefix the caller receives an empty string and can turn to
// GetCryptokiErrorText.
wxString GetPINErrorText(CK_RV rv, bool isSOPIN, const wxString& prefix)
{
    // The opening and its continuation are translated as separate sentences, and the blank added
    // here joins them. The branches for length and for a locked PIN do not use it.
    const wxString opening = Translate(IncorrectPin.For(isSOPIN)) + " ";
    wxString description;
    // Low numbers are read as retry counts before anything else, although they overlap standard
    // results: 2 is also CKR_HOST_MEMORY and 3 is CKR_SLOT_ID_INVALID. Only results of calls that
    // report attempts this way belong here. The range check also guards the index: it keeps out
    // CKR_OK, whose slot 0 holds nullptr, and numbers past the last sentence, 14.
    if (rv >= TVL_CKR_PIN_RETRIES_01 && rv <= TVL_CKR_PIN_RETRIES_14)
        description = opening + Translate(RetrySentences[rv]);
    else if (rv == CKR_PIN_INCORRECT)
        description = opening + _("Please try again.");
    else if (rv == CKR_PIN_LEN_RANGE)
        description = Translate(PinLengthRange.For(isSOPIN));
    else if (rv == CKR_PIN_LOCKED)
        description = Translate(PinLocked.For(isSOPIN));
    // The prefix is added once for all branches, and so also when none of them matched.
    return WithPrefix(prefix, description);
}

// Sentence for a code from a certificate operation. An unknown code gives no text of its own,
// unlike the Cryptoki and thread functions, which fall back to a sentence showing the number; a
// caller that wants the number can add it with AppendErrorCode.
wxString GetCertificateErrorText(unsigned long code, const wxString& prefix)
{
    const char* text = FindText(CertificateErrorTexts, code);
    // nullptr must not reach Translate, so a code without a row becomes an empty string here.
    return WithPrefix(prefix, text ? Translate(text) : wxString());
}

// Works like GetCertificateErrorText but on its own table, so that 0x31 speaks of secret keys and
// not of certificates.
wxString GetSecretKeyErrorText(unsigned long code, const wxString& prefix)
{
    const char* text = FindText(SecretKeyErrorTexts, code);
    return WithPrefix(prefix, text ? Translate(text) : wxString());
}

// Sentence for a Cryptoki result by its standard meaning, without the vendor's retry counts: 2 is
// a lack of memory here, while GetPINErrorText reads it as two attempts left. The description is
// not empty for unknown results either; 0xB1, which has no row, gives "An unknown Cryptoki error
// has occurred. [0x000000B1]".
wxString GetCryptokiErrorText(CK_RV rv, const wxString& prefix)
{
    // The search compares the whole CK_RV; only the number printed in the fallback below is
    // reduced to 32 bits.
    const char* text = FindText(CryptokiErrorTexts, rv);
    // The fallback is translated first and formatted afterwards, so a translation has to keep the
    // %08X. The cast is needed because that specifier takes an unsigned int, while CK_RV is an
    // unsigned long.
    const wxString description =
        text ? Translate(text)
             : wxString::Format(_("An unknown Cryptoki error has occurred. [0x%08X]"),
                                static_cast<unsigned>(rv));
    return WithPrefix(prefix, description);
}

// Sentence for a failed wxThread operation. The enum value is converted to the table's code type
// for the search, and a value without a row is shown as a number, as in GetCryptokiErrorText.
wxString GetThreadErrorText(wxThreadError error, const wxString& prefix)
{
    const char* text = FindText(ThreadErrorTexts, static_cast<unsigned long>(error));
    const wxString description =
        text ? Translate(text)
             : wxString::Format(_("An unknown thread error has occurred. [0x%08X]"),
                                static_cast<unsigned>(error));
    // The description is not empty at this point, so the result has text even without a prefix.
    return WithPrefix(prefix, description);
}
