/*
 * Shows the PIN dialog, logs the user in to the token with what was typed and caches a PIN the
 * token accepts. The caller sets the library, session, cache and serial number before DoModal; the
 * Login button checks all four before it reads the field. The PIN then passes from the edit
 * control through a wiped buffer to the token. A refused PIN keeps the dialog open, while other
 * outcomes close it with a code that the caller turns into a status. A mark in the shared PIN
 * cache stops a second dialog from opening over the first.
 */
#include "LoginDialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codepage.h"
#include "DebugClass.h"
#include "LastError.h"
#include "MemProtect.h"
#include "ReaderSelection.h"

namespace ksp {

namespace {

// No command comes from the group box, but OnInitDialog finds it by this id to size the picture.
constexpr int kGroupBoxId = -1;

// Where the picture sits; its size follows the group box.
constexpr int kBitmapLeft = 17;
constexpr int kBitmapTop = 15;

void Log(const char *text) { DialogLog().WriteLogLine(text); }

void LogStatus(const char *text, uint32_t value) {
    char line[128];
    std::snprintf(line, sizeof line, "%s0x%08X", text, value);
    Log(line);
}

// A PIN buffer that is wiped before it is released.
struct PinBuffer {
    // `size` must stay the size asked for at allocation, since the destructor wipes that many
    // bytes.
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    ~PinBuffer() {
        if (bytes != nullptr) {
            Log("Securely deleting PIN buffer");
            SecureZeroMemory(bytes, size);
            std::free(bytes);
        }
    }
};

} // namespace

// The ids given here are the ones the handlers look controls up by. The sample text of the message
// label only reserves its layout: OnInitDialog blanks it.
void RegisterLoginTemplate() {
    using dlg::Kind;
    dlg::RegisterTemplate(dlg::DialogTemplate{
        kLoginDialog,
        u"Tarvello KSP v1.0",
        239,
        84,
        {
            {Kind::Group, kGroupBoxId, u"", 7, 3, 225, 74, 0},
            {Kind::Static, kLoginBitmap, u"", 17, 15, 54, 50, 0},
            {Kind::Static, kPinLabel, u"PIN:", 80, 20, 15, 8, 0},
            {Kind::Edit, kPinEdit, u"", 97, 18, 125, 14, dlg::kStylePassword, "ID_EDT_PIN"},
            {Kind::Static, kMessageLabel, u"Incorrect PIN. XX retries left", 111, 38, 92, 8, dlg::kStyleCentre,
             "ID_LBL_MESSAGE"},
            {Kind::Button, IDOK, u"Login", 97, 53, 56, 15, dlg::kStyleDefault, "ID_BTN_LOGIN"},
            {Kind::Button, IDCANCEL, u"Cancel", 166, 53, 56, 15, 0, "ID_BTN_CANCEL"},
        }});
}

CLogin::CLogin(HWND parent) : dlg::Dialog(kLoginDialog, parent) {}

// A dialog that set the "dialog active" mark and never reached its Login or
// Cancel (no display, a thread that may not show windows) clears it here:
// a later login may ask again.
CLogin::~CLogin() {
    // A dialog that found the mark already set does not own it and must leave it for the dialog
    // underneath.
    if (ownsActiveMark_ && pinCache_ != nullptr)
        pinCache_->dialogActive = 0;
}

void CLogin::SetCryptokiContext(CryptokiLibrary *library) {
    Log("Setting cryptoki context");
    cryptoki_ = library;
}

void CLogin::SetSessionHandle(CK_SESSION_HANDLE session) {
    Log("Setting cryptoki session handle");
    session_ = session;
}

void CLogin::SetPinCacheContext(PinManager *cache) {
    Log("Setting pin cache context");
    pinCache_ = cache;
}

// Copies exactly kSerialBytes, with no regard to a terminator, so the caller must supply that
// many. A nonzero serialLength_ is what later shows that the serial was set.
void CLogin::SetSlotSerialNumber(const uint8_t serial[kSerialBytes]) {
    Log("Setting slot serial number");
    std::memcpy(serial_, serial, kSerialBytes);
    serialLength_ = kSerialBytes;
}

// The PIN field is built by pinEdit, so that CellCount and GetSecureText speak for the control on
// screen; the other controls come from the base class.
std::unique_ptr<dlg::Control> CLogin::MakeControl(const dlg::ControlTemplate &t) {
    if (t.id == kPinEdit)
        return pinEdit.MakeWindow(*this, t);
    return dlg::Dialog::MakeControl(t);
}

BOOL CLogin::OnInitDialog() {
    SetIcon(kProviderIcon, true);
    SetIcon(kProviderIcon, false);
    Item<dlg::Edit>(kPinEdit)->LimitText(kMaxPinChars);
    dlg::Control *label = GetDlgItem(kMessageLabel);
    label->SetWindowText(u"");
    // What the framework's colour message sets for the label.
    label->SetTextColour(kMessageColour);
    label->SetFont(dlg::FontSpec{u"Arial", 16, 700});
    // The caller in Login.cpp holds the cache's recursive lock while the dialog runs. That keeps
    // other threads out but lets the same thread in again through a message handler, and the mark
    // catches this case.
    if (pinCache_ != nullptr) {
        if (pinCache_->dialogActive == 1) {
            // Another PIN dialog of this thread is open under it.
            EndDialog(IDCANCEL);
            return TRUE;
        }
        pinCache_->dialogActive = 1;
        ownsActiveMark_ = true;
    }
    // Multiplying before dividing keeps the precision of the integers: a group 350 wide gives 350
    // * 29 / 100 = 101, where dividing first would give 87.
    const dlg::Rect group = GetDlgItem(kGroupBoxId)->GetWindowRect();
    GetDlgItem(kLoginBitmap)->MoveWindow(kBitmapLeft, kBitmapTop, group.cx * 29 / 100, group.cy * 82 / 100);
    return TRUE;
}

// Dropping ownership as well keeps the destructor from clearing a mark that another dialog has set
// in the meantime.
void CLogin::ReleaseActiveMark() {
    if (pinCache_ != nullptr)
        pinCache_->dialogActive = 0;
    ownsActiveMark_ = false;
}

// Widens char by char, so the text must be plain ASCII. It is also logged, so it must never
// contain the PIN.
void CLogin::ShowMessage(const char *text) {
    GetDlgItem(kMessageLabel)->SetWindowText(std::u16string(text, text + std::strlen(text)));
    Log(text);
}

// Works in two calls: a null buffer yields the length needed, a second call fills the buffer and
// sets the length to the bytes written. A buffer that is too small also gets the needed length
// back.
SECURITY_STATUS CLogin::RetrievePIN(uint8_t *buffer, uint32_t *length) {
    Log("Retrieve PIN - Enter");
    if (length == nullptr) {
        Log("NTE_INVALID_PARAMETER - PIN length buffer is null");
        return NTE_INVALID_PARAMETER;
    }
    const uint32_t n = pinEdit.CellCount();
    if (buffer == nullptr) {
        Log("PIN buffer is NULL. Returning PIN length");
        *length = n;
        return 0;
    }
    if (*length < n) {
        Log("NTE_BUFFER_TOO_SMALL - PIN buffer is too small");
        LogStatus("*pcbPIN = ", *length);
        LogStatus("cchPIN = ", n);
        *length = n;
        return NTE_BUFFER_TOO_SMALL;
    }
    Log("Securely retrieving pin");
    SECURITY_STATUS status = 0;
    char16_t *text = pinEdit.GetSecureText();
    if (text == nullptr)
        return NTE_NO_MEMORY;
    // The explicit count leaves out the terminator, so the result is not a C string and is only
    // usable together with its length.
    const int written = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), reinterpret_cast<char *>(buffer),
                                            static_cast<int>(*length), nullptr, nullptr);
    if (written == 0) {
        // Read before anything else is called, as logging or freeing could replace the error code.
        status = static_cast<SECURITY_STATUS>(GetLastError());
        LogStatus("Failed to properly retrieve PIN. Error: ", static_cast<uint32_t>(status));
    } else {
        *length = static_cast<uint32_t>(written);
    }
    CSecureEditEx::FreeSecureText(text);
    Log("Initiating cleanup routine - RetrievePIN");
    Log("Cleanup routine success - RetrievePIN");
    Log("Retrieve PIN - Exit");
    return status;
}

SECURITY_STATUS CLogin::Login(const uint8_t *pin, uint32_t length) {
    Log("Login - Entry");
    if (cryptoki_ == nullptr) {
        Log("NTE_INTERNAL_ERROR - Cryptographic library not set.");
        return NTE_INTERNAL_ERROR;
    }
    if (pin == nullptr || length == 0) {
        Log(pin == nullptr ? "NTE_INVALID_PARAMETER - PIN is NULL" : "NTE_INVALID_PARAMETER - PIN length is zero");
        return NTE_INVALID_PARAMETER;
    }
    Log("Initiating login to cryptographic session");
    // Results 1 to 14 are taken as the tries left, not as the Cryptoki codes with the same
    // numbers: 5 shows "Retries left: 5". This test therefore has to come before the general
    // mapping at the end.
    const CK_RV rv = cryptoki_->FunctionList()->C_TVL_Login(session_, CKU_USER, const_cast<uint8_t *>(pin), length);
    if (rv >= 1 && rv <= 14) {
        char text[64];
        std::snprintf(text, sizeof text, "%s: %d", "Incorrect PIN. Retries left", static_cast<int>(rv));
        ShowMessage(text);
        return SCARD_W_WRONG_CHV;
    }
    if (rv == CKR_PIN_INCORRECT) {
        // A wrong PIN without a count: the user may try again.
        ShowMessage("Incorrect PIN.");
        return SCARD_W_WRONG_CHV;
    }
    if (rv == CKR_PIN_LOCKED) {
        ShowMessage("Pin is locked");
        // Only Cancel is left to the user, so the caller of the dialog gets IDCANCEL rather than
        // the blocked status.
        GetDlgItem(kPinEdit)->EnableWindow(false);
        GetDlgItem(IDOK)->EnableWindow(false);
        return SCARD_W_CHV_BLOCKED;
    }
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        Log(rv == CKR_OK ? "Login success" : "User is already logged in");
        // The token is logged in whatever the cache answers; a PIN that could
        // not be cached is only asked for again next time.
        StorePinToCache(pin, length);
        return 0;
    }
    Log("An unexpected error occured. Refer to PKCS logs for more info");
    return CkrToSecurityStatus(rv);
}

// Files the PIN under the serial number that the next login looks it up by.
SECURITY_STATUS CLogin::StorePinToCache(const uint8_t *pin, uint32_t length) {
    Log("Storing PIN to PIN cache");
    if (pinCache_ == nullptr) {
        Log("NTE_INTERNAL_ERROR - pin cache is not set");
        return NTE_INTERNAL_ERROR;
    }
    if (serialLength_ == 0) {
        Log("NTE_INTERNAL_ERROR - slot serial number is not set");
        return NTE_INTERNAL_ERROR;
    }
    if (pin == nullptr || length == 0) {
        Log(pin == nullptr ? "NTE_INVALID_PARAMETER - PIN is NULL" : "NTE_INVALID_PARAMETER - PIN length is zero");
        return NTE_INVALID_PARAMETER;
    }
    if (!pinCache_->AddPin(serial_, pin, length)) {
        Log("NTE_INTERNAL_ERROR: Failed to store pin to cache.");
        return NTE_INTERNAL_ERROR;
    }
    return 0;
}

void CLogin::OnBnClickedOk() {
    SECURITY_STATUS result = 0;
    {
        // The inner block ends the buffer's life, and so wipes the PIN, before the mark is
        // released and the dialog ends.
        PinBuffer pin;
        if (cryptoki_ == nullptr) {
            Log("NTE_INTERNAL_ERROR - cryptoki context is not set");
            result = NTE_INTERNAL_ERROR;
        } else if (session_ == 0) {
            Log("NTE_INVALID_HANDLE - cryptoki session handle is not set");
            result = NTE_INVALID_HANDLE;
        } else if (serialLength_ == 0) {
            Log("NTE_INTERNAL_ERROR - slot serial number is not set");
            result = NTE_INTERNAL_ERROR;
        } else if (pinCache_ == nullptr) {
            Log("NTE_INTERNAL_ERROR - pin cache context is not set");
            result = NTE_INTERNAL_ERROR;
        } else {
            Log("Retrieving PIN length");
            // Asks for the length alone. An empty field gives 0, for which one byte is allocated,
            // because malloc(0) may return null and would look like lack of memory.
            result = RetrievePIN(nullptr, &pin.size);
            if (result != 0) {
                LogStatus("Failed to retrieve PIN length: ", static_cast<uint32_t>(result));
            } else if ((pin.bytes = static_cast<uint8_t *>(std::malloc(pin.size == 0 ? 1 : pin.size))) == nullptr) {
                Log("Not enough memory to continue operation.");
                result = NTE_NO_MEMORY;
            } else {
                Log("Retrieving PIN");
                // A separate variable, because RetrievePIN overwrites it and pin.size must keep
                // the size to wipe.
                uint32_t length = pin.size;
                result = RetrievePIN(pin.bytes, &length);
                if (result != 0) {
                    LogStatus("Failed to retrieve PIN: ", static_cast<uint32_t>(result));
                } else {
                    Log("Logging in to token");
                    result = Login(pin.bytes, length);
                }
            }
        }
        Log("Initiating cleanup routine - OnBnClickedOk()");
    }
    Log("Releasing PIN cache lock");
    if (result == SCARD_W_WRONG_CHV || result == SCARD_W_CHV_BLOCKED)
        return; // stays open for another try, or for Cancel
    ReleaseActiveMark();
    Log("Cleanup routine success - OnBnClickedOk()");
    // A failure status serves as the dialog's code. DialogResult in Login.cpp passes negative ones
    // on and turns the rest into NTE_NOT_FOUND.
    EndDialog(result == 0 ? IDOK : result);
}

void CLogin::OnBnClickedCancel() {
    Log("Login cancelled");
    // Typed text may sit in the secure cells or in the window itself, so both are checked and both
    // are emptied.
    if (pinEdit.CellCount() > 0 || !Item<dlg::Edit>(kPinEdit)->GetWindowText().empty()) {
        pinEdit.ClearSecureText();
        Item<dlg::Edit>(kPinEdit)->SetWindowText(u"");
    }
    Log("Releasing PIN cache lock");
    ReleaseActiveMark();
    EndDialog(IDCANCEL);
}

} // namespace ksp
