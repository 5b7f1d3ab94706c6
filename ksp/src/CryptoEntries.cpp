// The four RSA operations: sign a hash and decrypt with the key's private
// object, verify and encrypt with its public object, all with PKCS #1 v1.5
// padding on the token. A public object is used only when its values are a
// key the provider takes (PublicHalf.h). OAEP and PSS are refused, and so is raw RSA
// (NCRYPT_NO_PADDING_FLAG): it is never quietly done as PKCS #1. A length
// query is answered from the key's modulus, without an RSA operation.
#include "EntryChecks.h"
#include "Exports.h"
#include "KeyBinding.h"
#include "Login.h"
#include "ProcessObjects.h"
#include "PublicHalf.h"
#include "TokenObjects.h"
#include "TokenSession.h"

using namespace ksp;

namespace {

// The flag rules of one operation.
struct RsaOperation {
    const char *name;
    // Bits outside this mask give NTE_BAD_FLAGS. The mask must also contain refusedFlag, or a
    // known but unsupported padding would be reported as an invalid flag.
    DWORD acceptedFlags;
    // Tested after the mask; a hit gives NTE_NOT_SUPPORTED with refusedMessage.
    DWORD refusedFlag;
    const char *refusedMessage;
    const char *failedMessage;
};
// BCRYPT_PAD_PSS | NCRYPT_SILENT_FLAG passes the mask and is then refused as unsupported, while
// NCRYPT_NO_PADDING_FLAG lies outside the mask and is a bad flag here.
const RsaOperation kSign{"Vexo5KSPSignHash", BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS | NCRYPT_SILENT_FLAG, BCRYPT_PAD_PSS,
                         "NTE_NOT_SUPPORTED: PSS padding scheme is currently not supported.",
                         "Signing failed. Check PKCS logs for detailed information"};
// Takes its mask and message from kSign, so it must stay defined below it: objects in one source
// file are initialized in the order of their definitions.
const RsaOperation kVerify{"Vexo5KSPVerifySignature", kSign.acceptedFlags, BCRYPT_PAD_PSS, kSign.refusedMessage,
                           "Verify failed. Check PKCS logs for detailed information"};
// NCRYPT_NO_PADDING_FLAG is accepted by the mask only so that EncryptOrDecrypt can answer it with
// its own checks and messages.
const RsaOperation kEncrypt{"Vexo5KSPEncrypt",
                            NCRYPT_NO_PADDING_FLAG | NCRYPT_PAD_PKCS1_FLAG | NCRYPT_PAD_OAEP_FLAG | NCRYPT_SILENT_FLAG,
                            NCRYPT_PAD_OAEP_FLAG, "NTE_NOT_SUPPORTED: OAEP padding scheme is currently not supported.",
                            "Encryption failed. Check PKCS logs for detailed information."};
const RsaOperation kDecrypt{"Vexo5KSPDecrypt", kEncrypt.acceptedFlags, NCRYPT_PAD_OAEP_FLAG, kEncrypt.refusedMessage,
                            "Decryption failed. Check PKCS logs for detailed information"};

// Writes status only when it returns false. Flags of 0 pass both tests, and the operation then
// runs with PKCS #1 padding like one that names it.
bool FlagsAccepted(EntryFrame &f, const RsaOperation &op, DWORD dwFlags, SECURITY_STATUS &status) {
    if (HasFlagsOutside(dwFlags, op.acceptedFlags)) {
        status = f.Fail("NTE_BAD_FLAGS: The dwFlags parameter contains a value that is not valid.", NTE_BAD_FLAGS);
        return false;
    }
    if ((dwFlags & op.refusedFlag) != 0) {
        status = f.Fail(op.refusedMessage, NTE_NOT_SUPPORTED);
        return false;
    }
    return true;
}

// The finished test and the login that come before every token operation.
// Logged in, a key opened before the login is bound again by its name.
bool ReadyForToken(EntryFrame &f, KspProvider *provider, KspKey &key, DWORD dwFlags, SECURITY_STATUS &status) {
    if (key.fFinished == 0) {
        status = f.Fail("NTE_BAD_KEY_STATE: The specified key is not yet finalized", NTE_BAD_KEY_STATE);
        return false;
    }
    // dwFlags goes along to Login, so a caller's NCRYPT_SILENT_FLAG reaches it.
    status = Login(provider, dwFlags);
    if (status != 0) {
        f.Line("Failed to login. Operation aborted.");
        return false;
    }
    // Must follow the login: a PKCS#11 session does not see private objects before the user is
    // logged in, so an earlier search could miss the private key.
    status = BindByName(f, provider, &key);
    return status == 0;
}

// The pair works on the provider's session and knows the key's length; the
// caller names the object.
void LendSession(RSAPair &pair, KspProvider *provider, const KspKey &key) {
    // The pair is a local of the calling entry and borrows the provider's session, so the entry
    // must hold the provider for as long as it uses the pair.
    pair.SetSession(provider->hSession);
    pair.SetLibrary(&Process().library);
    pair.modulusBits = key.dwKeyLength;
}

// The pair takes the key's public object for encryption or verification,
// unless the object is no key the provider takes.
SECURITY_STATUS LendPublicHalf(RSAPair &pair, const KspProvider *provider, const KspKey &key) {
    // The values are read only for the check and then dropped; the token works with the object's
    // handle. On a failure the handle is not set, so callers must test the status before they use
    // the pair.
    PublicKeyBlob values;
    const SECURITY_STATUS status = ReadPublicHalf(*provider, key, values);
    if (status == 0)
        pair.publicKeyHandle = key.hPublicKey;
    return status;
}

// The shared body of the encrypt and decrypt entries. Arguments and flags are tested first, then
// the raw RSA cases, then the login and binding, and only then does the pair run the operation.
// Which test comes first decides the status a caller sees when several things are wrong at once.
// pPaddingInfo is logged but not otherwise used.
SECURITY_STATUS EncryptOrDecrypt(const RsaOperation &op, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                 PBYTE pbInput, DWORD cbInput, void *pPaddingInfo, PBYTE pbOutput,
                                 DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags) {
    EntryFrame f(op.name, {{"hProvider    : ", hProvider},
                           {"hKey         : ", hKey},
                           {"pbInput      : ", pbInput},
                           {"cbInput      : ", cbInput},
                           {"pPaddingInfo : ", pPaddingInfo},
                           {"pbOutput     : ", pbOutput},
                           {"cbOutput     : ", cbOutput},
                           {"pcbResult    : ", pcbResult},
                           {"dwFlags      : ", dwFlags}});
    // Runs before any check, so a call that is then refused invalidates the cache too.
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    // AsProvider and AsKey may be applied only to handles that have passed this test.
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    // A null input is refused even when cbInput is 0.
    if (pbInput == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbInput is NULL", NTE_INVALID_PARAMETER));
    if (pcbResult == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if (!FlagsAccepted(f, op, dwFlags, status))
        return f.Exit(status);
    KspProvider *provider = AsProvider(hProvider);
    // Both objects live until the function returns and are destroyed in reverse order, so loginUse
    // ends while the provider is still held.
    ProviderHold hold(provider);
    LoginUse loginUse(provider);
    KspKey *key = AsKey(hKey);
    const bool raw = (dwFlags & NCRYPT_NO_PADDING_FLAG) != 0;
    const DWORD block = key->dwKeyLength / 8;
    // For a 2048-bit key the block is 256 bytes: 300 bytes leave a remainder of 44 and fail here,
    // while 256 or 512 bytes go on to the next two tests. The test for a zero block comes first
    // because the remainder would otherwise divide by zero.
    if (raw && (block == 0 || cbInput % block != 0))
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: Data length is not a multiple of the algorithm block length.",
                             NTE_INVALID_PARAMETER));
    // ReadyForToken tests this again, but here it must come before the raw refusal, so that an
    // unfinished key gives NTE_BAD_KEY_STATE whether or not raw RSA was asked for.
    if (key->fFinished == 0)
        return f.Exit(f.Fail("NTE_BAD_KEY_STATE: The specified key is not yet finalized", NTE_BAD_KEY_STATE));
    // Refused before ReadyForToken, so a raw request does not cause a login.
    if (raw)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: Raw RSA without padding is not supported", NTE_NOT_SUPPORTED));
    if (!ReadyForToken(f, provider, *key, dwFlags, status))
        return f.Exit(status);
    // Key handles are read only from here on, because the binding in ReadyForToken may have
    // replaced them; a copy taken earlier could be stale.
    RSAPair pair;
    LendSession(pair, provider, *key);
    // Carries the size of the output buffer in and the length of the result out.
    uint32_t length = pbOutput != nullptr ? cbOutput : *pcbResult;
    // The operation is told by the address of its rules, not by their content. Callers must pass
    // kEncrypt itself: a copy of it, or any other RsaOperation, would take the decrypt branch.
    if (&op == &kEncrypt) {
        status = LendPublicHalf(pair, provider, *key);
        if (status == 0)
            status = pair.Encrypt(pbInput, cbInput, pbOutput, &length);
        if (status != 0)
            f.Line(op.failedMessage);
    } else {
        pair.privateKeyHandle = key->hPrivateKey;
        status = pair.Decrypt(pbInput, cbInput, pbOutput, &length);
        if (status != 0)
            f.Hex(op.failedMessage, static_cast<uint32_t>(status));
    }
    *pcbResult = length;
    if (pbOutput == nullptr)
        f.Hex("pbOutput is NULL. Data length: ", *pcbResult);
    return f.Exit(status);
}

} // namespace

// The function-level try keeps C++ exceptions from crossing the exported C interface. The frame in
// EncryptOrDecrypt is already gone when the handler runs, so the status made there does not pass
// through f.Exit.
KSP_EXPORT SECURITY_STATUS Vexo5KSPEncrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                           PBYTE pbInput, DWORD cbInput, void *pPaddingInfo,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                           DWORD dwFlags) try {
    return EncryptOrDecrypt(kEncrypt, hProvider, hKey, pbInput, cbInput, pPaddingInfo, pbOutput, cbOutput,
                            pcbResult, dwFlags);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPDecrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                           PBYTE pbInput, DWORD cbInput, void *pPaddingInfo,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                           DWORD dwFlags) try {
    return EncryptOrDecrypt(kDecrypt, hProvider, hKey, pbInput, cbInput, pPaddingInfo, pbOutput, cbOutput,
                            pcbResult, dwFlags);
} catch (...) {
    return StatusOfCurrentException();
}

// Follows the same order as EncryptOrDecrypt, with the key's usage policy tested in place of the
// raw RSA cases.
KSP_EXPORT SECURITY_STATUS Vexo5KSPSignHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                            void *pPaddingInfo, PBYTE pbHashValue, DWORD cbHashValue,
                                            PBYTE pbSignature, DWORD cbSignature, DWORD *pcbResult,
                                            DWORD dwFlags) try {
    EntryFrame f(kSign.name, {{"hProvider    : ", hProvider},
                              {"hKey         : ", hKey},
                              {"pPaddingInfo : ", pPaddingInfo},
                              {"pbHashValue  : ", pbHashValue},
                              {"cbHashValue  : ", cbHashValue},
                              {"pbSignature  : ", pbSignature},
                              {"cbSignature  : ", cbSignature},
                              {"pcbResult    : ", pcbResult},
                              {"dwFlags      : ", dwFlags}});
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (pbHashValue == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbHashValue is NULL", NTE_INVALID_PARAMETER));
    if (pcbResult == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if (!FlagsAccepted(f, kSign, dwFlags, status))
        return f.Exit(status);
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    LoginUse loginUse(provider);
    KspKey *key = AsKey(hKey);
    // Tested before ReadyForToken, so a key that may not sign causes no login. An unfinished key
    // without the signing right therefore gives NTE_PERM, not NTE_BAD_KEY_STATE.
    if ((key->dwKeyUsage & NCRYPT_ALLOW_SIGNING_FLAG) == 0)
        return f.Exit(f.Fail("NTE_PERM: The key usage policy does not allow signing", NTE_PERM));
    if (!ReadyForToken(f, provider, *key, dwFlags, status))
        return f.Exit(status);
    RSAPair pair;
    LendSession(pair, provider, *key);
    // Taken after ReadyForToken, which may have bound the key to a new object.
    pair.privateKeyHandle = key->hPrivateKey;
    EntryLog().LogBytes("Hash\t\t: ", pbHashValue, cbHashValue);
    uint32_t length = pbSignature != nullptr ? cbSignature : *pcbResult;
    status = pair.SignHash(pbHashValue, cbHashValue, pbSignature, &length);
    if (status != 0)
        f.Line(kSign.failedMessage);
    *pcbResult = length; // also on NTE_BUFFER_TOO_SMALL: the length needed
    // The signature is dumped only on success. After NTE_BUFFER_TOO_SMALL, length is the size
    // needed: with a 2048-bit key and a buffer of 128 bytes it is 256, and a dump of that length
    // could read past the caller's buffer.
    if (pbSignature == nullptr)
        f.Hex("pbSignature is NULL. Signature length: ", *pcbResult);
    else if (status == 0)
        EntryLog().LogBytes("Signature\t\t: ", pbSignature, length);
    return f.Exit(status);
} catch (...) {
    return StatusOfCurrentException();
}

// Has no output length, so the status is the whole answer. Its returns after the frame is built
// use ExitWithoutColon, unlike those of the other three entries.
KSP_EXPORT SECURITY_STATUS Vexo5KSPVerifySignature(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                   void *pPaddingInfo, PBYTE pbHashValue,
                                                   DWORD cbHashValue, PBYTE pbSignature,
                                                   DWORD cbSignature, DWORD dwFlags) try {
    EntryFrame f(kVerify.name, {{"hProvider    : ", hProvider},
                                {"hKey         : ", hKey},
                                {"pPaddingInfo : ", pPaddingInfo},
                                {"pbHashValue  : ", pbHashValue},
                                {"cbHashValue  : ", cbHashValue},
                                {"pbSignature  : ", pbSignature},
                                {"cbSignature  : ", cbSignature},
                                {"dwFlags      : ", dwFlags}});
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.ExitWithoutColon(status);
    if (pbHashValue == nullptr)
        return f.ExitWithoutColon(f.Fail("NTE_INVALID_PARAMETER: pbHashValue is NULL", NTE_INVALID_PARAMETER));
    if (pbSignature == nullptr)
        return f.ExitWithoutColon(f.Fail("NTE_INVALID_PARAMETER: pbSignature is NULL", NTE_INVALID_PARAMETER));
    if (!FlagsAccepted(f, kVerify, dwFlags, status))
        return f.ExitWithoutColon(status);
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    LoginUse loginUse(provider);
    KspKey *key = AsKey(hKey);
    // Verification needs only the public object, yet it goes through the same login and binding as
    // signing.
    if (!ReadyForToken(f, provider, *key, dwFlags, status))
        return f.ExitWithoutColon(status);
    RSAPair pair;
    LendSession(pair, provider, *key);
    // If the public object is refused, its status is returned and no verification runs. The log
    // gets the same failure line as for a signature that does not verify, so only the status tells
    // the two apart.
    status = LendPublicHalf(pair, provider, *key);
    if (status == 0)
        status = pair.VerifySignature(pbHashValue, cbHashValue, pbSignature, cbSignature);
    if (status != 0)
        f.Line(kVerify.failedMessage);
    return f.ExitWithoutColon(status);
} catch (...) {
    return StatusOfCurrentException();
}
