/*
 * LoginDialog.h - the provider's User PIN prompt.
 *
 * The dialog performs the vendor login itself with the typed PIN: a wrong
 * PIN keeps it open with the attempts left, a blocked PIN keeps it open
 * with only Cancel usable, and a successful login stores the PIN in the PIN
 * cache before the dialog closes with IDOK. Any other result closes it with
 * that result, so a dialog never reports a login that did not happen.
 */
#ifndef KSP_LOGIN_DIALOG_H
#define KSP_LOGIN_DIALOG_H

#include "CryptokiLibrary.h"
#include "DialogModel.h"
#include "PinManager.h"
#include "SecureEdit.h"

namespace ksp {

inline constexpr int kLoginDialog = 102;
inline constexpr int kPinEdit = 1001;
inline constexpr int kLoginBitmap = 1002;
inline constexpr int kPinLabel = 1003;
inline constexpr int kMessageLabel = 1004;
inline constexpr int kGroupBox = -1;
inline constexpr int kMaxPinChars = 8;
inline constexpr COLORREF kMessageColour = RGB(250, 0, 0);

void RegisterLoginTemplate();

class CLogin : public dlg::Dialog {
public:
    explicit CLogin(HWND parent);
    ~CLogin() override;

    // False when the PIN field could not draw its mask table.
    bool Usable() const { return pinEdit.Valid(); }

    void SetCryptokiContext(CryptokiLibrary *library);
    void SetSessionHandle(CK_SESSION_HANDLE session);
    void SetPinCacheContext(PinManager *cache);
    void SetSlotSerialNumber(const uint8_t serial[kSerialBytes]);

    SECURITY_STATUS RetrievePIN(uint8_t *buffer, uint32_t *length);
    SECURITY_STATUS Login(const uint8_t *pin, uint32_t length);
    SECURITY_STATUS StorePinToCache(const uint8_t *pin, uint32_t length);

    CSecureEditEx pinEdit;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override { OnBnClickedOk(); }
    void OnCancel() override { OnBnClickedCancel(); }
    std::unique_ptr<dlg::Control> MakeControl(const dlg::ControlTemplate &t) override;

private:
    void OnBnClickedOk();
    void OnBnClickedCancel();
    void ShowMessage(const char *text);
    void ReleaseActiveMark();

    CryptokiLibrary *cryptoki_ = nullptr;
    PinManager *pinCache_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
    uint8_t serial_[kSerialBytes] = {};
    uint32_t serialLength_ = 0;
    bool ownsActiveMark_ = false; // this dialog set PinManager::dialogActive
};

} // namespace ksp

#endif
