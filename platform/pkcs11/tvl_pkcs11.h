/*
 * tvl_pkcs11.h - the vendor's extended PKCS#11 function list.
 *
 * The vendor library hands out, through C_GetFunctionList, the standard
 * PKCS#11 v2.20 function list followed directly by ten vendor entry points.
 * Everything here uses the platform's native PKCS#11 ABI (on Linux x86-64:
 * 8-byte CK_ULONG, natural alignment, no packing), so that the utility, the
 * key storage provider and the software token all compile the same layout.
 *
 * Vendor constants are unsigned long literals: CK_ULONG is 64 bits here and
 * ~0UL would collide with CK_UNAVAILABLE_INFORMATION.
 */
#ifndef TVL_PKCS11_H
#define TVL_PKCS11_H

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of C_TVL_Login and C_TVL_UnblockUserPIN: wrong PIN, N attempts left. */
#define TVL_CKR_PIN_RETRIES_01 0x00000001UL
#define TVL_CKR_PIN_RETRIES_14 0x0000000EUL
/* The token's clear-card (zeroize user data) function is permanently disabled. */
#define TVL_CKR_CLEAR_CARD_DISABLED 0xFFFFFFFFUL

/* One-byte key index of a public or private key object. */
#define TVL_CKA_KEY_INDEX 0x80000002UL
/* One-byte flag on the one certificate that is the logon default. */
#define TVL_CKA_LOGON_DEFAULT 0x80000003UL
/* Attribute under which a four-byte secret key type is passed at creation. */
#define TVL_CKA_SECRET_KEY_TYPE 0xFFFFFFFFUL

/* Buffer sizes the callers use for the texts they hand to the library. */
#define TVL_PIN_BUFFER_SIZE 32
#define TVL_LABEL_BUFFER_SIZE 128
#define TVL_PATH_BUFFER_SIZE 1000
#define TVL_PASSWORD_BUFFER_SIZE 100
#define TVL_SERIAL_BUFFER_SIZE 32

/* Parameter block of C_TVL_InitToken. The buffers belong to the caller. */
typedef struct CK_TVL_INIT_TOKEN_PARAMS {
    CK_BYTE_PTR pLabel;        /* zeroed 128-byte buffer, NUL-terminated label */
    CK_BYTE_PTR pUserPin;      /* zeroed 32-byte buffer */
    CK_ULONG ulUserPinLen;     /* character count */
    CK_ULONG ulUserPinErrorLimit;
    CK_ULONG ulUserPinMaxLen;
    CK_ULONG ulUserPinMinLen;
    CK_BYTE_PTR pSoPin;        /* zeroed 32-byte buffer */
    CK_ULONG ulSoPinLen;       /* character count */
    CK_ULONG ulSoPinErrorLimit;
    CK_ULONG ulSoPinMaxLen;
    CK_ULONG ulSoPinMinLen;
    CK_ULONG ulMaxRsaKeyPairs;
    CK_BYTE bClearCard;        /* 1: zeroize user data as part of the initialization */
} CK_TVL_INIT_TOKEN_PARAMS;

typedef CK_RV (*CK_C_TVL_SetTokenLabel)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLabel,
                                        CK_ULONG ulLabelLen);
typedef CK_RV (*CK_C_TVL_UnblockUserPIN)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSoPin,
                                         CK_ULONG ulSoPinLen, CK_BYTE_PTR pNewUserPin,
                                         CK_ULONG ulNewUserPinLen);
typedef CK_RV (*CK_C_TVL_InitToken)(CK_BYTE nsh1Flag, CK_SLOT_ID slotID,
                                    CK_TVL_INIT_TOKEN_PARAMS *pParams);
typedef CK_RV (*CK_C_TVL_LoadCert)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pFilePath,
                                   CK_BYTE_PTR pPassword, CK_ULONG ulPasswordLen);
typedef CK_RV (*CK_C_TVL_GetSerialNumber)(CK_SLOT_ID slotID, CK_BYTE_PTR pSerial);
typedef CK_RV (*CK_C_TVL_RefreshTokenFlag)(CK_SLOT_ID slotID);
typedef CK_RV (*CK_C_TVL_Login)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                                CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
typedef CK_RV (*CK_C_TVL_GetPinMinMax)(CK_ULONG selector, CK_SLOT_ID slotID,
                                       CK_TOKEN_INFO_PTR pInfo);
typedef CK_RV (*CK_C_TVL_FindPriPubKey)(CK_SESSION_HANDLE hSession, CK_ULONG direction,
                                        CK_ULONG keyIndex, CK_BYTE_PTR pPairIndex);
typedef CK_RV (*CK_C_TVL_IsTokenReady)(CK_SLOT_ID slotID, CK_VOID_PTR pReserved);

/*
 * The extended list: the standard list (version and 68 entry points) first,
 * so a pointer to it is also a valid CK_FUNCTION_LIST pointer, then the ten
 * vendor entry points at list positions 68 to 77.
 */
typedef struct CK_TVL_FUNCTION_LIST {
    CK_FUNCTION_LIST standard;
    CK_C_TVL_SetTokenLabel C_TVL_SetTokenLabel;       /* 68 */
    CK_C_TVL_UnblockUserPIN C_TVL_UnblockUserPIN;     /* 69 */
    CK_C_TVL_InitToken C_TVL_InitToken;               /* 70 */
    CK_C_TVL_LoadCert C_TVL_LoadCert;                 /* 71 */
    CK_C_TVL_GetSerialNumber C_TVL_GetSerialNumber;   /* 72 */
    CK_C_TVL_RefreshTokenFlag C_TVL_RefreshTokenFlag; /* 73 */
    CK_C_TVL_Login C_TVL_Login;                       /* 74 */
    CK_C_TVL_GetPinMinMax C_TVL_GetPinMinMax;         /* 75 */
    CK_C_TVL_FindPriPubKey C_TVL_FindPriPubKey;       /* 76 */
    CK_C_TVL_IsTokenReady C_TVL_IsTokenReady;         /* 77 */
} CK_TVL_FUNCTION_LIST;

typedef CK_TVL_FUNCTION_LIST *CK_TVL_FUNCTION_LIST_PTR;

#ifdef __cplusplus
}
#endif

#endif /* TVL_PKCS11_H */
