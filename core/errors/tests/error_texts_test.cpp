// The user's error sentences: exact English texts, the prefix rule, the
// fallbacks for unknown codes, and the Portuguese catalog.
#include "ErrorTexts.h"

#include "CatalogFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Compares the error sentences as whole UTF-8 strings, which S produces, so accented Portuguese
// letters are checked exactly too. The first tests run with no catalog loaded, where a lookup
// gives back its English key; their tables pair a code, and often a prefix, with the expected
// text. The last two run under the fixture, which installs the Portuguese catalog before the test
// body and removes it afterwards. The installed translations are process-wide, so without that
// removal a later English comparison would fail. StandardResults serves both halves: one test
// walks it for distinct sentences, another for translations.
std::string S(const wxString& text) { return text.utf8_string(); }

// The result value is itself the number of attempts left, so the loop variable is both the code
// passed in and the number expected in the text: 3 gives "Incorrect user PIN. 3 attempts left."
TEST(PinErrorText, RetryResultsNameTheAttemptsLeft)
{
    for (CK_RV left = TVL_CKR_PIN_RETRIES_01; left <= TVL_CKR_PIN_RETRIES_14; ++left) {
        // One attempt has its own wording, not the plural sentence with a 1 put into it.
        const std::string retry = left == 1 ? "Only 1 attempt left."
                                            : std::to_string(left) + " attempts left.";
        EXPECT_EQ(S(GetPINErrorText(left, false, "")), "Incorrect user PIN. " + retry);
        EXPECT_EQ(S(GetPINErrorText(left, true, "")), "Incorrect SO PIN. " + retry);
    }
    // 15 is the first value past the counted range and must give no text, not "15 attempts left."
    EXPECT_EQ(S(GetPINErrorText(15, false, "")), "");
}

TEST(PinErrorText, PinResultsAndPrefixRule)
{
    struct Case {
        CK_RV rv;
        bool isSO;
        const char* prefix;
        const char* expected;
    };
    // CKR_PIN_INCORRECT carries no count, so its sentence asks for another try, while the bare 3
    // is a counted result. The last row holds 0, the value of CKR_OK: success has no PIN sentence
    // either.
    const Case cases[] = {
        {CKR_PIN_INCORRECT, false, "", "Incorrect user PIN. Please try again."},
        {CKR_PIN_INCORRECT, true, "", "Incorrect SO PIN. Please try again."},
        {CKR_PIN_LEN_RANGE, false, "", "User PIN is too long or too short."},
        {CKR_PIN_LEN_RANGE, true, "", "SO PIN is too long or too short."},
        {CKR_PIN_LOCKED, false, "", "User PIN is locked and cannot be used."},
        {CKR_PIN_LOCKED, true, "Failed to login.", "Failed to login. SO PIN is locked and cannot be used."},
        {3, false, "Failed to login.", "Failed to login. Incorrect user PIN. 3 attempts left."},
        // Unknown results: empty, but a prefix still gets its blank.
        {CKR_DEVICE_ERROR, false, "", ""},
        {CKR_DEVICE_ERROR, false, "P", "P "},
        {0, true, "", ""},
    };
    // The rows share one expectation, so the code is added in hexadecimal to tell which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(S(GetPINErrorText(c.rv, c.isSO, c.prefix)), c.expected) << std::hex << c.rv;
}

TEST(CertificateAndSecretKeyErrorText, KnownCodesAndEmptyOtherwise)
{
    struct Case {
        unsigned long code;
        const char* expected;
    };
    // Neighbours of the known codes are listed as well: 0xFFFF0000 and 0xFFFF000A enclose the
    // range 0xFFFF0001 to 0xFFFF0009, and 0x30 lies just below 0x31. A range that is off by one
    // shows up here.
    const Case certificate[] = {
        {0x20, "The password is incorrect."},
        {0x31, "Token already has the maximum number of certificates."},
        {CERTERR_CERTIFICATE_NOT_FOUND, "Certificate is not found."},
        {CERTERR_PUBLIC_KEY_NOT_FOUND, "Public key is not found."},
        {CERTERR_PRIVATE_KEY_NOT_FOUND, "Private key is not found."},
        {CERTERR_NO_MATCHING_PUBLIC_KEY, "Matching public key does not exist."},
        {CERTERR_NO_MATCHING_PRIVATE_KEY, "Matching private key does not exist."},
        {CERTERR_INVALID_CERTIFICATE_ID, "Certificate ID is invalid."},
        {CERTERR_INVALID_CERTIFICATE_DATA, "Certificate data is invalid."},
        {CERTERR_INVALID_FILE_ATTRIBUTES, "Certificate file has invalid attributes."},
        {CERTERR_CANNOT_OPEN_FILE, "Unable to open the specified file."},
        {0xFFFF0000, ""},
        {0xFFFF000A, ""},
        {0x30, ""},
    };
    for (const Case& c : certificate)
        EXPECT_EQ(S(GetCertificateErrorText(c.code, "")), c.expected) << std::hex << c.code;
    EXPECT_EQ(S(GetCertificateErrorText(0x20, "Import failed.")), "Import failed. The password is incorrect.");
    EXPECT_EQ(S(GetCertificateErrorText(0x99, "Import failed.")), "Import failed. ");

    // The same number reads differently in the two functions: 0x31 speaks of secret keys here and
    // of certificates above, and 0x20 has no secret key sentence. A caller therefore picks the
    // function by the operation that failed, not by the code.
    EXPECT_EQ(S(GetSecretKeyErrorText(0x31, "")), "Token already has the maximum number of secret keys.");
    EXPECT_EQ(S(GetSecretKeyErrorText(0x20, "")), "");
    EXPECT_EQ(S(GetSecretKeyErrorText(0x20, "P")), "P ");
}

TEST(ThreadErrorText, KnownErrorsAndNumberedFallback)
{
    EXPECT_EQ(S(GetThreadErrorText(wxTHREAD_NO_RESOURCE, "")),
              "There were insufficient resources to create a new thread.");
    EXPECT_EQ(S(GetThreadErrorText(wxTHREAD_RUNNING, "Busy.")), "Busy. The thread is already running.");
    // wxTHREAD_NO_ERROR has no sentence of its own. It takes the same fallback as
    // wxTHREAD_MISC_ERROR, which prints the enumerator's value as eight hexadecimal digits, here 0
    // and 5.
    EXPECT_EQ(S(GetThreadErrorText(wxTHREAD_NO_ERROR, "")),
              "An unknown thread error has occurred. [0x00000000]");
    EXPECT_EQ(S(GetThreadErrorText(wxTHREAD_MISC_ERROR, "")),
              "An unknown thread error has occurred. [0x00000005]");
}

// Every PKCS#11 v2.20 result, by the standard header's names, except
// CKR_SESSION_COUNT and CKR_VENDOR_DEFINED.
const CK_RV StandardResults[] = {
    CKR_OK, CKR_CANCEL, CKR_HOST_MEMORY, CKR_SLOT_ID_INVALID, CKR_GENERAL_ERROR,
    CKR_FUNCTION_FAILED, CKR_ARGUMENTS_BAD, CKR_NO_EVENT, CKR_NEED_TO_CREATE_THREADS,
    CKR_CANT_LOCK, CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID,
    CKR_ATTRIBUTE_VALUE_INVALID, CKR_DATA_INVALID, CKR_DATA_LEN_RANGE, CKR_DEVICE_ERROR,
    CKR_DEVICE_MEMORY, CKR_DEVICE_REMOVED, CKR_ENCRYPTED_DATA_INVALID,
    CKR_ENCRYPTED_DATA_LEN_RANGE, CKR_FUNCTION_CANCELED, CKR_FUNCTION_NOT_PARALLEL,
    CKR_FUNCTION_NOT_SUPPORTED, CKR_KEY_HANDLE_INVALID, CKR_KEY_SIZE_RANGE,
    CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_NOT_NEEDED, CKR_KEY_CHANGED, CKR_KEY_NEEDED,
    CKR_KEY_INDIGESTIBLE, CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_KEY_NOT_WRAPPABLE,
    CKR_KEY_UNEXTRACTABLE, CKR_MECHANISM_INVALID, CKR_MECHANISM_PARAM_INVALID,
    CKR_OBJECT_HANDLE_INVALID, CKR_OPERATION_ACTIVE, CKR_OPERATION_NOT_INITIALIZED,
    CKR_PIN_INCORRECT, CKR_PIN_INVALID, CKR_PIN_LEN_RANGE, CKR_PIN_EXPIRED, CKR_PIN_LOCKED,
    CKR_SESSION_CLOSED, CKR_SESSION_HANDLE_INVALID, CKR_SESSION_PARALLEL_NOT_SUPPORTED,
    CKR_SESSION_READ_ONLY, CKR_SESSION_EXISTS, CKR_SESSION_READ_ONLY_EXISTS,
    CKR_SESSION_READ_WRITE_SO_EXISTS, CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE,
    CKR_TEMPLATE_INCOMPLETE, CKR_TEMPLATE_INCONSISTENT, CKR_TOKEN_NOT_PRESENT,
    CKR_TOKEN_NOT_RECOGNIZED, CKR_TOKEN_WRITE_PROTECTED, CKR_UNWRAPPING_KEY_HANDLE_INVALID,
    CKR_UNWRAPPING_KEY_SIZE_RANGE, CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT,
    CKR_USER_ALREADY_LOGGED_IN, CKR_USER_NOT_LOGGED_IN, CKR_USER_PIN_NOT_INITIALIZED,
    CKR_USER_TYPE_INVALID, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, CKR_USER_TOO_MANY_TYPES,
    CKR_WRAPPED_KEY_INVALID, CKR_WRAPPED_KEY_LEN_RANGE, CKR_WRAPPING_KEY_HANDLE_INVALID,
    CKR_WRAPPING_KEY_SIZE_RANGE, CKR_WRAPPING_KEY_TYPE_INCONSISTENT,
    CKR_RANDOM_SEED_NOT_SUPPORTED, CKR_RANDOM_NO_RNG, CKR_DOMAIN_PARAMS_INVALID,
    CKR_BUFFER_TOO_SMALL, CKR_SAVED_STATE_INVALID, CKR_INFORMATION_SENSITIVE,
    CKR_STATE_UNSAVEABLE, CKR_CRYPTOKI_NOT_INITIALIZED, CKR_CRYPTOKI_ALREADY_INITIALIZED,
    CKR_MUTEX_BAD, CKR_MUTEX_NOT_LOCKED, CKR_FUNCTION_REJECTED,
};

TEST(CryptokiErrorText, EveryStandardResultHasItsOwnSentence)
{
    // Adding or dropping a result in the table stops the build until this number is changed with
    // it.
    static_assert(std::size(StandardResults) == 84);
    std::set<std::string> sentences;
    for (CK_RV rv : StandardResults) {
        const std::string text = S(GetCryptokiErrorText(rv, ""));
        EXPECT_FALSE(text.empty()) << std::hex << rv;
        // A result without a sentence would get the numbered fallback, which is neither empty nor
        // a duplicate, since it contains the code. Only this search notices it.
        EXPECT_EQ(text.find("unknown Cryptoki error"), std::string::npos) << std::hex << rv;
        sentences.insert(text);
    }
    // The set stores equal sentences once, so two results sharing a text would leave fewer than 84
    // entries.
    EXPECT_EQ(sentences.size(), std::size(StandardResults));
}

TEST(CryptokiErrorText, ExactSentencesFallbacksAndPrefix)
{
    struct Case {
        CK_RV rv;
        const char* prefix;
        const char* expected;
    };
    // Small values show the difference from GetPINErrorText: 4 means four attempts left there but
    // is unknown here. CKR_SESSION_COUNT has a standard name yet also takes the numbered fallback,
    // which is why StandardResults leaves it out.
    const Case cases[] = {
        {CKR_OK, "", "The function executed successfully."},
        {CKR_CANCEL, "", "The function was aborted."},
        // The vendor's retry results read as the standard codes here.
        {2, "", "The system has insufficient memory to perform the requested function."},
        {CKR_PIN_LOCKED, "", "The specified PIN is \"locked\", and cannot be used."},
        {CKR_RANDOM_SEED_NOT_SUPPORTED, "",
         "The token''s random number generator does not accept seeding from an application."},
        {CKR_FUNCTION_REJECTED, "", "The signature request is rejected by the user."},
        {TVL_CKR_CLEAR_CARD_DISABLED, "",
         "The zeroize user data function for the token has been permanently disabled."},
        {4, "", "An unknown Cryptoki error has occurred. [0x00000004]"},
        {CKR_SESSION_COUNT, "", "An unknown Cryptoki error has occurred. [0x000000B1]"},
        {CKR_VENDOR_DEFINED, "", "An unknown Cryptoki error has occurred. [0x80000000]"},
        {CKR_DEVICE_REMOVED, "Failed to log out.", "Failed to log out. The token was removed from its slot."},
        {0x33, "Failed.", "Failed. An unknown Cryptoki error has occurred. [0x00000033]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(GetCryptokiErrorText(c.rv, c.prefix)), c.expected) << std::hex << c.rv;
}

TEST(ErrorCodeFormatting, BracketsJoinAndPrefix)
{
    EXPECT_EQ(S(FormatErrorCode(0x30, "")), "(Error: 0x00000030)");
    EXPECT_EQ(S(FormatErrorCode(0xFFFF0001, "Import")), "(Import Error: 0xFFFF0001)");
    EXPECT_EQ(S(AppendErrorCode("Failed.", 0x30, "")), "Failed. (Error: 0x00000030)");
    // The lower-case literal shows the fixed format: 0xab is padded to eight digits and printed in
    // capitals, as 0x000000AB.
    EXPECT_EQ(S(AppendErrorCode("Failed.", 0xab, "P")), "Failed. (P Error: 0x000000AB)");
    EXPECT_EQ(S(JoinMessages("First.", "Second.")), "First. Second.");
    // The blank does not depend on the texts, so two empty ones still give a string of length one.
    // A caller that wants no stray blank has to test for empty texts before joining.
    EXPECT_EQ(S(JoinMessages("", "")), " ");
}

// With the compiled Portuguese catalog: the sentences are translated, the
// codes, brackets and joining blanks are not.
using PortugueseErrorTexts = tovrik::test::PortugueseCatalogFixture;

// Covers the counted, singular and fallback forms, because each is put together differently. In
// the counted one the number moves inside the sentence, "Restam 3 tentativas.", so the translation
// must be able to place it.
TEST_F(PortugueseErrorTexts, SentencesTranslatedCodesKept)
{
    EXPECT_EQ(S(GetPINErrorText(3, false, "")), "PIN do usuário incorreto. Restam 3 tentativas.");
    EXPECT_EQ(S(GetPINErrorText(1, true, "")), "PIN do SO incorreto. Resta apenas 1 tentativa.");
    EXPECT_EQ(S(GetCryptokiErrorText(CKR_PIN_LOCKED, "")),
              "O PIN especificado está \"bloqueado\" e não pode ser usado.");
    EXPECT_EQ(S(GetCryptokiErrorText(0xB1, "")), "Ocorreu um erro desconhecido do Cryptoki. [0x000000B1]");
    EXPECT_EQ(S(GetThreadErrorText(wxTHREAD_NO_ERROR, "")),
              "Ocorreu um erro desconhecido de thread. [0x00000000]");
    // The word inside the brackets is translated, so code that searches a shown message for
    // "Error:" would miss it under this catalog.
    EXPECT_EQ(S(FormatErrorCode(0x30, "")), "(Erro: 0x00000030)");
    EXPECT_EQ(S(GetCertificateErrorText(CERTERR_CANNOT_OPEN_FILE, "X")),
              "X Não foi possível abrir o arquivo especificado.");
}

// A text missing from the catalog comes back in English, so a translated text must differ from its
// English form. EnglishOf unloads the catalog, produces the text and installs the catalog again
// before returning, so the two arguments may be evaluated in either order and the next round
// starts with Portuguese loaded.
TEST_F(PortugueseErrorTexts, EveryTextOfTheTablesIsTranslated)
{
    for (CK_RV rv : StandardResults)
        EXPECT_NE(GetCryptokiErrorText(rv, ""), EnglishOf([&] { return GetCryptokiErrorText(rv, ""); }))
            << std::hex << rv;
    // Both roles are walked because the user and SO sentences differ, which makes 28 texts for the
    // 14 counts.
    for (CK_RV rv = 1; rv <= 14; ++rv)
        for (bool so : {false, true})
            EXPECT_NE(GetPINErrorText(rv, so, ""), EnglishOf([&] { return GetPINErrorText(rv, so, ""); }));
    // The bounds are CERTERR_CERTIFICATE_NOT_FOUND and CERTERR_CANNOT_OPEN_FILE. A code added
    // after them needs the upper bound raised, or its translation goes unchecked.
    for (unsigned long code = 0xFFFF0001; code <= 0xFFFF0009; ++code)
        EXPECT_NE(GetCertificateErrorText(code, ""),
                  EnglishOf([&] { return GetCertificateErrorText(code, ""); }));
}

}  // namespace
