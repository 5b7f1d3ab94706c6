/*
 * Exports.h - the provider's exported entry points (C linkage). The router
 * reaches them through the function table; each is also exported by name.
 */
#ifndef KSP_EXPORTS_H
#define KSP_EXPORTS_H

#include "EntryFrame.h"
#include "cng.h"

/* On success the caller gets a pointer to the library's own constant table, which it must neither
   change nor free. */
KSP_EXPORT SECURITY_STATUS GetKeyStorageInterface(LPCWSTR pszProviderName,
                                                  NCRYPT_KEY_STORAGE_FUNCTION_TABLE **ppFunctionTable,
                                                  DWORD dwFlags);
/* From here down the declarations stand in the order of kFunctionTable in Exports.cpp, so the two
   can be compared line by line. With C linkage a definition that sees this header and takes other
   parameters is an error, not an overload, so a changed signature has to be changed in both places
   and still fit its slot. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPOpenProvider(NCRYPT_PROV_HANDLE *phProvider, LPCWSTR pszProviderName,
                                                DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE *phKey,
                                           LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags);
/* In the CNG interface a key made here is completed by Vexo5KSPFinalizeKey; properties such as its
   length are set between the two calls. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider,
                                                      NCRYPT_KEY_HANDLE *phKey, LPCWSTR pszAlgId,
                                                      LPCWSTR pszKeyName, DWORD dwLegacyKeySpec,
                                                      DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPGetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                                       PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                                       DWORD dwFlags);
/* Differs from the provider form by the second handle, so the two cannot change places in the
   table without a compile error. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPGetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                  LPCWSTR pszProperty, PBYTE pbOutput, DWORD cbOutput,
                                                  DWORD *pcbResult, DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPSetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                                       PBYTE pbInput, DWORD cbInput, DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPSetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                  LPCWSTR pszProperty, PBYTE pbInput, DWORD cbInput,
                                                  DWORD dwFlags);
/* Has the same parameter types as Vexo5KSPDeleteKey, so only the order in the table keeps
   finalizing and deleting apart. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPFinalizeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                               DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPDeleteKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                             DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeProvider(NCRYPT_PROV_HANDLE hProvider);
/* CNG defines provider and key handles as the same integer type, so the compiler does not notice
   arguments passed in the wrong order. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey);
/* Takes no provider handle, so it can be called with nothing but the buffer. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeBuffer(PVOID pvInput);
/* Shares its parameter types with Vexo5KSPDecrypt, input before output in both; a mix-up of the
   two compiles. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPEncrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                           PBYTE pbInput, DWORD cbInput, void *pPaddingInfo,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                           DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPDecrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                           PBYTE pbInput, DWORD cbInput, void *pPaddingInfo,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                           DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPIsAlgSupported(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszAlgId,
                                                  DWORD dwFlags);
/* On success *pdwAlgCount is 1 and *ppAlgList is a single block, name included, that the caller
   returns with one Vexo5KSPFreeBuffer. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPEnumAlgorithms(NCRYPT_PROV_HANDLE hProvider, DWORD dwAlgOperations,
                                                  DWORD *pdwAlgCount, NCryptAlgorithmName **ppAlgList,
                                                  DWORD dwFlags);
/* Hands out one key name per call in the CNG interface; ppEnumState carries the position from one
   call to the next and starts out pointing at NULL. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPEnumKeys(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope,
                                            NCryptKeyName **ppKeyName, PVOID *ppEnumState,
                                            DWORD dwFlags);
/* In CNG terms hImportKey is the key that unwraps the blob, while the imported key comes back
   through phKey. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPImportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hImportKey,
                                             LPCWSTR pszBlobType, NCryptBufferDesc *pParameterList,
                                             NCRYPT_KEY_HANDLE *phKey, PBYTE pbData, DWORD cbData,
                                             DWORD dwFlags);
/* hKey is the key to be exported and hExportKey the one that wraps it, the counterpart of
   hImportKey above. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPExportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                             NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                             NCryptBufferDesc *pParameterList, PBYTE pbOutput,
                                             DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags);
/* Takes a digest the caller has already computed, not the message; pbSignature is the output here. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPSignHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                            void *pPaddingInfo, PBYTE pbHashValue, DWORD cbHashValue,
                                            PBYTE pbSignature, DWORD cbSignature, DWORD *pcbResult,
                                            DWORD dwFlags);
/* Here pbSignature is input, and there is no pcbResult because the verdict is the returned status. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPVerifySignature(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                   void *pPaddingInfo, PBYTE pbHashValue,
                                                   DWORD cbHashValue, PBYTE pbSignature,
                                                   DWORD cbSignature, DWORD dwFlags);
/* Refuses with NTE_NOT_SUPPORTED and, unlike the key change and secret agreement entries below,
   leaves the provider cache alone. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPPromptUser(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                              LPCWSTR pszOperation, DWORD dwFlags);
KSP_EXPORT SECURITY_STATUS Vexo5KSPNotifyChangeKey(NCRYPT_PROV_HANDLE hProvider, HANDLE *phEvent,
                                                   DWORD dwFlags);
/* Always refuses or fails, so *phAgreedSecret is never filled in and must not be used afterwards. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPSecretAgreement(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hPrivKey,
                                                   NCRYPT_KEY_HANDLE hPubKey,
                                                   NCRYPT_SECRET_HANDLE *phAgreedSecret,
                                                   DWORD dwFlags);
/* dwFlags is a ULONG here where the other entries take a DWORD, and the definition spells it the
   same way. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPDeriveKey(NCRYPT_PROV_HANDLE hProvider,
                                             NCRYPT_SECRET_HANDLE hSharedSecret, LPCWSTR pwszKDF,
                                             NCryptBufferDesc *pParameterList, PBYTE pbDerivedKey,
                                             DWORD cbDerivedKey, DWORD *pcbResult, ULONG dwFlags);
/* Leaves the provider cache alone, as Vexo5KSPPromptUser does. */
KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeSecret(NCRYPT_PROV_HANDLE hProvider,
                                              NCRYPT_SECRET_HANDLE hSharedSecret);

#endif
