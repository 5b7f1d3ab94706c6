#include "Login.h"

#include <cstdio>
#include <memory>
#include <new>

#include "LastError.h"
#include "LoginDialog.h"
#include "MemProtect.h"
#include "ProcessObjects.h"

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

SECURITY_STATUS RunDialog(CLogin &dialog, DWORD flags) {
    Log("PIN cache is empty");
    if ((flags & NCRYPT_SILENT_FLAG) != 0) {
        Log("NTE_SILENT_CONTEXT: The PIN is not cached and NCRYPT_SILENT_FLAG is set");
        return NTE_SILENT_CONTEXT;
    }
    return DialogResult(dialog.DoModal());
}

// One login with the cached PIN. A PIN the token refuses is removed from
// the cache; `retryWithDialog` then tells whether asking the user may help.
SECURITY_STATUS LoginWithCachedPin(KspProvider *provider, PinManager &cache, const uint8_t *serial,
                                   uint32_t length, bool &retryWithDialog) {
    retryWithDialog = false;
    if (length > kMaxPinChars) {
        Log("NTE_INTERNAL_ERROR: The cached PIN is longer than the PIN buffer");
        return NTE_INTERNAL_ERROR;
    }
    uint8_t pin[kMaxPinChars] = {};
    Log("Retrieving PIN from cache");
    SECURITY_STATUS status = cache.LookupPin(serial, pin, &length);
    if (status != 0) {
        Log("NTE_INTERNAL_ERROR: An unexpected error has occured.");
        status = NTE_INTERNAL_ERROR;
    } else {
        const CK_RV rv =
            Process().library.FunctionList()->C_TVL_Login(provider->hSession, CKU_USER, pin, length);
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
            status = 0;
        } else {
            LogCode("NTE_INTERNAL_ERROR: Unable to login using cached PIN. Error code: ", static_cast<uint32_t>(rv));
            status = NTE_INTERNAL_ERROR;
            if (IsWrongPin(rv) || rv == CKR_PIN_LOCKED) {
                Log("Removing the refused PIN from the cache");
                cache.RemovePin(serial);
                retryWithDialog = IsWrongPin(rv);
                if (rv == CKR_PIN_LOCKED)
                    status = SCARD_W_CHV_BLOCKED;
            }
        }
    }
    Log("Securely clearing PIN buffer");
    SecureZeroMemory(pin, sizeof pin);
    Log("Pin buffer cleared");
    return status;
}

} // namespace

SECURITY_STATUS Login(KspProvider *provider, DWORD flags) {
    if (provider == nullptr) {
        Log("NTE_INVALID_PARAMETER - Provider context is NULL");
        return NTE_INVALID_PARAMETER;
    }
    ProcessObjects &process = Process();
    Log("Retrieving token info");
    CK_TOKEN_INFO info{};
    if (process.library.Standard()->C_GetTokenInfo(provider->dwSlotId, &info) != CKR_OK) {
        Log("\tNTE_INTERNAL_ERROR: Failed to retrieve token info");
        return NTE_INTERNAL_ERROR;
    }
    std::unique_ptr<CLogin> dialog(new (std::nothrow) CLogin(provider->hWnd));
    if (dialog == nullptr || !dialog->Usable()) {
        Log("NTE_INTERNAL_ERROR: Unable to build the PIN dialog");
        return NTE_INTERNAL_ERROR;
    }
    dialog->SetCryptokiContext(&process.library);
    dialog->SetSessionHandle(provider->hSession);
    dialog->SetPinCacheContext(&process.pinManager);
    dialog->SetSlotSerialNumber(info.serialNumber);

    PinManager &cache = process.pinManager;
    SECURITY_STATUS result = 0;
    {
        Log("Entering critical section");
        std::lock_guard<std::recursive_mutex> guard(cache.cs);
        Log("Checking PIN cache");
        uint32_t length = 0;
        const SECURITY_STATUS lookup = cache.LookupPin(info.serialNumber, nullptr, &length);
        if (lookup == NTE_NOT_FOUND) {
            result = RunDialog(*dialog, flags);
        } else if (lookup != 0) {
            Log("NTE_INTERNAL_ERROR: An internal error with the PIN cache has occured");
            result = NTE_INTERNAL_ERROR;
        } else {
            bool retryWithDialog = false;
            result = LoginWithCachedPin(provider, cache, info.serialNumber, length, retryWithDialog);
            if (retryWithDialog)
                result = RunDialog(*dialog, flags);
        }
        Log("Initiating cleanup routine - Login");
        Log("Deleting Login Dialog");
        dialog.reset();
    }
    Log("Cleanup routine success - Login");
    return result;
}

} // namespace ksp
