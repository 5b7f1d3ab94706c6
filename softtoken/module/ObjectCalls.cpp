// Objects: token objects live on the card in the state folder, session
// objects in this process until their session closes. Both share one handle
// space (session objects far above the card's handles).
#include "Calls.h"
#include "Crypto.h"
#include "KeyVault.h"
#include "ObjectRules.h"

#include <algorithm>
#include <cstring>

namespace softtoken::calls {

namespace {

// One object as a search or lookup sees it. Both pointers borrow from the store's state or from
// `library.sessionObjects`, so a view is good only until either of them changes. For a token
// object `attributes` holds just the parts kept in the clear; the sealed ones are reached through
// `stored`.
struct ObjectView {
    CK_OBJECT_HANDLE handle;
    const AttributeMap* attributes;
    const TokenObject* stored; // null for a session object
};

// Lists the card's objects first, then this process's session objects, leaving out those that
// `isVisible` hides at the present login state. The card is looked up by slot alone, so callers go
// through findSession first, which refuses a session whose card was pulled.
std::vector<ObjectView> visibleObjects(Library& library, const Session& session) {
    std::vector<ObjectView> views;
    const bool user = library.userLoggedIn(session.slotId);
    if (const Card* card = library.card(session.slotId))
        for (const auto& object : card->objects)
            if (isVisible(object.attributes, user)) views.push_back({object.handle, &object.attributes, &object});
    // Matched by card insertion, not by owning session: a session object made in one session is
    // visible to the others on the same card, and objects of another card stay out.
    for (const auto& object : library.sessionObjects)
        if (object.cardUid == session.token.cardUid && isVisible(object.attributes, user))
            views.push_back({object.handle, &object.attributes, nullptr});
    return views;
}

// A search goes by what C_GetAttributeValue would hand out: a value the card
// holds sealed takes part opened with the login's token key, except one that
// may not be read, which never matches.
bool searchMatches(Library& library, const Session& session, const ObjectView& view, const AttributeMap& wanted) {
    bool opens = false;
    for (const auto& [type, value] : wanted) {
        // Attributes that are not sealed, or that also stand in the clear, need no key:
        // templateMatches judges them below, including those the object lacks.
        if (!view.stored || !view.stored->sealed.count(type) || view.attributes->count(type)) continue;
        if (isSensitive(*view.attributes, type)) return false;
        opens = true;
    }
    // The object is opened only when the template names a sealed value that may be read; other
    // searches do without the token key.
    if (!opens) return templateMatches(*view.attributes, wanted);
    KeyMaterial opened;
    // An object that cannot be opened simply does not match. The search goes on with the next one
    // instead of failing as a whole.
    return openObject(*view.stored, library.tokenKey(session.slotId), opened) == CKR_OK &&
           templateMatches(opened.get(), wanted);
}

// An object without CKA_TOKEN counts as a session object, which is the PKCS#11 default.
bool isTokenObject(const AttributeMap& attributes) { return readBool(attributes, CKA_TOKEN, false); }

// The value of a public token certificate; null for any other object. A
// private certificate's value is sealed on the card, and shows only after a
// login: it does not stand in for a public one.
const Bytes* publicCertificateValue(const AttributeMap& attributes) {
    if (objectClass(attributes) != CKO_CERTIFICATE || !isTokenObject(attributes) ||
        readBool(attributes, CKA_PRIVATE, false))
        return nullptr;
    const auto value = attributes.find(CKA_VALUE);
    // An empty value counts as none, so two certificates stored without a value are not taken for
    // the same one.
    return value == attributes.end() || value->second.empty() ? nullptr : &value->second;
}

// Placement rules for a new object: a read-only session may still create session objects, but not
// token objects, and a private object of either kind needs the user's login.
CK_RV checkCanStore(Library& library, const Session& session, const AttributeMap& attributes) {
    if (isTokenObject(attributes) && !session.readWrite()) return CKR_SESSION_READ_ONLY;
    if (readBool(attributes, CKA_PRIVATE, false) && !library.userLoggedIn(session.slotId))
        return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

// Null means that the handle is not on the card, which callers read as "a session object".
// Visibility is not checked here, so callers ask visibleObject first. The pointer leads into the
// store's state and must not be kept across a change of it.
const TokenObject* findTokenObject(Library& library, const Session& session, CK_OBJECT_HANDLE handle) {
    if (const Card* card = library.card(session.slotId))
        for (const auto& object : card->objects)
            if (object.handle == handle) return &object;
    return nullptr;
}

// Searches the session objects of the whole process, with no check of card, session or login;
// callers have passed visibleObject before. Adding or erasing a session object can move the
// others, so the pointer is for immediate use.
SessionObject* findSessionObject(Library& library, CK_OBJECT_HANDLE handle) {
    for (auto& object : library.sessionObjects)
        if (object.handle == handle) return &object;
    return nullptr;
}

// Applies a change to one visible object, on the card or in the session.
template <class Change>
CK_RV changeObject(Library& library, Session& session, CK_OBJECT_HANDLE handle, Change change) {
    // `current` is not used further; the lookup only makes sure that the caller may see the object
    // before anything is changed.
    const AttributeMap* current = nullptr;
    if (CK_RV rv = visibleObject(library, session, handle, current); rv != CKR_OK) return rv;
    // A session object is changed in place, with no copy to fall back on, so `change` must make
    // all its checks before its first write. A read-only session may do this.
    if (SessionObject* object = findSessionObject(library, handle)) return change(object->attributes);
    if (!session.readWrite()) return CKR_SESSION_READ_ONLY;
    const TokenRef token = session.token;
    const Secret* tokenKey = library.tokenKey(session.slotId);
    return library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = nullptr;
        if (CK_RV rv = token.find(state, card); rv != CKR_OK) return rv;
        // Looked up again by handle inside the store change, because another process may have
        // removed the object since the visibility check.
        TokenObject* object = card->findObject(handle);
        if (!object) return CKR_OBJECT_HANDLE_INVALID;
        // The change and the sealing work on a copy, so when either is refused the stored object
        // stays as it was.
        TokenObject updated = *object;
        if (CK_RV rv = change(updated.attributes); rv != CKR_OK) return rv;
        // A value set anew goes to rest as a stored one does: sealed where it belongs.
        if (!sealClearParts(updated, tokenKey)) {
            wipe(updated.attributes);
            return CKR_FUNCTION_FAILED;
        }
        *object = std::move(updated);
        changed = true;
        return CKR_OK;
    });
}

} // namespace

// A hidden object gets the same answer as a handle that does not exist, so a caller without the
// login cannot tell the two apart. The attributes handed back are borrowed, and for a token object
// they lack the sealed parts.
CK_RV visibleObject(Library& library, const Session& session, CK_OBJECT_HANDLE handle,
                    const AttributeMap*& attributes) {
    for (const ObjectView& view : visibleObjects(library, session))
        if (view.handle == handle) {
            attributes = view.attributes;
            return CKR_OK;
        }
    return CKR_OBJECT_HANDLE_INVALID;
}

// Gives a complete copy of the object, sealed parts included. Token objects are opened with the
// key of the slot's login; session objects are held in the clear and are just copied.
CK_RV openVisibleObject(Library& library, const Session& session, CK_OBJECT_HANDLE handle, KeyMaterial& out) {
    const AttributeMap* attributes = nullptr;
    if (CK_RV rv = visibleObject(library, session, handle, attributes); rv != CKR_OK) return rv;
    if (const TokenObject* object = findTokenObject(library, session, handle))
        return openObject(*object, library.tokenKey(session.slotId), out);
    out = KeyMaterial(*attributes);
    return CKR_OK;
}

// Stores a batch as a whole or not at all. Inside one store change it copies the objects, gives
// keys their container index, checks the card's limits and seals what needs it; only then do
// objects enter the card. Session objects are added last, once the store change has succeeded.
// Handles go out through `handleOut`.
CK_RV storeObjects(Library& library, Session& session, std::vector<NewObject>& objects) {
    const Secret* tokenKey = library.tokenKey(session.slotId);
    for (const NewObject& object : objects) {
        if (CK_RV rv = checkCanStore(library, session, object.attributes.get()); rv != CKR_OK) return rv;
        // Key material and private values enter the card only sealed, so only with the token key.
        const bool secret = std::any_of(object.attributes.get().begin(), object.attributes.get().end(),
                                        [&](const auto& entry) { return isSealedPart(object.attributes.get(), entry.first); });
        // checkCanStore lets an object through without a login when it is not marked private, yet
        // key material in it must still be sealed. With a login that opened no token key the
        // result is CKR_FUNCTION_FAILED, without any login CKR_USER_NOT_LOGGED_IN.
        if (secret && isTokenObject(object.attributes.get()) && !tokenKey)
            return library.login(session.slotId) ? CKR_FUNCTION_FAILED : CKR_USER_NOT_LOGGED_IN;
    }
    // The token key belongs to the token as the login found it: a token
    // initialized anew meanwhile (by another process) takes nothing from it.
    const TokenRef token = session.token;
    const std::uint64_t cardUid = token.cardUid;
    // Working copies at the same indexes as `objects`. They are declared outside the store change
    // because the session objects are built from them afterwards.
    std::vector<KeyMaterial> prepared;
    std::vector<bool> leftOut; // an object whose certificate the card holds already
    const CK_RV rv = library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = nullptr;
        if (CK_RV found = token.find(state, card); found != CKR_OK) return found;
        prepared.clear();
        // Needed for correctness, not only speed: `keys` and `certificateValues` hold pointers
        // into the elements of `prepared`, and a reallocation during the loop would leave them
        // dangling.
        prepared.reserve(objects.size());
        leftOut.assign(objects.size(), false);
        std::vector<const AttributeMap*> keys;
        std::vector<const Bytes*> certificateValues;
        CK_ULONG certificates = 0, secretKeys = 0;
        // Enters one object into the tallies. Keys are collected whether they are token or session
        // objects, since both take a container index; only token objects count towards the card's
        // certificate and secret key limits.
        const auto count = [&](const AttributeMap& attributes) {
            const CK_OBJECT_CLASS cls = objectClass(attributes);
            if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) keys.push_back(&attributes);
            if (isTokenObject(attributes)) {
                certificates += cls == CKO_CERTIFICATE;
                secretKeys += cls == CKO_SECRET_KEY;
            }
            if (const Bytes* value = publicCertificateValue(attributes)) certificateValues.push_back(value);
        };
        const auto held = [&](const AttributeMap& attributes) {
            const Bytes* value = publicCertificateValue(attributes);
            return value && std::any_of(certificateValues.begin(), certificateValues.end(),
                                        [value](const Bytes* other) { return *other == *value; });
        };
        for (const auto& object : card->objects) count(object.attributes);
        // Session objects on this card take part so that chooseKeyIndex sees the containers their
        // keys already use.
        for (const auto& object : library.sessionObjects)
            if (object.cardUid == cardUid) count(object.attributes);
        CK_ULONG needed = 0;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            prepared.push_back(objects[i].attributes);
            AttributeMap& attributes = prepared.back().get();
            // Objects accepted earlier in the batch have been counted too, so of two equal public
            // token certificates marked `unlessHeld` the first is stored and the second left out.
            if (objects[i].unlessHeld && held(attributes)) {
                // A left-out object is no error: the batch still returns CKR_OK, and its
                // `handleOut` is not written.
                leftOut[i] = true;
                continue;
            }
            const CK_OBJECT_CLASS cls = objectClass(attributes);
            if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) {
                const CK_BYTE index = chooseKeyIndex(keys, attributes, card->maxRsaKeyPairs);
                // Index 0 stands for "no container to be had" and refuses the whole batch.
                if (index == 0) return CKR_DEVICE_MEMORY;
                attributes[TVL_CKA_KEY_INDEX] = Bytes{index};
            }
            // Comes after the index is set, so that the next key of the batch is placed with this
            // one's container in view.
            count(attributes);
            if (isTokenObject(attributes)) needed += objectSize(attributes);
        }
        // The counts already include the new objects, and reaching a limit exactly is allowed.
        // With 3 certificates on a card that takes 4, a batch of two makes 5 and is refused whole;
        // a batch of one makes 4 and passes.
        if (certificates > card->maxCertificates || secretKeys > card->maxSecretKeys || needed > card->freeMemory())
            return CKR_DEVICE_MEMORY;
        const auto entersCard = [&](std::size_t i) { return !leftOut[i] && isTokenObject(prepared[i].get()); };
        // Everything is sealed into this list before the card is touched, so a failure at the
        // second object does not leave the first one stored.
        std::vector<TokenObject> stored;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (!entersCard(i)) continue;
            // Handle 0 is a placeholder; the real one is drawn below, once nothing in the batch
            // can be refused any more.
            TokenObject object{0, prepared[i].get(), {}};
            // Without a token key there is nothing to seal (checked above).
            if (!sealClearParts(object, tokenKey)) {
                wipe(object.attributes);
                return CKR_FUNCTION_FAILED;
            }
            stored.push_back(std::move(object));
        }
        // `i` runs over the batch and `next` over the sealed objects only. If the second of three
        // is a session object, the third (`i` = 2) takes `stored[1]`. Both loops must skip by the
        // same test, or objects would get each other's handles.
        for (std::size_t i = 0, next = 0; i < objects.size(); ++i) {
            if (!entersCard(i)) continue;
            TokenObject& object = stored[next++];
            // The counter is part of the shared state, so processes using the same card draw from
            // one sequence.
            object.handle = state.nextObjectHandle++;
            if (objects[i].handleOut) *objects[i].handleOut = object.handle;
            card->objects.push_back(std::move(object));
            changed = true;
        }
        return CKR_OK;
    });
    if (rv != CKR_OK) return rv;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (leftOut[i] || isTokenObject(prepared[i].get())) continue;
        // The creating session is recorded as owner, and closing it takes the object along. The
        // card's uid ties the object to this insertion.
        SessionObject object{library.nextSessionObjectHandle++, cardUid, session.handle, prepared[i].get()};
        if (objects[i].handleOut) *objects[i].handleOut = object.handle;
        library.sessionObjects.push_back(std::move(object));
    }
    return CKR_OK;
}

// Runs the template through as a batch of one. Whether the object ends up on the card or in the
// session is decided in storeObjects by its CKA_TOKEN.
CK_RV createObject(Library& library, CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object) {
    if (!object) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    std::vector<NewObject> batch(1);
    if (CK_RV rv = parseTemplate(attributes, count, batch[0].attributes.get()); rv != CKR_OK) return rv;
    if (CK_RV rv = completeNewObject(batch[0].attributes.get(), Origin::Created); rv != CKR_OK) return rv;
    batch[0].handleOut = object;
    return storeObjects(library, *session, batch);
}

CK_RV copyObject(Library& library, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE source, CK_ATTRIBUTE_PTR attributes,
                 CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    if (!object) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    std::vector<NewObject> batch(1);
    // The source is copied opened, because storeObjects seals the copy anew if it goes to the
    // card.
    if (CK_RV rv = openVisibleObject(library, *session, source, batch[0].attributes); rv != CKR_OK) return rv;
    // An untouched picture of the source. Each change is checked against it, so the outcome does
    // not depend on the order in which changes are applied to `copy`.
    const KeyMaterial original(batch[0].attributes);
    AttributeMap& copy = batch[0].attributes.get();
    AttributeMap changes;
    if (CK_RV rv = parseTemplate(attributes, count, changes); rv != CKR_OK) return rv;
    copy.erase(TVL_CKA_KEY_INDEX); // a copy of a key takes its own container
    for (const auto& [type, value] : changes) {
        // These three say where and how the copy lives, so they skip checkSettable: a session
        // object can be copied onto the card with CKA_TOKEN set to true. storeObjects then applies
        // its session and login checks to the result.
        const bool placement = type == CKA_TOKEN || type == CKA_PRIVATE || type == CKA_MODIFIABLE;
        if (!placement)
            if (CK_RV rv = checkSettable(original.get(), type, value); rv != CKR_OK) return rv;
        copy[type] = value;
    }
    batch[0].handleOut = object;
    return storeObjects(library, *session, batch);
}

CK_RV destroyObject(Library& library, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    const AttributeMap* attributes = nullptr;
    if (CK_RV rv = visibleObject(library, *session, object, attributes); rv != CKR_OK) return rv;
    // A destroyed private key must leave no built copy of itself behind.
    const bool privateKey = readUlong(*attributes, CKA_CLASS, CKO_DATA) == CKO_PRIVATE_KEY;
    // `attributes` points into the object that is about to be erased, so it must not be read from
    // here on; the class was taken from it above for that reason.
    CK_RV rv = CKR_OK;
    if (findSessionObject(library, object)) {
        // Erasing wipes the material as well: SessionObject's assignment wipes what it overwrites,
        // and its destructor wipes what is dropped.
        std::erase_if(library.sessionObjects, [&](const SessionObject& entry) { return entry.handle == object; });
    } else if (!session->readWrite()) {
        return CKR_SESSION_READ_ONLY;
    } else {
        const TokenRef token = session->token;
        rv = library.store->modify([&](State& state, bool& changed) -> CK_RV {
            Card* card = nullptr;
            if (CK_RV found = token.find(state, card); found != CKR_OK) return found;
            // Another process may have destroyed the object first; the caller then gets an invalid
            // handle instead of a success that removed nothing.
            if (!card->findObject(object)) return CKR_OBJECT_HANDLE_INVALID;
            std::erase_if(card->objects, [&](const TokenObject& entry) { return entry.handle == object; });
            changed = true;
            return CKR_OK;
        });
    }
    if (rv == CKR_OK && privateKey) crypto::forgetCachedKeys();
    return rv;
}

CK_RV getObjectSize(Library& library, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    if (!size) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    const AttributeMap* attributes = nullptr;
    if (CK_RV rv = visibleObject(library, *session, object, attributes); rv != CKR_OK) return rv;
    // The visible attributes of a token object lack its sealed parts, so its size is taken from
    // the stored object itself.
    const TokenObject* stored = findTokenObject(library, *session, object);
    *size = stored ? objectSize(*stored) : objectSize(*attributes);
    return CKR_OK;
}

CK_RV getAttributeValue(Library& library, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    if (count && !attributes) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    const AttributeMap* stored = nullptr;
    if (CK_RV rv = visibleObject(library, *session, object, stored); rv != CKR_OK) return rv;
    // The secret parts of a key that may be read come from the card sealed:
    // opened only when asked for, and wiped when the call ends.
    KeyMaterial opened;
    const TokenObject* token = findTokenObject(library, *session, object);
    // Stays false for session objects and when the sealed values asked for are all sensitive;
    // those are refused below without needing the token key.
    bool wantsSealed = false;
    for (CK_ULONG i = 0; token && i < count; ++i)
        wantsSealed |= token->sealed.count(attributes[i].type) && !isSensitive(*stored, attributes[i].type);
    if (wantsSealed) {
        // A failure here ends the call before any entry of the caller's template has been written.
        if (CK_RV rv = openObject(*token, library.tokenKey(session->slotId), opened); rv != CKR_OK) return rv;
        // From here on `stored` is the opened map, readable sealed values included. It lives in
        // `opened`, which therefore has to outlast the loop below.
        stored = &opened.get();
    }
    // Every attribute is answered; the result names the last problem met.
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attribute = attributes[i];
        const auto found = stored->find(attribute.type);
        // Tells an attribute the object does not have (type invalid) from one it holds sealed but
        // will not hand out (sensitive).
        const bool sealedHere = token && token->sealed.count(attribute.type);
        if (found == stored->end() && !sealedHere) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (isSensitive(*stored, attribute.type) || found == stored->end()) {
            // This case comes before the length query, so not even the length of a sensitive value
            // is given away.
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_SENSITIVE;
        } else if (!attribute.pValue) {
            // A null buffer asks for the length. For a 256-byte value this answers 256; a 100-byte
            // buffer gets CKR_BUFFER_TOO_SMALL and no data; a 300-byte buffer gets the value, with
            // the length set to 256.
            attribute.ulValueLen = found->second.size();
        } else if (attribute.ulValueLen < found->second.size()) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            // An empty value may have a null data pointer, which memcpy must not be given even for
            // zero bytes.
            if (!found->second.empty()) std::memcpy(attribute.pValue, found->second.data(), found->second.size());
            attribute.ulValueLen = found->second.size();
        }
    }
    return result;
}

CK_RV setAttributeValue(Library& library, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    AttributeMap changes;
    if (CK_RV rv = parseTemplate(attributes, count, changes); rv != CKR_OK) return rv;
    return changeObject(library, *session, object, [&](AttributeMap& target) -> CK_RV {
        // Two passes: all changes are checked before the first is written. A session object is
        // changed in place, so with a single pass a refused second attribute would leave the first
        // one already set.
        for (const auto& [type, value] : changes)
            if (CK_RV rv = checkSettable(target, type, value); rv != CKR_OK) return rv;
        for (const auto& [type, value] : changes) target[type] = value;
        return CKR_OK;
    });
}

CK_RV findObjectsInit(Library& library, CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (session->find.active) return CKR_OPERATION_ACTIVE;
    AttributeMap wanted;
    if (CK_RV rv = parseTemplate(attributes, count, wanted, true); rv != CKR_OK) return rv;
    // Built apart from the session, so a bad template leaves the session without a search. The
    // matches are a list of handles fixed at this moment: objects created later do not appear, and
    // a handle may have gone invalid by the time it is handed out.
    FindState find;
    find.active = true;
    for (const ObjectView& view : visibleObjects(library, *session))
        if (searchMatches(library, *session, view, wanted)) find.matches.push_back(view.handle);
    session->find = std::move(find);
    return CKR_OK;
}

CK_RV findObjects(Library& library, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                  CK_ULONG_PTR found) {
    if (!found) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    FindState& find = session->find;
    if (!find.active) return CKR_OPERATION_NOT_INITIALIZED;
    // Cannot underflow, as `next` only advances by the number handed out, which is at most what
    // remains.
    const std::size_t remaining = find.matches.size() - find.next;
    // The vendor's way of counting: no handle array, so report every match left
    // (whatever the maximum says) and hand out nothing.
    if (!objects) {
        *found = remaining;
        return CKR_OK;
    }
    // With 5 matches and a maximum of 2, successive calls give 2, 2, 1 and then 0. The search
    // stays active after the 0 until findObjectsFinal ends it.
    const std::size_t given = std::min<std::size_t>(remaining, max);
    std::copy_n(find.matches.begin() + std::ptrdiff_t(find.next), given, objects);
    find.next += given;
    *found = given;
    return CKR_OK;
}

CK_RV findObjectsFinal(Library& library, CK_SESSION_HANDLE handle) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!session->find.active) return CKR_OPERATION_NOT_INITIALIZED;
    // Drops the matches and the position along with the active flag, so the next findObjectsInit
    // starts afresh.
    session->find = {};
    return CKR_OK;
}

// Unlike findObjectsFinal it reports nothing: an unknown handle or a session without a search is
// passed over.
void endFind(Library& library, CK_SESSION_HANDLE handle) {
    // Looked up directly: the search of a session whose card was pulled ends too.
    if (const auto found = library.sessions.find(handle); found != library.sessions.end()) found->second.find = {};
}

} // namespace softtoken::calls
