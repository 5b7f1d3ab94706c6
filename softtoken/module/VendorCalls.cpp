// The ten vendor calls at list positions 68 to 77 (C_TVL_Login and
// C_TVL_UnblockUserPIN are in LoginCalls.cpp).
#include "Calls.h"
#include "Crypto.h"
#include "ObjectRules.h"
#include "KeyVault.h"
#include "TextConversion.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

namespace softtoken::calls {

namespace {

constexpr std::size_t kLabelLength = 32;
constexpr CK_ULONG kLargestPin = TVL_PIN_BUFFER_SIZE;
constexpr CK_ULONG kLargestKeyIndex = 254; // 255 is the callers' "cleared" marker

// A minimum of at least 1 rules out empty PINs, and equal limits are allowed for a fixed length.
// The upper bound keeps PINs within the callers' PIN buffer size.
bool rangeIsSound(CK_ULONG minLen, CK_ULONG maxLen) { return minLen >= 1 && minLen <= maxLen && maxLen <= kLargestPin; }

// The private copy of a file password: at most the buffer, up to an embedded
// NUL, wiped when done.
class PasswordCopy {
public:
    // A null pointer leaves the text empty. Bytes from 0x80 up turn into two UTF-8 bytes each, so
    // the text can be longer than the buffer limit applied here.
    PasswordCopy(const CK_BYTE* bytes, CK_ULONG length) {
        if (!bytes) return;
        const std::size_t limit = std::min<std::size_t>(length, TVL_PASSWORD_BUFFER_SIZE);
        const auto* end = std::find(bytes, bytes + limit, CK_BYTE(0));
        text_ = latin1ToUtf8(std::string(bytes, end));
    }
    ~PasswordCopy() { OPENSSL_cleanse(text_.data(), text_.size()); }
    PasswordCopy(const PasswordCopy&) = delete;
    PasswordCopy& operator=(const PasswordCopy&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

} // namespace

// Needs a read/write session with the user logged in. The label ends at its first NUL or at
// labelLen, whichever comes first.
CK_RV vendorSetTokenLabel(Library& library, CK_SESSION_HANDLE handle, CK_BYTE_PTR label, CK_ULONG labelLen) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!session->readWrite()) return CKR_SESSION_READ_ONLY;
    if (!library.userLoggedIn(session->slotId)) return CKR_USER_NOT_LOGGED_IN;
    // A null label with length 0 is accepted and leaves the token with an empty label. A label of
    // more than 32 bytes is refused here, not shortened.
    if ((!label && labelLen) || labelLen > kLabelLength) return CKR_ARGUMENTS_BAD;
    const Bytes text(label, std::find(label, label + labelLen, CK_BYTE(0)));
    const TokenRef token = session->token;
    // The card is looked up afresh in the state handed to the callback. The changed flag is set
    // only after the label is assigned, so a failed lookup reports no change.
    return library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = nullptr;
        if (CK_RV rv = token.find(state, card); rv != CKR_OK) return rv;
        card->label = text;
        changed = true;
        return CKR_OK;
    });
}

// All checks run before the state is touched, and their order decides which result a caller sees:
// an unsupported card is reported even when params is null, and open sessions are reported before
// any bad limit.
CK_RV vendorInitToken(Library& library, CK_BYTE nsh1Flag, CK_SLOT_ID slotId, const CK_TVL_INIT_TOKEN_PARAMS* params) {
    const Card* present = nullptr;
    if (CK_RV rv = cardForSlot(library, slotId, present); rv != CKR_OK) return rv;
    if (present->unsupported) return CKR_TOKEN_NOT_RECOGNIZED;
    if (!params || !params->pLabel || !params->pUserPin || !params->pSoPin) return CKR_ARGUMENTS_BAD;
    if (library.sessionCount(slotId, false) > 0) return CKR_SESSION_EXISTS;
    if (params->bClearCard && present->clearCardDisabled) return TVL_CKR_CLEAR_CARD_DISABLED;
    if (!rangeIsSound(params->ulUserPinMinLen, params->ulUserPinMaxLen) ||
        !rangeIsSound(params->ulSoPinMinLen, params->ulSoPinMaxLen) || params->ulUserPinErrorLimit == 0 ||
        params->ulSoPinErrorLimit == 0 || params->ulMaxRsaKeyPairs == 0 || params->ulMaxRsaKeyPairs > kLargestKeyIndex)
        return CKR_ARGUMENTS_BAD;
    // The limits were found sound above, so the minimum is at least 1 and an empty PIN fails here.
    // With limits 4 to 8, lengths 4 and 8 pass while 3 and 9 give CKR_PIN_LEN_RANGE.
    if (params->ulUserPinLen < params->ulUserPinMinLen || params->ulUserPinLen > params->ulUserPinMaxLen ||
        params->ulSoPinLen < params->ulSoPinMinLen || params->ulSoPinLen > params->ulSoPinMaxLen)
        return CKR_PIN_LEN_RANGE;
    // The search stops at the first NUL, so pLabel must hold one or be readable for the whole
    // TVL_LABEL_BUFFER_SIZE.
    const CK_BYTE* labelEnd = std::find(params->pLabel, params->pLabel + TVL_LABEL_BUFFER_SIZE, CK_BYTE(0));
    Bytes label(static_cast<const CK_BYTE*>(params->pLabel), labelEnd);
    // Unlike vendorSetTokenLabel, a label that is too long is cut to 32 bytes instead of being
    // refused.
    if (label.size() > kLabelLength) label.resize(kLabelLength);
    const CK_RV rv = library.store->modify([&](State& state, bool& changed) -> CK_RV {
        // The earlier pointer is to a const card found before the change began. The card to write
        // to is found again by slot, and it may have gone in the meantime.
        Card* card = state.cardInSlot(slotId);
        if (!card) return CKR_TOKEN_NOT_PRESENT;
        // Re-initialization leaves nothing behind; the serial number stays.
        card->objects.clear();
        card->label = label;
        card->user.minLen = params->ulUserPinMinLen;
        card->user.maxLen = params->ulUserPinMaxLen;
        card->user.errorLimit = params->ulUserPinErrorLimit;
        card->so.minLen = params->ulSoPinMinLen;
        card->so.maxLen = params->ulSoPinMaxLen;
        card->so.errorLimit = params->ulSoPinErrorLimit;
        // A new token key, wrapped under both new PINs.
        const TokenKey tokenKey = newTokenKey();
        if (!tokenKey) return CKR_FUNCTION_FAILED;
        setPinValue(card->user, params->pUserPin, params->ulUserPinLen, tokenKey.get());
        setPinValue(card->so, params->pSoPin, params->ulSoPinLen, tokenKey.get());
        card->maxRsaKeyPairs = params->ulMaxRsaKeyPairs;
        card->nsh1Flag = nsh1Flag;
        card->lastClearCard = params->bClearCard != 0;
        card->initialized = true;
        // No login or session of the token as it was goes on, in any process.
        ++card->generation;
        changed = true;
        return CKR_OK;
    });
    // The library is told of the wipe only when the change went through. After a failure this step
    // is left out.
    if (rv == CKR_OK) library.tokenWiped(slotId);
    return rv;
}

// Reads a PKCS#12 file into attribute maps, gives the holder's three objects one label, fills in
// class and usage attributes, and hands all objects to storeObjects in a single call.
CK_RV vendorLoadCert(Library& library, CK_SESSION_HANDLE handle, CK_BYTE_PTR pathBuffer, CK_BYTE_PTR password,
                     CK_ULONG passwordLen) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!session->readWrite()) return CKR_SESSION_READ_ONLY;
    if (!library.userLoggedIn(session->slotId)) return CKR_USER_NOT_LOGGED_IN;
    std::string path;
    if (!pathBuffer || !decodeCertificatePath(pathBuffer, TVL_PATH_BUFFER_SIZE, path)) return CKR_ARGUMENTS_BAD;
    if (!password && passwordLen) return CKR_ARGUMENTS_BAD;
    // Declared at function level so that the destructor wipes the text on every return path below,
    // after readPkcs12 has used it.
    const PasswordCopy secret(password, passwordLen);
    crypto::Pkcs12Contents contents;
    const CK_RV read = library.unlocked([&] { return crypto::readPkcs12(path, secret.text(), contents); });
    if (read != CKR_OK) return read;
    // The session pointer from before the unlocked read is not relied on. Looking the handle up
    // again ends the call here if the session was closed while the file was being read.
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;

    // The holder's key pair and certificate share its label (and, from the
    // file's reading, its identifier). Each other certificate of the file
    // keeps its own label and identifier, so it never pairs with the holder's
    // keys; one whose value the token holds already is not stored again.
    const Bytes label = contents.certificate.count(CKA_LABEL) ? contents.certificate[CKA_LABEL] : Bytes{};
    // A certificate without a label gives all three an empty one. This has to happen before the
    // maps are moved into the object list below.
    for (AttributeMap* holder : {&contents.privateKey, &contents.publicKey, &contents.certificate})
        (*holder)[CKA_LABEL] = label;
    struct Role {
        CK_OBJECT_CLASS cls;
        std::vector<CK_ATTRIBUTE_TYPE> granted;
    };
    const Role privateKey{CKO_PRIVATE_KEY, {CKA_PRIVATE, CKA_SENSITIVE, CKA_SIGN, CKA_DECRYPT, CKA_UNWRAP}};
    const Role publicKey{CKO_PUBLIC_KEY, {CKA_VERIFY, CKA_ENCRYPT, CKA_WRAP}};
    const Role certificate{CKO_CERTIFICATE, {}};
    std::vector<NewObject> objects;
    // Runs in parallel with objects: roles[i] belongs to objects[i]. The pointers refer to the
    // three local roles above, so the list must not outlive this function.
    std::vector<const Role*> roles;
    objects.reserve(3 + contents.chain.size());
    const auto add = [&](AttributeMap attributes, const Role& role) {
        objects.push_back({KeyMaterial(std::move(attributes))});
        roles.push_back(&role);
    };
    add(std::move(contents.privateKey), privateKey);
    add(contents.publicKey, publicKey);
    add(contents.certificate, certificate);
    // Marks just the chain certificates: a file with two of them yields five objects, of which the
    // last two carry unlessHeld.
    for (auto& member : contents.chain) {
        add(std::move(member), certificate);
        objects.back().unlessHeld = true;
    }
    // These attributes are written over whatever the file's reading supplied. A failure on any
    // object returns before storeObjects is reached, so nothing of the file is stored.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        AttributeMap& attributes = objects[i].attributes.get();
        const Role& role = *roles[i];
        attributes[CKA_CLASS] = ulongBytes(role.cls);
        attributes[CKA_TOKEN] = boolBytes(true);
        for (CK_ATTRIBUTE_TYPE type : role.granted) attributes[type] = boolBytes(true);
        // Set explicitly for the private key alone: an imported key cannot be taken out of the
        // token again.
        if (role.cls == CKO_PRIVATE_KEY) attributes[CKA_EXTRACTABLE] = boolBytes(false);
        if (role.cls != CKO_CERTIFICATE) attributes[CKA_KEY_TYPE] = ulongBytes(CKK_RSA);
        if (CK_RV rv = completeNewObject(attributes, Origin::Imported); rv != CKR_OK) return CKR_FUNCTION_FAILED;
    }
    return storeObjects(library, *session, objects);
}

CK_RV vendorGetSerialNumber(Library& library, CK_SLOT_ID slotId, CK_BYTE_PTR serial) {
    const Card* card = nullptr;
    const CK_RV rv = cardForSlot(library, slotId, card);
    if (rv == CKR_TOKEN_NOT_PRESENT) return CKR_DEVICE_ERROR; // the callers' "no token"
    if (rv != CKR_OK) return rv;
    if (!serial) return CKR_ARGUMENTS_BAD;
    // One byte is kept back for the NUL, so a longer serial is cut to TVL_SERIAL_BUFFER_SIZE - 1
    // characters. The caller's buffer must have room for the full size.
    const std::size_t length = std::min<std::size_t>(card->serial.size(), TVL_SERIAL_BUFFER_SIZE - 1);
    std::memcpy(serial, card->serial.data(), length);
    serial[length] = 0;
    return CKR_OK;
}

// Drops the held state before refreshing it, then answers with the result of looking up the slot
// in the new state.
CK_RV vendorRefreshTokenFlag(Library& library, CK_SLOT_ID slotId) {
    library.store->invalidate();
    library.store->refresh();
    const Card* card = nullptr;
    return cardForSlot(library, slotId, card);
}

// Selector 1 is the only one accepted, and it reports the SO limits, not the user's. The other
// fields of info are left untouched.
CK_RV vendorGetPinMinMax(Library& library, CK_ULONG selector, CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info) {
    if (selector != 1 || !info) return CKR_ARGUMENTS_BAD;
    const Card* card = nullptr;
    if (CK_RV rv = cardForSlot(library, slotId, card); rv != CKR_OK) return rv;
    info->ulMinPinLen = card->so.minLen;
    info->ulMaxPinLen = card->so.maxLen;
    return CKR_OK;
}

// Direction 0 goes from private to public key, 1 the other way. For direction 0 and index 3, a
// missing private key 3 gives CKR_KEY_HANDLE_INVALID. If it exists, the result is CKR_OK and *pair
// is 3 with a matching public key, or 0 without one.
CK_RV vendorFindPriPubKey(Library& library, CK_SESSION_HANDLE handle, CK_ULONG direction, CK_ULONG keyIndex,
                          CK_BYTE_PTR pair) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    // Index 0 is refused because 0 in *pair means that no partner was found.
    if (!pair || direction > 1 || keyIndex == 0 || keyIndex > kLargestKeyIndex) return CKR_ARGUMENTS_BAD;
    const CK_OBJECT_CLASS from = direction == 0 ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    const CK_OBJECT_CLASS to = direction == 0 ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;
    // Key indexes are not secret: the pairing works whether or not the user is logged in.
    std::vector<const AttributeMap*> keys;
    if (const Card* card = library.card(session->slotId))
        for (const auto& object : card->objects) keys.push_back(&object.attributes);
    // Session objects are held for the whole library, so those created on another card are left
    // out by cardUid.
    for (const auto& object : library.sessionObjects)
        if (object.cardUid == session->token.cardUid) keys.push_back(&object.attributes);
    // The stored index must be exactly one byte long to match. The range check on keyIndex makes
    // the cast to CK_BYTE lossless.
    const auto carries = [&](const AttributeMap* key, CK_OBJECT_CLASS cls) {
        const auto index = key->find(TVL_CKA_KEY_INDEX);
        return objectClass(*key) == cls && index != key->end() && index->second == Bytes{CK_BYTE(keyIndex)};
    };
    if (std::none_of(keys.begin(), keys.end(), [&](const AttributeMap* key) { return carries(key, from); }))
        return CKR_KEY_HANDLE_INVALID;
    const bool paired = std::any_of(keys.begin(), keys.end(), [&](const AttributeMap* key) { return carries(key, to); });
    *pair = paired ? CK_BYTE(keyIndex) : 0;
    return CKR_OK;
}

CK_RV vendorIsTokenReady(Library& library, CK_SLOT_ID slotId, CK_VOID_PTR) {
    const Card* card = nullptr;
    if (CK_RV rv = cardForSlot(library, slotId, card); rv != CKR_OK) return rv;
    // A ready token is answered without starting a change of the state.
    if (card->notReadyCalls == 0) return CKR_OK;
    // "Not ready" for a set number of polls (or for ever): the callers only
    // tell zero from anything else.
    return library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* current = state.cardInSlot(slotId);
        if (!current) return CKR_TOKEN_NOT_PRESENT;
        // Tested again because the count may have reached zero between the first look and this
        // change.
        if (current->notReadyCalls == 0) return CKR_OK;
        // A count of 2 fails two polls and lets the third succeed. A negative count is never
        // lowered and so fails for ever. The countdown depends on modify keeping a change although
        // the callback returns a failure.
        if (current->notReadyCalls > 0) {
            --current->notReadyCalls;
            changed = true;
        }
        return CKR_FUNCTION_FAILED;
    });
}

} // namespace softtoken::calls
