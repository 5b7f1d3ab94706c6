#include "Login.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "LastError.h"
#include "LoginDialog.h"
#include "MemProtect.h"
#include "ProcessObjects.h"
#include "TokenSession.h"

namespace ksp {

namespace {

void Log(const char *text) { InternalLog().WriteLogLine(text); }

void LogCode(const char *text, uint32_t value) {
    char line[128];
    std::snprintf(line, sizeof line, "%s0x%08X", text, value);
    Log(line);
}

bool IsWrongPin(CK_RV rv) { return (rv >= 1 && rv <= 14) || rv == CKR_PIN_INCORRECT; }

// What a closed PIN dialog means for the caller.
SECURITY_STATUS DialogResult(INT_PTR code) {
    if (code == IDOK)
        return 0;
    if (code == IDCANCEL) {
        Log("SCARD_W_CANCELLED_BY_USER: PIN submission has been cancelled by the user.");
        return SCARD_W_CANCELLED_BY_USER;
    }
    const uint32_t shown = code == -1 ? GetLastError() : static_cast<uint32_t>(code);
    LogCode("Login dialog exited with code: ", shown);
    // A failed token login ends the dialog with its status, which the caller
    // gets; any other ending (no window, an unreadable field) is a PIN that
    // was not found.
    const auto status = static_cast<SECURITY_STATUS>(code);
    return code != -1 && status < 0 ? status : NTE_NOT_FOUND;
}

// Shows the PIN dialog, built only when it is needed: it draws a fresh
// mask table for its field.
SECURITY_STATUS RunDialog(KspProvider *provider, const CK_TOKEN_INFO &info, DWORD flags,
                          std::unique_ptr<CLogin> &dialog) {
    Log("PIN cache is empty");
    if ((flags & NCRYPT_SILENT_FLAG) != 0) {
        Log("NTE_SILENT_CONTEXT: The PIN is not cached and NCRYPT_SILENT_FLAG is set");
        return NTE_SILENT_CONTEXT;
    }
    ProcessObjects &process = Process();
    dialog.reset(new (std::nothrow) CLogin(provider->hWnd));
    if (dialog == nullptr || !dialog->Usable()) {
        Log("NTE_INTERNAL_ERROR: Unable to build the PIN dialog");
        return NTE_INTERNAL_ERROR;
    }
    dialog->SetCryptokiContext(&process.library);
    dialog->SetSessionHandle(provider->hSession);
    dialog->SetPinCacheContext(&process.pinManager);
    dialog->SetSlotSerialNumber(info.serialNumber);
    return DialogResult(dialog->DoModal());
}

// One login with the cached PIN, read into `pin`. A PIN the token refuses
// is removed from the cache; `retryWithDialog` then tells whether asking
// the user may help.
SECURITY_STATUS LoginWithCachedPin(KspProvider *provider, PinManager &cache, const uint8_t *serial,
                                   uint32_t length, uint8_t (&pin)[kMaxPinChars], bool &retryWithDialog) {
    retryWithDialog = false;
    if (length > kMaxPinChars) {
        Log("NTE_INTERNAL_ERROR: The cached PIN is longer than the PIN buffer");
        return NTE_INTERNAL_ERROR;
    }
    Log("Retrieving PIN from cache");
    if (cache.LookupPin(serial, pin, &length) != 0) {
        Log("NTE_INTERNAL_ERROR: An unexpected error has occured.");
        return NTE_INTERNAL_ERROR;
    }
    const CK_RV rv = Process().library.FunctionList()->C_TVL_Login(provider->hSession, CKU_USER, pin, length);
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
        return 0;
    LogCode("NTE_INTERNAL_ERROR: Unable to login using cached PIN. Error code: ", static_cast<uint32_t>(rv));
    if (!IsWrongPin(rv) && rv != CKR_PIN_LOCKED)
        return NTE_INTERNAL_ERROR;
    Log("Removing the refused PIN from the cache");
    cache.RemovePin(serial);
    retryWithDialog = IsWrongPin(rv);
    return rv == CKR_PIN_LOCKED ? SCARD_W_CHV_BLOCKED : NTE_INTERNAL_ERROR;
}

} // namespace

SECURITY_STATUS Login(KspProvider *provider, DWORD flags) {
    if (provider == nullptr) {
        Log("NTE_INVALID_PARAMETER - Provider context is NULL");
        return NTE_INVALID_PARAMETER;
    }
    // A session whose token is logged in needs no PIN: every operation
    // after the first costs one question to the token.
    if (UserLoggedIn(provider)) {
        Log("The token is already logged in");
        return 0;
    }
    ProcessObjects &process = Process();
    PinManager &cache = process.pinManager;
    std::unique_ptr<CLogin> dialog;
    uint8_t pin[kMaxPinChars] = {};
    SECURITY_STATUS result = 0;
    std::unique_lock<std::recursive_mutex> lock(cache.cs, std::defer_lock);

    Log("Retrieving token info");
    CK_TOKEN_INFO info{};
    if (process.library.Standard()->C_GetTokenInfo(provider->dwSlotId, &info) != CKR_OK) {
        Log("\tNTE_INTERNAL_ERROR: Failed to retrieve token info");
        result = NTE_INTERNAL_ERROR;
    } else {
        Log("Entering critical section");
        lock.lock();
        Log("Checking PIN cache");
        uint32_t length = 0;
        const SECURITY_STATUS lookup = cache.LookupPin(info.serialNumber, nullptr, &length);
        if (lookup == NTE_NOT_FOUND) {
            result = RunDialog(provider, info, flags, dialog);
        } else if (lookup != 0) {
            Log("NTE_INTERNAL_ERROR: An internal error with the PIN cache has occured");
            result = NTE_INTERNAL_ERROR;
        } else {
            bool retryWithDialog = false;
            result = LoginWithCachedPin(provider, cache, info.serialNumber, length, pin, retryWithDialog);
            if (retryWithDialog)
                result = RunDialog(provider, info, flags, dialog);
        }
    }

    Log("Initiating cleanup routine - Login");
    if (dialog != nullptr) {
        Log("Deleting Login Dialog");
        dialog.reset();
    }
    Log("Securely clearing PIN buffer");
    SecureZeroMemory(pin, sizeof pin);
    Log("Pin buffer cleared");
    if (lock.owns_lock())
        lock.unlock();
    Log("Cleanup routine success - Login");
    return result;
}

} // namespace ksp
