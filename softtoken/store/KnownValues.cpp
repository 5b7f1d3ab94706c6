/*
 * Answers whether a call name, a result value or a model name is one the module knows, by scanning
 * constant tables. The tables are built at compile time and never change, so the lookups share no
 * mutable state and need no set-up or order of calls. Call names must match exactly, results are
 * matched by range, and model names are matched without regard to case.
 */
#include "KnownValues.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace softtoken {

namespace {

// The standard results as ranges of consecutive values (PKCS#11 v2.20).
struct ResultRange {
    // Both ends belong to the range, so a result that stands alone is listed with the same value
    // twice.
    CK_RV first, last;
};

// A range may only span values that are all assigned, because everything between its ends counts
// as known. The order of the rows does not matter to the scan in isKnownResult.
constexpr ResultRange kStandardResults[] = {
    {CKR_OK, CKR_SLOT_ID_INVALID},
    {CKR_GENERAL_ERROR, CKR_CANT_LOCK},
    {CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_VALUE_INVALID},
    {CKR_DATA_INVALID, CKR_DATA_LEN_RANGE},
    {CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED},
    {CKR_ENCRYPTED_DATA_INVALID, CKR_ENCRYPTED_DATA_LEN_RANGE},
    {CKR_FUNCTION_CANCELED, CKR_FUNCTION_NOT_PARALLEL},
    {CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
    {CKR_KEY_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID},
    {CKR_KEY_SIZE_RANGE, CKR_KEY_UNEXTRACTABLE},
    {CKR_MECHANISM_INVALID, CKR_MECHANISM_PARAM_INVALID},
    {CKR_OBJECT_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID},
    {CKR_OPERATION_ACTIVE, CKR_OPERATION_NOT_INITIALIZED},
    {CKR_PIN_INCORRECT, CKR_PIN_LOCKED},
    {CKR_SESSION_CLOSED, CKR_SESSION_CLOSED},
    {CKR_SESSION_COUNT, CKR_SESSION_COUNT},
    {CKR_SESSION_HANDLE_INVALID, CKR_SESSION_HANDLE_INVALID},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, CKR_SESSION_READ_WRITE_SO_EXISTS},
    {CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE},
    {CKR_TEMPLATE_INCOMPLETE, CKR_TEMPLATE_INCONSISTENT},
    {CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_WRITE_PROTECTED},
    {CKR_UNWRAPPING_KEY_HANDLE_INVALID, CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT},
    {CKR_USER_ALREADY_LOGGED_IN, CKR_USER_TOO_MANY_TYPES},
    {CKR_WRAPPED_KEY_INVALID, CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, CKR_RANDOM_NO_RNG},
    {CKR_DOMAIN_PARAMS_INVALID, CKR_DOMAIN_PARAMS_INVALID},
    {CKR_BUFFER_TOO_SMALL, CKR_BUFFER_TOO_SMALL},
    {CKR_SAVED_STATE_INVALID, CKR_SAVED_STATE_INVALID},
    {CKR_INFORMATION_SENSITIVE, CKR_INFORMATION_SENSITIVE},
    {CKR_STATE_UNSAVEABLE, CKR_STATE_UNSAVEABLE},
    {CKR_CRYPTOKI_NOT_INITIALIZED, CKR_CRYPTOKI_ALREADY_INITIALIZED},
    {CKR_MUTEX_BAD, CKR_MUTEX_NOT_LOCKED},
    {CKR_FUNCTION_REJECTED, CKR_FUNCTION_REJECTED},
};

// The vendor's wrong-PIN results: the attempts left.
constexpr CK_RV kLargestRetryResult = 14;

// Constant tables: a process may end while a call still reads them.
constexpr std::string_view kKnownCalls[] = {
        "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo",
        "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN", "C_OpenSession",
        "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState", "C_SetOperationState",
        "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject", "C_GetObjectSize",
        "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
        "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit", "C_Decrypt",
        "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate", "C_DigestKey",
        "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_SignRecoverInit",
        "C_SignRecover", "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit",
        "C_VerifyRecover", "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate",
        "C_DecryptVerifyUpdate", "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey",
        "C_SeedRandom", "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent",
        "C_TVL_SetTokenLabel", "C_TVL_UnblockUserPIN", "C_TVL_InitToken", "C_TVL_LoadCert",
        "C_TVL_GetSerialNumber", "C_TVL_RefreshTokenFlag", "C_TVL_Login", "C_TVL_GetPinMinMax",
        "C_TVL_FindPriPubKey", "C_TVL_IsTokenReady"};

constexpr std::string_view kKnownModels[] = {"Vexo5-64", "Vexo5-32", "LMT64", "LMT32"};

} // namespace

// The comparison is by content and case-sensitive. A call added to the library stays unknown here
// until its name is in the table.
bool isKnownCall(const std::string& name) {
    return std::find(std::begin(kKnownCalls), std::end(kKnownCalls), name) != std::end(kKnownCalls);
}

bool isKnownResult(CK_RV rv) {
    // Values 0 to 14 pass here even where the standard assigns none, such as 4, and so does
    // everything from CKR_VENDOR_DEFINED up. Other values need a range: 0xA4 (CKR_PIN_LOCKED) is
    // found, while 0xA5 lies in the gap before CKR_SESSION_CLOSED and is unknown.
    if (rv <= kLargestRetryResult || rv >= CKR_VENDOR_DEFINED) return true;
    return std::any_of(std::begin(kStandardResults), std::end(kStandardResults),
                       [rv](const ResultRange& range) { return rv >= range.first && rv <= range.last; });
}

// The span refers to a table with static lifetime, so callers may keep it.
std::span<const std::string_view> knownModels() { return kKnownModels; }

bool isKnownModel(const std::string& model) {
    return std::any_of(std::begin(kKnownModels), std::end(kKnownModels), [&](std::string_view known) {
        // The sizes are compared first because std::equal reads as many characters from model as
        // known has, and would run past the end of a shorter one. It also rules out prefixes:
        // "lmt32" matches "LMT32", but "LMT" matches nothing. The casts keep negative char values
        // away from std::tolower, for which they are undefined.
        return known.size() == model.size() &&
               std::equal(known.begin(), known.end(), model.begin(),
                          [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
    });
}

} // namespace softtoken
