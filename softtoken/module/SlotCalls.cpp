// Slots, tokens and mechanisms: what the readers and cards look like to a caller.
#include "Calls.h"
#include "Crypto.h"
#include "KeyVault.h"
#include "PinChecks.h"

#include <algorithm>
#include <cstring>

namespace softtoken::calls {

namespace {
constexpr const char* kManufacturer = "Vexo";
constexpr CK_VERSION kHardwareVersion{1, 0};
constexpr CK_VERSION kFirmwareVersion{1, 0};
} // namespace

// Fills a fixed field the PKCS #11 way, with blanks and no terminating null: 4 bytes of text in a
// 32-byte field are followed by 28 blanks. Longer text is cut at the field size.
void padText(CK_UTF8CHAR* field, std::size_t size, const void* text, std::size_t length) {
    std::memset(field, ' ', size);
    if (length != 0) std::memcpy(field, text, std::min(size, length)); // an empty text may come with no buffer
}

CK_FLAGS tokenFlags(const Card& card) {
    CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED;
    if (card.initialized) flags |= CKF_TOKEN_INITIALIZED;
    if (card.user.set) flags |= CKF_USER_PIN_INITIALIZED;
    // With a limit of 3, two tries left give low, one gives final try and low, and none gives
    // locked alone. A full counter gives nothing unless the limit is 1, where the single try is
    // also the final one. A PIN not yet set raises no flag.
    const auto counterFlags = [&](const PinState& pin, CK_FLAGS low, CK_FLAGS finalTry, CK_FLAGS locked) {
        if (!pin.set) return;
        if (pin.triesLeft == 0) flags |= locked;
        else if (pin.triesLeft == 1) flags |= finalTry | low;
        else if (pin.triesLeft < pin.errorLimit) flags |= low;
    };
    counterFlags(card.user, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
    counterFlags(card.so, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    return flags;
}

// Tells a slot that does not exist from one without a card; closeAllSessions depends on the
// difference. `card` is untouched for an unknown slot and null for an empty one.
CK_RV cardForSlot(Library& library, CK_SLOT_ID slotId, const Card*& card) {
    bool slotExists = false;
    for (const auto& reader : library.state().readers) slotExists |= reader.slotId == slotId;
    if (!slotExists) return CKR_SLOT_ID_INVALID;
    card = library.card(slotId);
    return card ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

CK_RV getSlotList(Library& library, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    if (!count) return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> slots;
    for (const auto& reader : library.state().readers)
        if (!tokenPresent || reader.card) slots.push_back(reader.slotId);
    // A null list asks only for the size. When the buffer is too small the needed count is still
    // returned and no entry is written, so the caller can allocate and ask again.
    if (!list) {
        *count = slots.size();
        return CKR_OK;
    }
    if (*count < slots.size()) {
        *count = slots.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(slots.begin(), slots.end(), list);
    *count = slots.size();
    return CKR_OK;
}

CK_RV getSlotInfo(Library& library, CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info) {
    if (!info) return CKR_ARGUMENTS_BAD;
    for (const auto& reader : library.state().readers) {
        if (reader.slotId != slotId) continue;
        padText(info->slotDescription, sizeof info->slotDescription, reader.name.data(), reader.name.size());
        padText(info->manufacturerID, sizeof info->manufacturerID, kManufacturer, std::strlen(kManufacturer));
        // A card getTokenInfo refuses as unsupported still counts as present here.
        info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (reader.card ? CKF_TOKEN_PRESENT : 0);
        info->hardwareVersion = kHardwareVersion;
        info->firmwareVersion = kFirmwareVersion;
        return CKR_OK;
    }
    return CKR_SLOT_ID_INVALID;
}

CK_RV getTokenInfo(Library& library, CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info) {
    if (!info) return CKR_ARGUMENTS_BAD;
    const Card* card = nullptr;
    if (CK_RV rv = cardForSlot(library, slotId, card); rv != CKR_OK) return rv;
    if (card->unsupported) return CKR_TOKEN_NOT_RECOGNIZED;
    padText(info->label, sizeof info->label, card->label.data(), card->label.size());
    padText(info->manufacturerID, sizeof info->manufacturerID, kManufacturer, std::strlen(kManufacturer));
    padText(info->model, sizeof info->model, card->model.data(), card->model.size());
    padText(info->serialNumber, sizeof info->serialNumber, card->serial.data(), card->serial.size());
    info->flags = tokenFlags(*card);
    // The sessions of this process; there is no fixed limit.
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = library.sessionCount(slotId, false);
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = library.sessionCount(slotId, true);
    // The range is that of the user PIN; the SO PIN has its own, which initToken checks.
    info->ulMaxPinLen = card->user.maxLen;
    info->ulMinPinLen = card->user.minLen;
    // Public and private objects share one memory, so both pairs show the same figures and must
    // not be added up.
    info->ulTotalPublicMemory = card->totalMemory;
    info->ulFreePublicMemory = card->freeMemory();
    info->ulTotalPrivateMemory = card->totalMemory;
    info->ulFreePrivateMemory = card->freeMemory();
    info->hardwareVersion = kHardwareVersion;
    info->firmwareVersion = kFirmwareVersion;
    padText(info->utcTime, sizeof info->utcTime, "", 0); // no clock on the token
    return CKR_OK;
}

CK_RV getMechanismList(Library& library, CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    if (!count) return CKR_ARGUMENTS_BAD;
    const Card* card = nullptr;
    if (CK_RV rv = cardForSlot(library, slotId, card); rv != CKR_OK) return rv;
    const auto& offered = crypto::mechanisms();
    if (list) {
        // On a short buffer the count is the only thing written.
        if (*count < offered.size()) {
            *count = offered.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        for (std::size_t i = 0; i < offered.size(); ++i) list[i] = offered[i].type;
    }
    *count = offered.size();
    return CKR_OK;
}

CK_RV getMechanismInfo(Library& library, CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    if (!info) return CKR_ARGUMENTS_BAD;
    const Card* card = nullptr;
    // The entry is the same for every card, yet the slot must hold one before it is given.
    if (CK_RV rv = cardForSlot(library, slotId, card); rv != CKR_OK) return rv;
    const crypto::MechanismEntry* entry = crypto::findMechanism(type);
    if (!entry) return CKR_MECHANISM_INVALID;
    *info = entry->info;
    return CKR_OK;
}

// The early checks use the card as now seen; the work itself happens in the callbacks, which
// checkPinCounted runs on the stored state. locate picks the card and the PIN to test, matches
// compares it, and onRight wipes the token. Leaving place.pin null skips counting and comparing,
// so a blank token goes straight to onRight.
CK_RV initToken(Library& library, CK_SLOT_ID slotId, CK_UTF8CHAR_PTR soPin, CK_ULONG soPinLen, CK_UTF8CHAR_PTR label) {
    if (!label || (!soPin && soPinLen)) return CKR_ARGUMENTS_BAD;
    const Card* present = nullptr;
    if (CK_RV rv = cardForSlot(library, slotId, present); rv != CKR_OK) return rv;
    if (present->unsupported) return CKR_TOKEN_NOT_RECOGNIZED;
    if (library.sessionCount(slotId, false) > 0) return CKR_SESSION_EXISTS;
    Secret ignored;
    PinCheck check;
    check.locate = [&](State& state, PinPlace& place) -> CK_RV {
        // Looked up again because the card may have been changed or pulled since the check above,
        // and because changes must land in the state being written, not in `present`.
        place.card = state.cardInSlot(slotId);
        if (!place.card) return CKR_TOKEN_NOT_PRESENT;
        // An initialized token is re-initialized only with its SO PIN; a
        // blank one takes the first SO PIN of the right length.
        if (place.card->initialized && place.card->so.set) place.pin = &place.card->so;
        else if (!place.card->so.lengthFits(soPinLen)) return CKR_PIN_LEN_RANGE;
        return CKR_OK;
    };
    check.pin = soPin;
    check.length = soPinLen;
    // What pinMatches leaves in `ignored` is not used, since onRight makes a fresh token key.
    check.matches = [&](const PinState& stored) { return pinMatches(stored, soPin, soPinLen, ignored); };
    check.onRight = [&](State&, PinPlace& place) -> CK_RV {
        Card& card = *place.card;
        // A new token key: nothing sealed under the old one survives, and no
        // login or session of the token as it was goes on.
        const TokenKey tokenKey = newTokenKey();
        // Leaves before the PINs, label or objects are touched, so a failure to make a key does
        // not half-wipe the card.
        if (!tokenKey) return CKR_FUNCTION_FAILED;
        // The SO PIN is set again even if it was just verified, because it must now go with the
        // new token key.
        setPinValue(card.so, soPin, soPinLen, tokenKey.get());
        // The user PIN's wrapped key belongs to the old token key, so the PIN goes with it. The
        // counter is refilled, and tokenFlags stops reporting a user PIN until one is set.
        card.user.wrappedTokenKey.clear();
        card.user.set = false;
        card.user.salt.clear();
        card.user.hash.clear();
        card.user.triesLeft = card.user.errorLimit;
        // The label is exactly 32 bytes, padded with blanks and not null-terminated, so the caller
        // must supply all 32.
        const std::string text = trimTrailingBlanks(std::string(label, label + 32));
        card.label.assign(text.begin(), text.end());
        card.objects.clear();
        card.initialized = true;
        ++card.generation;
        return CKR_OK;
    };
    const CK_RV rv = checkPinCounted(*library.store, check);
    // This process's own view of the slot is reset only once the whole check has succeeded; a
    // wrong PIN leaves it as it was.
    if (rv == CKR_OK) library.tokenWiped(slotId);
    return rv;
}

} // namespace softtoken::calls
