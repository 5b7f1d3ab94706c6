#include "KeyVault.h"

#include "Crypto.h"
#include "ObjectRules.h"

namespace softtoken {

bool isSecretPart(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type) {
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

bool sealSecretParts(AttributeMap& attributes, AttributeMap& sealed, const Secret& tokenKey) {
    AttributeMap added;
    for (const auto& [type, value] : attributes) {
        if (!isSecretPart(attributes, type) || value.empty()) continue;
        Bytes box = crypto::seal(tokenKey, type, value);
        if (box.empty()) return false;
        added[type] = std::move(box);
    }
    for (auto& [type, box] : added) {
        wipe(attributes[type]);
        attributes.erase(type);
        sealed[type] = std::move(box);
    }
    return true;
}

TokenKey openTokenKey(Card& card, PinState& stored, bool isUser, const CK_BYTE* pin, CK_ULONG length,
                      const Secret& wrappingKey) {
    if (!stored.wrappedTokenKey.empty() && !wrappingKey.empty()) {
        Bytes key;
        if (!crypto::unseal(wrappingKey, crypto::kTokenKeyLabel, stored.wrappedTokenKey, key)) return nullptr;
        return std::make_shared<const Secret>(std::move(key));
    }
    if (!isUser || cardHasTokenKey(card)) return nullptr;
    // First login of the user since keys are encrypted at rest: make the key,
    // seal what the card held in clear, and store the User PIN anew around it.
    TokenKey key = newTokenKey();
    if (!key) return nullptr;
    std::vector<AttributeMap> sealed(card.objects.size());
    for (std::size_t i = 0; i < card.objects.size(); ++i) {
        AttributeMap attributes = card.objects[i].attributes;
        if (!sealSecretParts(attributes, sealed[i], *key)) {
            wipe(attributes);
            return nullptr;
        }
        wipe(attributes);
    }
    for (std::size_t i = 0; i < card.objects.size(); ++i) {
        TokenObject& object = card.objects[i];
        for (auto& [type, box] : sealed[i]) {
            wipe(object.attributes[type]);
            object.attributes.erase(type);
            object.sealed[type] = std::move(box);
        }
    }
    setPinValue(stored, pin, length, key.get());
    ++card.generation;
    return key;
}

CK_RV openObject(const TokenObject& object, const Secret* tokenKey, KeyMaterial& out) {
    KeyMaterial opened(object.attributes);
    if (!object.sealed.empty() && !tokenKey) return CKR_USER_NOT_LOGGED_IN;
    for (const auto& [type, box] : object.sealed)
        if (!crypto::unseal(*tokenKey, type, box, opened.get()[type])) return CKR_DEVICE_ERROR;
    out = std::move(opened);
    return CKR_OK;
}

} // namespace softtoken
