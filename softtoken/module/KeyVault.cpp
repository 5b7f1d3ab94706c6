#include "KeyVault.h"

#include "Crypto.h"
#include "ObjectRules.h"

namespace softtoken {

bool isSealedPart(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type) {
    if (type == CKA_VALUE && readBool(attributes, CKA_PRIVATE, false)) return true;
    switch (objectClass(attributes)) {
    case CKO_PRIVATE_KEY:
        return type == CKA_PRIVATE_EXPONENT || type == CKA_PRIME_1 || type == CKA_PRIME_2 ||
               type == CKA_EXPONENT_1 || type == CKA_EXPONENT_2 || type == CKA_COEFFICIENT;
    case CKO_SECRET_KEY: return type == CKA_VALUE;
    default: return false;
    }
}

PinAttempt preparePinAttempt(const PinState& stored, const CK_BYTE* pin, CK_ULONG length) {
    PinAttempt attempt;
    attempt.salt = stored.salt;
    attempt.scheme = stored.scheme;
    if (stored.scheme == PinScheme::Legacy) {
        attempt.ready = crypto::legacyPinCheck(pin, length, stored.salt, attempt.check);
    } else {
        crypto::PinKeys keys;
        attempt.ready = crypto::derivePinKeys(pin, length, stored.salt, keys);
        attempt.check = std::move(keys.check);
        attempt.wrappingKey = std::move(keys.wrappingKey);
    }
    return attempt;
}

bool pinMatches(const PinState& stored, const CK_BYTE* pin, CK_ULONG length, Secret& wrappingKey,
                const PinAttempt* prepared) {
    // Another process may have changed the PIN since the attempt was prepared.
    const bool fits = prepared && prepared->ready && prepared->salt == stored.salt && prepared->scheme == stored.scheme;
    const PinAttempt attempt = fits ? *prepared : preparePinAttempt(stored, pin, length);
    if (!attempt.ready || !crypto::checksMatch(attempt.check, stored.hash)) return false;
    wrappingKey = attempt.wrappingKey;
    return true;
}

void setPinValue(PinState& stored, const CK_BYTE* pin, CK_ULONG length, const Secret* tokenKey) {
    crypto::PinKeys keys;
    stored.salt = crypto::newPinSalt();
    // A failed derivation leaves a check value nothing matches: the PIN is then
    // unusable rather than open to anyone.
    if (crypto::derivePinKeys(pin, length, stored.salt, keys)) stored.hash = keys.check;
    else stored.hash.clear();
    stored.scheme = PinScheme::Derived;
    stored.wrappedTokenKey = tokenKey && !keys.wrappingKey.empty()
                                 ? crypto::seal(keys.wrappingKey, crypto::kTokenKeyLabel, tokenKey->get())
                                 : Bytes{};
    stored.set = true;
    stored.triesLeft = stored.errorLimit;
}

bool cardHasTokenKey(const Card& card) {
    if (!card.user.wrappedTokenKey.empty() || !card.so.wrappedTokenKey.empty()) return true;
    for (const auto& object : card.objects)
        if (!object.sealed.empty()) return true;
    return false;
}

TokenKey newTokenKey() {
    Secret key;
    return crypto::makeTokenKey(key) ? std::make_shared<const Secret>(std::move(key)) : nullptr;
}

bool sealClearParts(TokenObject& object, const Secret* tokenKey) {
    AttributeMap sealed = object.sealed;
    for (const auto& [type, value] : object.attributes) sealed.erase(type);
    AttributeMap added;
    for (const auto& [type, value] : object.attributes) {
        if (!isSealedPart(object.attributes, type) || value.empty()) continue;
        Bytes box = tokenKey ? crypto::seal(*tokenKey, type, value) : Bytes{};
        if (box.empty()) return false;
        added[type] = std::move(box);
    }
    for (auto& [type, box] : added) {
        wipe(object.attributes[type]);
        object.attributes.erase(type);
        sealed[type] = std::move(box);
    }
    object.sealed = std::move(sealed);
    return true;
}

namespace {

// Seals what every object of the card holds in clear, all or nothing: a
// first token key that sealed only some values and was then dropped would
// take them with it.
bool sealCard(Card& card, const Secret& tokenKey) {
    std::vector<TokenObject> sealed = card.objects;
    bool all = true;
    for (TokenObject& object : sealed) all = all && sealClearParts(object, &tokenKey);
    if (all) card.objects.swap(sealed);
    // The copies that failed, or the values as they were in clear.
    for (TokenObject& object : sealed) wipe(object.attributes);
    return all;
}

} // namespace

TokenKey openTokenKey(Card& card, PinState& stored, bool isUser, const CK_BYTE* pin, CK_ULONG length,
                      const Secret& wrappingKey) {
    if (!stored.wrappedTokenKey.empty() && !wrappingKey.empty()) {
        Bytes opened;
        if (!crypto::unseal(wrappingKey, crypto::kTokenKeyLabel, stored.wrappedTokenKey, opened)) return nullptr;
        TokenKey key = std::make_shared<const Secret>(std::move(opened));
        // Nothing is lost when this fails: the values stay as they were, and
        // the next login tries again.
        sealCard(card, *key);
        return key;
    }
    if (!isUser || cardHasTokenKey(card)) return nullptr;
    // First login of the user since keys are encrypted at rest: make the key,
    // seal what the card held in clear, and store the User PIN anew around it.
    TokenKey key = newTokenKey();
    if (!key || !sealCard(card, *key)) return nullptr;
    setPinValue(stored, pin, length, key.get());
    ++card.generation;
    return key;
}

CK_RV openObject(const TokenObject& object, const Secret* tokenKey, KeyMaterial& out) {
    KeyMaterial opened(object.attributes);
    if (!object.sealed.empty() && !tokenKey) return CKR_USER_NOT_LOGGED_IN;
    for (const auto& [type, box] : object.sealed) {
        // A value in clear beside a sealed one is the newer (set by a build
        // that did not seal it).
        if (object.attributes.count(type)) continue;
        if (!crypto::unseal(*tokenKey, type, box, opened.get()[type])) return CKR_DEVICE_ERROR;
    }
    out = std::move(opened);
    return CKR_OK;
}

} // namespace softtoken
