/*
 * cng.h - the key storage interface as our provider sees it.
 *
 * The provider keeps the platform's data model at its interface: 16-bit
 * UTF-16 characters, 32-bit DWORD/LONG, pointer-sized handles. Everything
 * the provider and its callers exchange is declared here, so that the
 * provider, the test router and the Linux layers compile one layout.
 */
#ifndef TOVRIK_CNG_H
#define TOVRIK_CNG_H

#include <cstddef>
#include <cstdint>

/* ---- basic types ---------------------------------------------------- */
typedef uint8_t BYTE;
typedef BYTE *PBYTE;
typedef uint8_t UCHAR;
typedef UCHAR *PUCHAR;
typedef uint16_t USHORT;
/* Built on uint32_t because unsigned long, the usual base of this type on Windows, has 64 bits on
   64-bit Linux and would change every structure below. */
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int32_t BOOL;
/* Wide enough to carry an address, so a handle can be a pointer cast to an integer; a DWORD would
   cut it in half on a 64-bit build. */
typedef uintptr_t ULONG_PTR;
typedef intptr_t INT_PTR;
typedef void *PVOID;
typedef void *HANDLE;
/* wchar_t has 32 bits on Linux, so texts for this interface need u"..." literals; L"..." does not
   convert to LPCWSTR. */
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef const char *LPCSTR;
/* SECURITY_STATUS, NTSTATUS and HRESULT are one type to the compiler. It accepts a status of one
   family where another is expected, and functions cannot be overloaded on them. */
typedef LONG SECURITY_STATUS;
typedef LONG NTSTATUS;
typedef LONG HRESULT;
/* Pointers to distinct, undefined structures: an HWND passed as an HICON fails to compile, while
   HANDLE, being void *, accepts any of them. */
typedef struct HWND__ *HWND;
typedef struct HICON__ *HICON;
typedef struct HKEY__ *HKEY;
typedef struct HMODULE__ *HMODULE;
typedef DWORD COLORREF;
typedef uint32_t ALG_ID;

#ifndef TRUE
/* Guarded because other headers may define the same macro first. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define WINAPI

/* These checks stop the build when a base type changes size, before callers and provider can
   disagree about field offsets. */
static_assert(sizeof(WCHAR) == 2, "the interface uses UTF-16 code units");
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4, "32-bit DWORD and LONG");

/* Red goes in the lowest byte, the reverse of the usual RRGGBB notation: RGB(0x12, 0x34, 0x56)
   gives 0x00563412. */
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}

/* ---- handles -------------------------------------------------------- */
typedef ULONG_PTR NCRYPT_HANDLE;
/* Provider, key and secret handles are the same integer type, so swapping hProvider and hKey in a
   call compiles without complaint. */
typedef ULONG_PTR NCRYPT_PROV_HANDLE;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;
typedef ULONG_PTR NCRYPT_SECRET_HANDLE;
/* A pointer, unlike the integer handles above; BCrypt.cpp fills it with the address of a static
   object and compares against that on close. */
typedef PVOID BCRYPT_ALG_HANDLE;

/* ---- status codes --------------------------------------------------- */
#define ERROR_SUCCESS 0L
/* The plain literal is above the range of int and would be unsigned. The cast makes it the same
   negative 32-bit value that a SECURITY_STATUS holds, so the two also compare equal after widening
   to 64 bits. */
#define NTE_BAD_KEY ((SECURITY_STATUS)0x80090003)
#define NTE_BAD_DATA ((SECURITY_STATUS)0x80090005)
#define NTE_BAD_SIGNATURE ((SECURITY_STATUS)0x80090006)
#define NTE_BAD_FLAGS ((SECURITY_STATUS)0x80090009)
#define NTE_BAD_KEY_STATE ((SECURITY_STATUS)0x8009000B)
#define NTE_NO_MEMORY ((SECURITY_STATUS)0x8009000E)
#define NTE_EXISTS ((SECURITY_STATUS)0x8009000F)
#define NTE_PERM ((SECURITY_STATUS)0x80090010)
#define NTE_NOT_FOUND ((SECURITY_STATUS)0x80090011)
#define NTE_BAD_KEYSET ((SECURITY_STATUS)0x80090016)
#define NTE_PROVIDER_DLL_FAIL ((SECURITY_STATUS)0x8009001D)
#define NTE_FAIL ((SECURITY_STATUS)0x80090020)
#define NTE_SILENT_CONTEXT ((SECURITY_STATUS)0x80090022)
#define NTE_INVALID_HANDLE ((SECURITY_STATUS)0x80090026)
#define NTE_INVALID_PARAMETER ((SECURITY_STATUS)0x80090027)
#define NTE_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090028)
#define NTE_NOT_SUPPORTED ((SECURITY_STATUS)0x80090029)
#define NTE_NO_MORE_ITEMS ((SECURITY_STATUS)0x8009002A)
#define NTE_INTERNAL_ERROR ((SECURITY_STATUS)0x8009002D)

/* Win32 errors used as results or produced by the Linux layers. */
#define ERROR_FILE_NOT_FOUND 2L
/* These codes are small positive numbers, unlike the negative NTE_ ones. A test for "status < 0"
   would take ERROR_CANCELLED, 1223, for success; compare with ERROR_SUCCESS instead. */
#define ERROR_INVALID_PARAMETER 87L
/* Too small a buffer has a code in each family: this group's ERROR_INSUFFICIENT_BUFFER,
   NTE_BUFFER_TOO_SMALL and STATUS_BUFFER_TOO_SMALL. Their values differ, so a check must use the
   one of the layer that answered. */
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BAD_ARGUMENTS 160L
#define ERROR_MORE_DATA 234L
#define ERROR_CANCELLED 1223L
#define ERROR_LOGON_FAILURE 1326L
#define ERROR_ACCOUNT_DISABLED 1331L
#define ERROR_FUNCTION_FAILED 1627L
#define ERROR_UNSUPPORTED_TYPE 1630L
#define ERROR_NOT_ENOUGH_MEMORY 8L

/* Smart-card codes. */
#define SCARD_S_SUCCESS 0L
/* Cancelling has two codes here, this one and SCARD_W_CANCELLED_BY_USER, and ERROR_CANCELLED among
   the Win32 errors. Code that looks for one does not catch the others. */
#define SCARD_E_CANCELLED ((LONG)0x80100002)
#define SCARD_E_INVALID_PARAMETER ((LONG)0x80100004)
#define SCARD_E_NO_MEMORY ((LONG)0x80100006)
#define SCARD_E_NO_SERVICE ((LONG)0x8010001D)
#define SCARD_E_NO_READERS_AVAILABLE ((LONG)0x8010002E)
#define SCARD_W_WRONG_CHV ((LONG)0x8010006B)
#define SCARD_W_CHV_BLOCKED ((LONG)0x8010006C)
#define SCARD_W_CANCELLED_BY_USER ((LONG)0x8010006E)

/* NTSTATUS values. */
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
/* The failures in this group start with 0xC. They share names but not values with the NTE_ codes:
   STATUS_INVALID_HANDLE is 0xC0000008, NTE_INVALID_HANDLE 0x80090026, so a status has to be
   translated before it crosses from one interface to the other. */
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009A)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BB)
#define STATUS_INVALID_SIGNATURE ((NTSTATUS)0xC000A000)

/* ---- flags ---------------------------------------------------------- */
#define NCRYPT_NO_PADDING_FLAG 0x00000001
#define NCRYPT_PAD_PKCS1_FLAG 0x00000002
#define NCRYPT_PAD_OAEP_FLAG 0x00000004
#define NCRYPT_PAD_PSS_FLAG 0x00000008
/* Same bits as NCRYPT_PAD_PKCS1_FLAG and NCRYPT_PAD_PSS_FLAG, so one test of dwFlags serves
   callers using either spelling. */
#define BCRYPT_PAD_PKCS1 0x00000002
#define BCRYPT_PAD_PSS 0x00000008
/* Shares 0x00000008 with the PSS padding flag. What the bit means depends on the function that
   receives it, so a flag check must be written for each function and not for the whole set. */
#define NCRYPT_NO_KEY_VALIDATION 0x00000008
#define NCRYPT_MACHINE_KEY_FLAG 0x00000020
#define NCRYPT_SILENT_FLAG 0x00000040
#define NCRYPT_OVERWRITE_KEY_FLAG 0x00000080
#define NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG 0x00000200
#define NCRYPT_DO_NOT_FINALIZE_FLAG 0x00000400
#define NCRYPT_PERSIST_ONLY_FLAG 0x40000000
/* Too large for int, so this literal is unsigned; keep it in a DWORD, since in a LONG it would
   turn negative. */
#define NCRYPT_PERSIST_FLAG 0x80000000

/* Bits of two different properties: decrypt and signing belong to the key usage, plaintext export
   to the export policy. Signing and plaintext export are both 2, so a value read from one property
   must not be tested with the other's names. */
#define NCRYPT_ALLOW_DECRYPT_FLAG 0x00000001
#define NCRYPT_ALLOW_SIGNING_FLAG 0x00000002
#define NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG 0x00000002

/* The implementation type is a sum of bits: a removable hardware device reports 0x1 | 0x8 = 0x9. */
#define NCRYPT_IMPL_HARDWARE_FLAG 0x00000001
#define NCRYPT_IMPL_REMOVABLE_FLAG 0x00000008
#define NCRYPT_IMPL_HARDWARE_RNG_FLAG 0x00000010

/* A mask for dwAlgOperations, where several kinds can be asked for at once: asymmetric encryption
   and signature together are 0x4 | 0x10 = 0x14. */
#define NCRYPT_CIPHER_OPERATION 0x00000001
#define NCRYPT_HASH_OPERATION 0x00000002
#define NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION 0x00000004
#define NCRYPT_SECRET_AGREEMENT_OPERATION 0x00000008
#define NCRYPT_SIGNATURE_OPERATION 0x00000010
#define NCRYPT_RNG_OPERATION 0x00000020

/* An identifier and not a mask: 3 does not mean 1 and 2 combined, so compare it with ==. */
#define NCRYPT_ASYMMETRIC_ENCRYPTION_INTERFACE 3

/* ---- limits and miscellaneous constants ----------------------------- */
#define NCRYPT_MAX_PROPERTY_NAME 64
/* Counts characters including the terminator, which leaves 259 for the path itself; a WCHAR buffer
   of this length takes 520 bytes. */
#define MAX_PATH 260
#define NCRYPTBUFFER_VERSION 0
#define NCRYPTBUFFER_PKCS_KEY_NAME 45
/* Legacy key specs for dwLegacyKeySpec; 0 there means that the key has none. */
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
#define CALG_RSA_KEYX 0x0000A400
#define CALG_RSA_SIGN 0x00002400
/* The three magics differ only in their top byte (0x31, 0x32, 0x33). The magic tells a reader
   which parts follow the header, so it has to be checked before the lengths are used. */
#define BCRYPT_RSAPUBLIC_MAGIC 0x31415352
#define BCRYPT_RSAPRIVATE_MAGIC 0x32415352
#define BCRYPT_RSAFULLPRIVATE_MAGIC 0x33415352
/* Protected memory is handled in whole blocks, so lengths are rounded up to a multiple of 16: 20
   bytes of data need a 32-byte buffer. */
#define CRYPTPROTECTMEMORY_BLOCK_SIZE 16
#define CRYPTPROTECTMEMORY_SAME_PROCESS 0x00
#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000
#define SCARD_SCOPE_USER 0
/* Stands in a length argument as 0xFFFFFFFF and asks the callee to allocate. It must be recognised
   before the length is used as a size; widened to size_t it is 4294967295, not the type's maximum. */
#define SCARD_AUTOALLOCATE ((DWORD)-1)
typedef ULONG_PTR SCARDCONTEXT;

/* Dialog results and command codes. */
#define IDOK 1
#define IDCANCEL 2
/* Zero is a real notification code here, so it cannot double as "no notification". */
#define BN_CLICKED 0
#define CBN_DROPDOWN 7
#define EN_UPDATE 0x0400

/* ---- property names ------------------------------------------------- */
#define NCRYPT_IMPL_TYPE_PROPERTY u"Impl Type"
/* Property names are matched by their text, not by address, since equal literals in different
   modules may lie at different places. */
#define NCRYPT_MAX_NAME_LENGTH_PROPERTY u"Max Name Length"
#define NCRYPT_NAME_PROPERTY u"Name"
#define NCRYPT_VERSION_PROPERTY u"Version"
#define NCRYPT_USE_CONTEXT_PROPERTY u"Use Context"
/* NCRYPT_SECURITY_DESCR_PROPERTY is the beginning of this name, and "Length" that of "Lengths".
   Names must be compared to their end; a prefix match would pick the wrong property. */
#define NCRYPT_SECURITY_DESCR_SUPPORT_PROPERTY u"Security Descr Support"
#define NCRYPT_ALGORITHM_PROPERTY u"Algorithm Name"
#define NCRYPT_BLOCK_LENGTH_PROPERTY u"Block Length"
#define NCRYPT_EXPORT_POLICY_PROPERTY u"Export Policy"
#define NCRYPT_KEY_USAGE_PROPERTY u"Key Usage"
#define NCRYPT_KEY_TYPE_PROPERTY u"Key Type"
#define NCRYPT_LENGTH_PROPERTY u"Length"
/* Answers an NCRYPT_SUPPORTED_LENGTHS structure, whereas NCRYPT_LENGTH_PROPERTY is a single DWORD
   with the key's bits. */
#define NCRYPT_LENGTHS_PROPERTY u"Lengths"
#define NCRYPT_UNIQUE_NAME_PROPERTY u"Unique Name"
#define NCRYPT_ALGORITHM_GROUP_PROPERTY u"Algorithm Group"
#define NCRYPT_SECURITY_DESCR_PROPERTY u"Security Descr"
#define NCRYPT_CERTIFICATE_PROPERTY u"SmartCardKeyCertificate"
#define NCRYPT_WINDOW_HANDLE_PROPERTY u"HWND Handle"
#define NCRYPT_UI_POLICY_PROPERTY u"UI Policy"

/* ---- structures ----------------------------------------------------- */
typedef struct BCRYPT_INTERFACE_VERSION {
    USHORT MajorVersion;
    USHORT MinorVersion;
} BCRYPT_INTERFACE_VERSION;

/* On a 64-bit build the pointer and three DWORDs fill 20 bytes and are padded to 24, the step
   between entries of an algorithm list. */
typedef struct NCryptAlgorithmName {
    LPWSTR pszName;
    DWORD dwClass;
    DWORD dwAlgOperations;
    DWORD dwFlags;
} NCryptAlgorithmName;

typedef struct NCryptKeyName {
    LPWSTR pszName;
    LPWSTR pszAlgid;
    DWORD dwLegacyKeySpec;
    DWORD dwFlags;
} NCryptKeyName;

/* cbBuffer counts bytes, not characters: the name u"AB" with its terminator is 6. BufferType says
   what the bytes are, for instance NCRYPTBUFFER_PKCS_KEY_NAME. */
typedef struct NCryptBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    PVOID pvBuffer;
} NCryptBuffer;

/* pBuffers points to an array of cBuffers entries. A reader walks the whole array and picks by
   BufferType, since the order carries no meaning. */
typedef struct NCryptBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    NCryptBuffer *pBuffers;
} NCryptBufferDesc;

/* Lengths in bits, from the minimum to the maximum in steps of the increment: 1024, 4096 and 1024
   would allow 1024, 2048, 3072 and 4096. */
typedef struct NCRYPT_SUPPORTED_LENGTHS {
    DWORD dwMinLength;
    DWORD dwMaxLength;
    DWORD dwIncrement;
    DWORD dwDefaultLength;
} NCRYPT_SUPPORTED_LENGTHS;

/* Only the header of a key blob; the numbers follow it directly, big-endian, in the order
   exponent, modulus, primes. A 2048-bit public key with a 3-byte exponent takes 24 + 3 + 256 = 283
   bytes. The sizes come from the blob itself, so their sum must be checked against the data's
   length before reading on. */
typedef struct BCRYPT_RSAKEY_BLOB {
    ULONG Magic;
    /* In bits, while the cb fields are in bytes: 2048 here goes with a cbModulus of 256. */
    ULONG BitLength;
    ULONG cbPublicExp;
    ULONG cbModulus;
    ULONG cbPrime1;
    ULONG cbPrime2;
} BCRYPT_RSAKEY_BLOB;

/* Names the hash whose identifier goes into the signature's padding; a null name leaves the
   identifier out, and the caller's bytes are padded as they are. */
typedef struct BCRYPT_PKCS1_PADDING_INFO {
    LPCWSTR pszAlgId;
} BCRYPT_PKCS1_PADDING_INFO;

/* ---- the key storage function table --------------------------------- */
typedef SECURITY_STATUS(WINAPI *NCryptOpenStorageProviderFn)(NCRYPT_PROV_HANDLE *phProvider,
                                                             LPCWSTR pszProviderName,
                                                             DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptOpenKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE *phKey, LPCWSTR pszKeyName,
                                                 DWORD dwLegacyKeySpec, DWORD dwFlags);
/* The new key is not usable until FinalizeKey. Properties such as its length are set between the
   two calls; a null pszKeyName asks for a key that is not stored. */
typedef SECURITY_STATUS(WINAPI *NCryptCreatePersistedKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                            NCRYPT_KEY_HANDLE *phKey,
                                                            LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                                            DWORD dwLegacyKeySpec, DWORD dwFlags);
/* Commonly called twice: with a null pbOutput it reports the bytes needed in pcbResult, then it
   fills a buffer of that size. Both sizes are in bytes, for texts too. */
typedef SECURITY_STATUS(WINAPI *NCryptGetProviderPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                             LPCWSTR pszProperty, PBYTE pbOutput,
                                                             DWORD cbOutput, DWORD *pcbResult,
                                                             DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptGetKeyPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        NCRYPT_KEY_HANDLE hKey,
                                                        LPCWSTR pszProperty, PBYTE pbOutput,
                                                        DWORD cbOutput, DWORD *pcbResult,
                                                        DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptSetProviderPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                             LPCWSTR pszProperty, PBYTE pbInput,
                                                             DWORD cbInput, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptSetKeyPropertyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        NCRYPT_KEY_HANDLE hKey,
                                                        LPCWSTR pszProperty, PBYTE pbInput,
                                                        DWORD cbInput, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptFinalizeKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                     NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
/* Success also ends the life of hKey, so the caller must not pass it to FreeKey afterwards. */
typedef SECURITY_STATUS(WINAPI *NCryptDeleteKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptFreeProviderFn)(NCRYPT_PROV_HANDLE hProvider);
typedef SECURITY_STATUS(WINAPI *NCryptFreeKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE hKey);
/* Receives the bare pointer with no provider, size or kind, so whatever the provider hands out for
   release here has to be recognisable from its address alone. */
typedef SECURITY_STATUS(WINAPI *NCryptFreeBufferFn)(PVOID pvInput);
/* pPaddingInfo is untyped; the padding bits in dwFlags decide which structure it points to, so
   they must be checked before it is read. */
typedef SECURITY_STATUS(WINAPI *NCryptEncryptFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                                                 DWORD cbInput, void *pPaddingInfo,
                                                 PBYTE pbOutput, DWORD cbOutput,
                                                 DWORD *pcbResult, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptDecryptFn)(NCRYPT_PROV_HANDLE hProvider,
                                                 NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                                                 DWORD cbInput, void *pPaddingInfo,
                                                 PBYTE pbOutput, DWORD cbOutput,
                                                 DWORD *pcbResult, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptIsAlgSupportedFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        LPCWSTR pszAlgId, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptEnumAlgorithmsFn)(NCRYPT_PROV_HANDLE hProvider,
                                                        DWORD dwAlgOperations,
                                                        DWORD *pdwAlgCount,
                                                        NCryptAlgorithmName **ppAlgList,
                                                        DWORD dwFlags);
/* *ppEnumState starts as null and is passed back unchanged on each call until NTE_NO_MORE_ITEMS.
   The caller releases each key name and, at the end, the state through FreeBuffer. */
typedef SECURITY_STATUS(WINAPI *NCryptEnumKeysFn)(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope,
                                                  NCryptKeyName **ppKeyName,
                                                  PVOID *ppEnumState, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptImportKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hImportKey,
                                                   LPCWSTR pszBlobType,
                                                   NCryptBufferDesc *pParameterList,
                                                   NCRYPT_KEY_HANDLE *phKey, PBYTE pbData,
                                                   DWORD cbData, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptExportKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hKey,
                                                   NCRYPT_KEY_HANDLE hExportKey,
                                                   LPCWSTR pszBlobType,
                                                   NCryptBufferDesc *pParameterList,
                                                   PBYTE pbOutput, DWORD cbOutput,
                                                   DWORD *pcbResult, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptSignHashFn)(NCRYPT_PROV_HANDLE hProvider,
                                                  NCRYPT_KEY_HANDLE hKey, void *pPaddingInfo,
                                                  PBYTE pbHashValue, DWORD cbHashValue,
                                                  PBYTE pbSignature, DWORD cbSignature,
                                                  DWORD *pcbResult, DWORD dwFlags);
/* Has no output: the verdict is the status itself, with NTE_BAD_SIGNATURE for a mismatch. */
typedef SECURITY_STATUS(WINAPI *NCryptVerifySignatureFn)(NCRYPT_PROV_HANDLE hProvider,
                                                         NCRYPT_KEY_HANDLE hKey,
                                                         void *pPaddingInfo, PBYTE pbHashValue,
                                                         DWORD cbHashValue, PBYTE pbSignature,
                                                         DWORD cbSignature, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptPromptUserFn)(NCRYPT_PROV_HANDLE hProvider,
                                                    NCRYPT_KEY_HANDLE hKey,
                                                    LPCWSTR pszOperation, DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptNotifyChangeKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                         HANDLE *phEvent, DWORD dwFlags);
/* Yields a secret handle that goes to DeriveKey and is released with FreeSecret, not with FreeKey;
   both take plain integers, so the compiler does not notice a mix-up. */
typedef SECURITY_STATUS(WINAPI *NCryptSecretAgreementFn)(NCRYPT_PROV_HANDLE hProvider,
                                                         NCRYPT_KEY_HANDLE hPrivKey,
                                                         NCRYPT_KEY_HANDLE hPubKey,
                                                         NCRYPT_SECRET_HANDLE *phAgreedSecret,
                                                         DWORD dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptDeriveKeyFn)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_SECRET_HANDLE hSharedSecret,
                                                   LPCWSTR pwszKDF,
                                                   NCryptBufferDesc *pParameterList,
                                                   PBYTE pbDerivedKey, DWORD cbDerivedKey,
                                                   DWORD *pcbResult, ULONG dwFlags);
typedef SECURITY_STATUS(WINAPI *NCryptFreeSecretFn)(NCRYPT_PROV_HANDLE hProvider,
                                                    NCRYPT_SECRET_HANDLE hSharedSecret);

/* The order of the entries is the binary contract, as callers reach each function by its offset.
   Encrypt and Decrypt have identical signatures, as do FinalizeKey and DeleteKey, so swapping such
   a pair compiles and calls the wrong function. On a 64-bit build the version and its padding take
   8 bytes and the 26 pointers 208, 216 in all. */
typedef struct NCRYPT_KEY_STORAGE_FUNCTION_TABLE {
    BCRYPT_INTERFACE_VERSION Version;
    NCryptOpenStorageProviderFn OpenProvider;
    NCryptOpenKeyFn OpenKey;
    NCryptCreatePersistedKeyFn CreatePersistedKey;
    NCryptGetProviderPropertyFn GetProviderProperty;
    NCryptGetKeyPropertyFn GetKeyProperty;
    NCryptSetProviderPropertyFn SetProviderProperty;
    NCryptSetKeyPropertyFn SetKeyProperty;
    NCryptFinalizeKeyFn FinalizeKey;
    NCryptDeleteKeyFn DeleteKey;
    NCryptFreeProviderFn FreeProvider;
    NCryptFreeKeyFn FreeKey;
    NCryptFreeBufferFn FreeBuffer;
    NCryptEncryptFn Encrypt;
    NCryptDecryptFn Decrypt;
    NCryptIsAlgSupportedFn IsAlgSupported;
    NCryptEnumAlgorithmsFn EnumAlgorithms;
    NCryptEnumKeysFn EnumKeys;
    NCryptImportKeyFn ImportKey;
    NCryptExportKeyFn ExportKey;
    NCryptSignHashFn SignHash;
    NCryptVerifySignatureFn VerifySignature;
    NCryptPromptUserFn PromptUser;
    NCryptNotifyChangeKeyFn NotifyChangeKey;
    NCryptSecretAgreementFn SecretAgreement;
    NCryptDeriveKeyFn DeriveKey;
    NCryptFreeSecretFn FreeSecret;
} NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

/* The values for the table's Version field, by which a caller can tell the layout before it uses
   an entry. */
#define NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MAJOR 1
#define NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MINOR 0

/* Hands out a pointer to a table that stays the provider's property; the caller reads it and does
   not free it. */
typedef SECURITY_STATUS(WINAPI *GetKeyStorageInterfaceFn)(
    LPCWSTR pszProviderName, NCRYPT_KEY_STORAGE_FUNCTION_TABLE **ppFunctionTable, DWORD dwFlags);

#endif /* TOVRIK_CNG_H */
