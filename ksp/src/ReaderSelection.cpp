/*
 * Finds a reader name in one of two ways: from the provider cached by an earlier call, or from a
 * modal dialog that lists the PC/SC readers. The cache is a pointer plus a mark, both guarded by
 * one lock, and the name is copied out under that lock. SelectReader runs the dialog:
 * initialisation opens a smart card context and fills the combo box, OK stores the chosen text,
 * and the name is then copied into the caller's buffer.
 */
#include "ReaderSelection.h"

#include <algorithm>
#include <cstdio>

#include "DebugClass.h"
#include "ForkChild.h"
#include "RegistryAccess.h"
#include "SmartCard.h"
#include "u16.h"

namespace ksp {

void ProviderCache::Invalidate() {
    std::lock_guard<std::mutex> guard(lock_);
    // The pointer stays; clearing the mark is enough to make TakeReaderName refuse it.
    valid_ = 0;
}

bool ProviderCache::TakeReaderName(std::u16string &name) {
    std::lock_guard<std::mutex> guard(lock_);
    if (valid_ == 0 || provider_ == nullptr)
        return false;
    // A provider without a reader name still counts as a hit and yields an empty string.
    name = provider_->pszReaderName != nullptr ? provider_->pszReaderName : u"";
    return true;
}

void ProviderCache::Store(KspProvider *provider) {
    std::lock_guard<std::mutex> guard(lock_);
    provider_ = provider;
    valid_ = 1;
}

bool ProviderCache::Valid() {
    std::lock_guard<std::mutex> guard(lock_);
    return valid_ != 0;
}

void ProviderCache::ForgetParent() {
    LockWasFreeAtFork(lock_);
    valid_ = 0;
    provider_ = nullptr;
}

void ReadProviderCacheSetting(ProviderCache &cache, KspProvider *provider) {
    uint8_t data[4] = {};
    DWORD size = sizeof data;
    const LONG rc = ReadRegistryValue(kSdkKey, u"dwUseProviderCache", kAnyType, data, &size);
    // Caching is the default: a missing value, a failed read or an empty value all fall through to
    // Store. A DWORD of 0 turns it off.
    if (rc == ERROR_SUCCESS && size > 0 && data[0] == 0)
        return; // switched off: a new provider is not cached
    cache.Store(provider);
}

void RegisterSelectCardTemplate() {
    using dlg::Kind;
    dlg::RegisterTemplate(dlg::DialogTemplate{
        kSelectCardDialog,
        u"Tarvello KSP v1.0",
        250,
        55,
        {
            {Kind::Static, -1, u"Please select a smart card", 7, 7, 236, 8, 0},
            {Kind::Combo, kReaderCombo, u"", 7, 19, 236, 30, dlg::kStyleSorted, "ID_CMB_READER"},
            {Kind::Button, IDOK, u"OK", 72, 34, 50, 14, dlg::kStyleDefault, "ID_BTN_OK"},
            {Kind::Button, IDCANCEL, u"Cancel", 127, 34, 50, 14, 0, "ID_BTN_CANCEL"},
        }});
}

CSelectCard::CSelectCard() : dlg::Dialog(kSelectCardDialog, nullptr) {}

CSelectCard::~CSelectCard() {
    // The context exists only if SCardEstablishContext succeeded, which haveContext_ records.
    if (haveContext_)
        SCardReleaseContext(context_);
}

BOOL CSelectCard::OnInitDialog() {
    SetIcon(kProviderIcon, false);
    const LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_);
    if (rc != SCARD_S_SUCCESS) {
        char text[64];
        std::snprintf(text, sizeof text, "SCardEstablishContext Failed: 0x%08X", static_cast<uint32_t>(rc));
        InternalLog().WriteLogLine(text);
        // Ending as cancelled makes SelectReader answer SCARD_W_CANCELLED_BY_USER for this failure
        // too; only the log tells them apart.
        EndDialog(IDCANCEL);
        return FALSE;
    }
    haveContext_ = true;
    return FillReaders() ? TRUE : FALSE;
}

// Lists every PC/SC reader; a failure ends the dialog as cancelled, since
// there is nothing to choose from.
bool CSelectCard::FillReaders() {
    auto *combo = Item<dlg::ComboBox>(kReaderCombo);
    combo->ResetContent();
    char16_t *list = nullptr;
    DWORD cch = SCARD_AUTOALLOCATE;
    // With SCARD_AUTOALLOCATE the call allocates the list and writes its address through the cast
    // pointer, so it must go back through SCardFreeMemory.
    const LONG rc = SCardListReadersW(context_, nullptr, reinterpret_cast<LPWSTR>(&list), &cch);
    if (rc != SCARD_S_SUCCESS) {
        char text[64];
        std::snprintf(text, sizeof text, "SCardListReaders Failed: 0x%08X", static_cast<uint32_t>(rc));
        InternalLog().WriteLogLine(text);
        EndDialog(IDCANCEL);
        return false;
    }
    const bool usable = list != nullptr && u16::Length(list) >= 2;
    if (usable) {
        // The names lie end to end, each terminated, with an empty name closing the list: for
        // "AB", "CD" the steps start at 0, 3 and 6, where the zero stops the loop.
        for (const char16_t *p = list; *p != 0; p += u16::Length(p) + 1)
            combo->AddString(p);
        combo->SetCurSel(0);
    }
    // Freed before the usable check, so both outcomes release it.
    if (list != nullptr)
        SCardFreeMemory(context_, list);
    if (!usable) {
        InternalLog().WriteLogLine("No cards/tokens were detected.");
        EndDialog(IDCANCEL);
        return false;
    }
    return true;
}

void CSelectCard::OnCommand(int id, int code) {
    // Opening the drop-down lists the readers afresh, which also puts the selection back on the
    // first entry.
    if (id == kReaderCombo && code == CBN_DROPDOWN)
        FillReaders();
}

void CSelectCard::OnOK() {
    // Taken before EndDialog, so that ChosenReader has the name once DoModal has returned.
    pszReader_ = Item<dlg::ComboBox>(kReaderCombo)->GetWindowText();
    EndDialog(IDOK);
}

LONG SelectReader(char16_t *readerName) {
    DebugClass &log = InternalLog();
    log.WriteLogLine("Loading resources");
    log.WriteLogLine("Loading Dialog");
    CSelectCard dialog;
    log.WriteLogLine("Dialog Loaded");
    if (dialog.DoModal() != IDOK) {
        log.WriteLogLine("Action was cancelled by the user");
        return SCARD_W_CANCELLED_BY_USER;
    }
    log.WriteLogLine("Retrieving data");
    const std::u16string &chosen = dialog.ChosenReader();
    // Longer names are cut to leave room for the terminator, which copy does not write: 1030
    // characters become 1023, with the zero at index 1023.
    const std::size_t n = std::min(chosen.size(), kReaderNameBufferChars - 1);
    chosen.copy(readerName, n);
    readerName[n] = 0;
    log.WriteLogLine("Data Retrieved");
    return 0;
}

} // namespace ksp
